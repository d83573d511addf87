// Addresses shared by the general-purpose PCI Express port steps: the four root ports 00:15.0 to
// 00:15.3 and their core registers in the bridge space.
//
// Where a step reads a bridge-space register and writes back a changed value, the code uses
// AbModify: outside the two windowed spaces (bits 31:29 of 0 and 2) AbModify is exactly that
// AbRead and AbWrite of the address itself, and inside them exactly the pointer write followed
// by the read and write of the window's data register.
#pragma once

#include "chipset_smm/chipset_config.h"
#include "foundation/hw_access.h"

constexpr UINT32 kGppDevice = 0x15;

// Port register Register of port Port in the bridge space: 0x600000rr + (Port << 24).
constexpr UINT32 GppPortRegister(UINT32 Port, UINT32 Register) {
  return 0x60000000u + (Port << 24) + Register;
}

// Configuration register Register of root port Port (00:15.Port).
constexpr PciAddress GppPortPci(UINT32 Port, UINT32 Register) {
  return MakePciAddress(0, kGppDevice, Port, Register);
}

// The port-present register of the port core: bits 3:0 lane configuration, 7:4 present ports,
// 8 no port in use, 15:12 ports not present.
constexpr UINT32 kGppPresentRegister = 0xC00000C0;
constexpr UINT32 kGppPresentPortsMask = 0xF0;
constexpr UINT32 kGppNoPortInUse = 0x100;
