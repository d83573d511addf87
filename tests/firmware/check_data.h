// What the host side puts on the drive and what the application expects to find: one
// definition for both, so the two cannot drift apart.
#pragma once

#include <stdint.h>

// The ROM data table file of the supplied firmware volume.
constexpr uint32_t kCheckTableValue = 0x00C0FFEE;
struct CheckTableRecord {
  uint8_t Key;
  uint8_t SubKey;
  uint8_t Length;
  uint8_t Data[8];
};
inline constexpr CheckTableRecord kCheckTableRecords[] = {
    {0x01, 0x01, 4, {0x10, 0x11, 0x12, 0x13}},
    {0x01, 0x02, 3, {0x20, 0x21, 0x22}},
    {0x02, 0x01, 8, {0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37}},
};

// Files on the FAT drive, below \EFI\BOARD.
inline constexpr char16_t kRomVolumeFileName[] = u"\\EFI\\BOARD\\ROMTABLE.FV";
