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

// The AHCI check's disk: a raw image of kAhciDiskSectors sectors on the AHCI port
// kAhciDiskPort of the machine's own controller. The host fills every sector with the
// background; the application writes the pattern over kAhciWriteSectors sectors from
// kAhciWriteLba. Afterwards the host finds the pattern there and the background everywhere else.
// The run written is 8 sectors longer than the 4 MiB one PRD entry carries, so the write and the
// read-back each go through two entries. An empty ATAPI drive sits on kAhciCdromPort.
constexpr uint32_t kAhciSectorBytes = 512;
constexpr uint32_t kAhciDiskSectors = 16384;
constexpr uint8_t kAhciDiskPort = 2;
constexpr uint8_t kAhciCdromPort = 3;
constexpr uint32_t kAhciWriteLba = 1000;
constexpr uint32_t kAhciWriteSectors = 0x400000 / kAhciSectorBytes + 8;

// Both bytes depend on the sector and the offset, so a sector that lands elsewhere, a shifted
// transfer or a stale buffer shows as a mismatch.
constexpr uint8_t AhciBackgroundByte(uint32_t Lba, uint32_t Offset) {
  return static_cast<uint8_t>(Lba * 7 + Offset * 3 + (Lba >> 8));
}
constexpr uint8_t AhciPatternByte(uint32_t Lba, uint32_t Offset) {
  return static_cast<uint8_t>(0xA5 ^ (Lba * 13 + Offset * 5 + (Offset >> 8)));
}
