// RomTableDxe: lookups into the keyed data table stored as a raw section in the firmware volume.
#pragma once

#include "platform/rom_table.h"
#include "platform/system_table.h"

// Layout of the table file's raw section data and of its records.
constexpr UINTN kRomTableValueOffset = 4;    // TableValue, 32-bit
constexpr UINTN kRomTableRecordsOffset = 8;  // first record
constexpr UINTN kRomTableRecordKey = 0;
constexpr UINTN kRomTableRecordSubKey = 1;
constexpr UINTN kRomTableRecordDataLength = 5;  // 16-bit
constexpr UINTN kRomTableRecordHeaderSize = 9;  // the data follows
constexpr UINT8 kRomTableEndSubKey = 0xFF;

// A piece of memory [Start, End) as full addresses.
struct MemoryRange {
  UINTN Start;
  UINTN End;
};

// Walks the files in [Start, End) for FileName; returns its first raw section's data range, cut at
// the end of the file and of [Start, End), or {0, 0} when the file is absent, holds no raw
// section, or the walk meets a header it cannot get past.
MemoryRange FindFvFile(const EFI_GUID* FileName, UINTN Start, UINTN End);
// Walks the sections in [Start, End); returns the first raw section's data range, or {0, 0}. A raw
// section whose size is below its header or runs past End yields the data up to End.
MemoryRange FindRawSection(UINTN Start, UINTN End);

// Finds the table in the firmware volumes and fills the driver globals.
EfiStatus FindRomTable();

extern "C" EfiStatus EFIAPI RomTableDxeEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
