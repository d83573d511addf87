// Walks of the PI firmware-file and section formats, read in place. A header is read only when it
// lies wholly inside the range being walked, and every range handed on is clipped to the range it
// came from, so no read leaves the volume. Within those bounds the walk gives the answers of the
// plain format walk: a named file whose size runs past the volume is walked up to the volume's end,
// and a raw section is taken by its type before its size is looked at.
#include "foundation/driver_tables.h"
#include "platform/firmware_volume.h"
#include "rom_table/rom_table.h"

namespace {

constexpr UINTN kFileHeaderSize = sizeof(EFI_FFS_FILE_HEADER);
constexpr UINTN kFileNameOffset = offsetof(EFI_FFS_FILE_HEADER, Name);
constexpr UINTN kFileSizeOffset = offsetof(EFI_FFS_FILE_HEADER, Size);
constexpr UINTN kSectionHeaderSize = sizeof(EFI_COMMON_SECTION_HEADER);
constexpr UINTN kSectionSizeOffset = offsetof(EFI_COMMON_SECTION_HEADER, Size);
constexpr UINTN kSectionTypeOffset = offsetof(EFI_COMMON_SECTION_HEADER, Type);
constexpr UINTN kFileAlignment = 8;
constexpr UINTN kSectionAlignment = 4;
constexpr MemoryRange kNoRange = {0, 0};

const UINT8* At(UINTN address) {
  return reinterpret_cast<const UINT8*>(address);
}

UINT32 Read24(UINTN address) {
  const UINT8* p = At(address);
  return static_cast<UINT32>(p[0] | (p[1] << 8) | (p[2] << 16));
}

bool IsFilled(const UINT8* bytes, UINTN length, UINT8 value) {
  for (UINTN i = 0; i < length; ++i) {
    if (bytes[i] != value) return false;
  }
  return true;
}

// The next item starts at `start + size` rounded up to `alignment`; past `end` means none.
UINTN NextAligned(UINTN start, UINTN size, UINTN alignment, UINTN end) {
  UINTN offset = (size + alignment - 1) & ~(alignment - 1);
  return offset >= end - start ? end : start + offset;
}

}  // namespace

MemoryRange FindFvFile(const EFI_GUID* FileName, UINTN Start, UINTN End) {
  UINTN file = Start;
  while (file < End) {
    if (End - file < kFileHeaderSize) {
      return kNoRange;  // a header cut off by the end of the volume
    }
    const UINT8* name = At(file + kFileNameOffset);
    UINT32 size = Read24(file + kFileSizeOffset);
    if (CompareBytes(name, FileName, sizeof(EFI_GUID)) == 0) {
      // The walk of this volume ends at the named file, with or without a raw section in it.
      // Its sections are walked up to its end or the volume's, whichever comes first; a size
      // below the header leaves no sections at all.
      if (size < kFileHeaderSize) return kNoRange;
      UINTN fileEnd = size <= End - file ? file + size : End;
      return FindRawSection(file + kFileHeaderSize, fileEnd);
    }
    if (IsFilled(name, sizeof(EFI_GUID), 0xFF) || IsFilled(name, sizeof(EFI_GUID), 0x00)) {
      return kNoRange;  // erased flash (or a zeroed name): no more files
    }
    if (size < kFileHeaderSize) {
      return kNoRange;  // damaged volume
    }
    file = NextAligned(file, size, kFileAlignment, End);
  }
  return kNoRange;
}

MemoryRange FindRawSection(UINTN Start, UINTN End) {
  UINTN section = Start;
  while (section < End) {
    if (End - section < kSectionHeaderSize) {
      return kNoRange;  // a header cut off by the end of the file
    }
    UINT32 size = Read24(section + kSectionSizeOffset);
    if (At(section)[kSectionTypeOffset] == EFI_SECTION_RAW) {
      // The data follows the header whatever the size says. A size below the header or past
      // the file's end cannot bound it, so the data is taken to run to the end of the file.
      bool sizeFits = size >= kSectionHeaderSize && size <= End - section;
      return {section + kSectionHeaderSize, sizeFits ? section + size : End};
    }
    if (size < kSectionHeaderSize) {
      return kNoRange;  // damaged file
    }
    section = NextAligned(section, size, kSectionAlignment, End);
  }
  return kNoRange;
}
