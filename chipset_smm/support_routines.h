// Routines between the access layer and the resume phases: the two compact register-table
// interpreters, the reset pulse of the general-purpose PCIe ports, the xHCI indirect register
// access and two single-register sequences.
#pragma once

#include "chipset_smm/chipset_config.h"

// A PciRegisterTable is a run of 3-byte units walked for Count units (the first header,
// separators and headers included):
//   header     bus, device << 3 | function, ignored byte
//   register   register offset, AND mask, OR value: one 8-bit read-modify-write
//   separator  0xFF 0xFF 0xFF: the next unit is a new header
constexpr UINT8 kPciTableSeparator = 0xFF;
constexpr UINTN kPciTableUnitBytes = 3;
void ApplyPciRegisterTable(const UINT8* Table, UINT16 Count);

// A MmioRegisterTable is a run of 4-byte units at a physical address another component owns:
//   signature  0x00 0x00 0xB0 0xAC, first
//   register   block, register, AND mask, OR value: 8-bit read-modify-write of the byte at
//              0xFED80000 + block * 0x100 + register
//   end        any unit whose block byte is 0x1D or more
// Address 0 means no table. The table is read only where it lies wholly below 4 GiB and outside
// SMRAM: the walk stops, doing nothing further, at the first unit that does not.
constexpr UINT8 kMmioTableSignature[4] = {0x00, 0x00, 0xB0, 0xAC};
constexpr UINT8 kMmioTableEndBlock = 0x1D;
void ApplyMmioRegisterTable(UINT64 TableAddress);

// Pulses the GPP port reset line (assert, 500 us, release) when GppResetPulseEnable is set.
void GppResetPulse(const ChipsetConfig* Config);

// Read-modify-write of indirect register Index of xHCI function 0 and then function 1, through
// the index register 0x48 and the data register 0x4C of each function.
void XhciIndirectModify(UINT32 Index, UINT32 AndMask, UINT32 OrValue);

// When bit 4 of 0xFED803ED is set, stores the byte back with bit 4 clear and then with bit 4 set.
void ReassertFed803EdBit4();

// 0xFED8035B := (old AND 0xF0) OR 0x04 OR (Value AND 0x03).
void SetPmReg5B(UINT8 Value);
