// The bridge register space settings of the first resume phase (run twice by it), the
// 13-byte-record table walk they use, and the port-core power-saving bit.
#pragma once

#include "chipset_smm/chipset_config.h"

// A bridge-space table is a run of 13-byte records ended by a record whose space byte is 0xFF:
//   u8 space, u32 register, u32 clear mask, u32 set bits (little-endian).
constexpr UINTN kBridgeRecordBytes = 13;
constexpr UINT8 kBridgeTableEnd = 0xFF;

// Walks Table record by record: each record is one read-modify-write of its bridge register,
// (old AND NOT clear) OR set, through the window of spaces 0 and 2 and directly otherwise. After
// the last record the index port 0xCD8 is written with 0. The table must be terminated.
void WalkBridgeSpaceTable(const UINT8* Table);

// Table A when AbPowerSaveMode is 1 (three single settings when it is 2), table B always, then
// the AbOption50/54/98/90/A4/A8 settings.
void ApplyBridgeSpaceSettings(const ChipsetConfig* Config);

// Sets bit 9 of AB 0x20000002 when AbPowerSaveMode is non-zero and a general-purpose port is
// present (bits 7:4 of AB 0xC00000C0). The port-present register is read in every case.
void SetPortCorePowerSavingBit(const ChipsetConfig* Config);
