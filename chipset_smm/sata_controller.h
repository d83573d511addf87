// The chipset's SATA controller 00:11.0, its companion IDE controller 00:14.1, and the three
// resume steps that give them back their identity and port setup.
#pragma once

#include "chipset_smm/chipset_config.h"
#include "foundation/register_table.h"

constexpr PciAddress SataPci(UINT32 Register) {
  return MakePciAddress(0, 0x11, 0, Register);
}
constexpr PciAddress IdePci(UINT32 Register) {
  return MakePciAddress(0, 0x14, 1, Register);
}

// AHCI registers, from the controller's memory base (ABAR).
constexpr UINT32 kAhciCap = 0x00;
constexpr UINT32 kAhciGhc = 0x04;
constexpr UINT32 kAhciPi = 0x0C;
constexpr UINT32 kAhciEmLoc = 0x1C;
constexpr UINT32 kAhciEmCtl = 0x20;
constexpr UINT32 kAhciCap2 = 0x24;
constexpr UINT32 kAhciVendorF8 = 0xF8;
constexpr UINT32 kAhciVendorFC = 0xFC;
// The register block the steps reach: the global registers and eight ports of 0x80 bytes.
constexpr UINT32 kAhciRegisterBlockSize = 0x100 + 0x80 * kSataPortCount;

constexpr UINT32 AhciPortRegister(UINT32 Port, UINT32 Register) {
  return 0x100 + 0x80 * Port + Register;
}
constexpr UINT32 kPortInterruptStatus = 0x10;  // PxIS
constexpr UINT32 kPortSataStatus = 0x28;       // PxSSTS
constexpr UINT32 kPortSataControl = 0x2C;      // PxSCTL
constexpr UINT32 kPortSataError = 0x30;        // PxSERR

constexpr UINT32 kSataCommand = 0x04;
constexpr UINT32 kSataOptions = 0x40;              // bit 0 unlocks the identity registers
constexpr UINT32 kSataPortDisableRegister = 0x42;  // bit i disables port i

// Opens the controller for the steps that work through ABAR: identity registers unlocked, the
// AHCI base looked up, memory and I/O decoding on. Stores the command byte found in *Command, to
// be written back when the step ends, and returns the base (the ABAR lookup: register 0x24, or
// the configured default, written back, when the controller has none).
UINT32 OpenSataController(const ChipsetConfig* Config, UINT8* Command);

// True when the whole AHCI register block at Abar lies outside SMRAM, so SMM may reach it. The
// base comes from a register the operating system can reprogram before it sleeps; when it points
// into SMRAM the steps skip every access through it.
bool SataAbarUsable(UINT32 Abar);

// Bit i set when Flags[i] is set: the per-port disable and keep flags as a mask.
UINT8 SataPortMask(const UINT8* Flags);

// Three option registers that chips of revision 0x12 and later get in the first and the second
// phase alike.
extern const RegisterRow kSataRevision12Rows[];
extern const UINTN kSataRevision12RowCount;

// Identity and PHY, first resume phase.
void SataIdentityAndPhy(ChipsetConfig* Config);
// AHCI setup, second resume phase.
void SataAhciSetup(ChipsetConfig* Config);
// Port finalisation, second and third resume phases.
void SataPortFinalisation(const ChipsetConfig* Config);
