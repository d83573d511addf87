// Hand-off block list: the generic header and the hand-off information block that begins it.
#pragma once

#include "platform/uefi_types.h"

// Lays out the start of the hand-off block list, which carries the early boot phase's results to
// the next; a reader adds HobLength to reach the next block until HobType is 0xFFFF.
struct EFI_HOB_GENERIC_HEADER {
  UINT16 HobType;
  UINT16 HobLength;
  UINT32 Reserved;
};
static_assert(sizeof(EFI_HOB_GENERIC_HEADER) == 8);

struct EFI_HOB_HANDOFF_INFO_TABLE {
  EFI_HOB_GENERIC_HEADER Header;
  UINT32 Version;
  // Holds a boot mode such as those below, so a driver can tell an S3 or S4 resume from a full
  // boot.
  UINT32 BootMode;
  EFI_PHYSICAL_ADDRESS EfiMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiMemoryBottom;
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryBottom;
  EFI_PHYSICAL_ADDRESS EfiEndOfHobList;
};
static_assert(offsetof(EFI_HOB_HANDOFF_INFO_TABLE, Version) == 8);
static_assert(offsetof(EFI_HOB_HANDOFF_INFO_TABLE, BootMode) == 12);
static_assert(sizeof(EFI_HOB_HANDOFF_INFO_TABLE) == 56);

constexpr UINT16 EFI_HOB_TYPE_HANDOFF = 0x0001;
constexpr UINT16 EFI_HOB_TYPE_END_OF_HOB_LIST = 0xFFFF;

constexpr UINT32 BOOT_WITH_FULL_CONFIGURATION = 0x00;
constexpr UINT32 BOOT_ON_S4_RESUME = 0x05;
constexpr UINT32 BOOT_ON_S3_RESUME = 0x11;
