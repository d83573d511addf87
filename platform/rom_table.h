// The ROM data table service (kRomTableProtocolGuid): the published layout, shared by the driver
// that installs it and the components that call it.
#pragma once

#include "platform/uefi_types.h"

struct RomTableProtocol {
  // Always EFI_SUCCESS: *Table receives the first record, *Value the table's TableValue.
  EfiStatus(EFIAPI* GetTable)(RomTableProtocol* This, void** Table, UINT32* Value);
  // EFI_SUCCESS with *Data on the record's data, or EFI_NOT_FOUND with *Data null.
  EfiStatus(EFIAPI* FindRecord)(RomTableProtocol* This, UINT8 Key, UINT8 SubKey, void** Data);
};
static_assert(offsetof(RomTableProtocol, GetTable) == 0);
static_assert(offsetof(RomTableProtocol, FindRecord) == 8);
