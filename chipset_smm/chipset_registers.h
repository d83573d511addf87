// Addresses of the chipset shared by several of ChipsetSmm's steps. A step that alone touches a
// register names it in its own file.
#pragma once

#include "foundation/hw_access.h"

// The chipset's memory-mapped register block; block b, register r is at + b * 0x100 + r.
constexpr UINT32 kChipsetMmioBase = 0xFED80000;
constexpr UINT32 ChipsetMmio(UINT32 Offset) {
  return kChipsetMmioBase + Offset;
}

// Functions of the chipset on bus 0.
constexpr PciAddress kSmbusFunction = MakePciAddress(0, 0x14, 0, 0);         // 00:14.0
constexpr PciAddress kLpcFunction = MakePciAddress(0, 0x14, 3, 0);           // 00:14.3
constexpr PciAddress kPciBridgeFunction = MakePciAddress(0, 0x14, 4, 0);     // 00:14.4
constexpr PciAddress kNetworkFunction = MakePciAddress(0, 0x14, 6, 0);       // 00:14.6
constexpr PciAddress kXhciFunction0 = MakePciAddress(0, 0x10, 0, 0);         // 00:10.0
constexpr PciAddress kXhciFunction1 = MakePciAddress(0, 0x10, 1, 0);         // 00:10.1
constexpr PciAddress kNorthbridgeFunction1 = MakePciAddress(0, 0x18, 1, 0);  // 00:18.1

// Register Register of the function at Function (whose register bits are 0).
constexpr PciAddress PciRegister(PciAddress Function, UINT32 Register) {
  return Function | Register;
}
