// CMOS access protocol (CmosAccess at boot time, SmmCmosAccess in SMM; both share this layout).
// The GUIDs are kCmosAccessProtocolGuid and kSmmCmosAccessProtocolGuid (platform/guids.h).
#pragma once

#include "platform/uefi_types.h"

struct CmosAccessProtocol {
  void* Reserved;  // first slot, not used by this system
  EfiStatus(EFIAPI* ReadToken)(CmosAccessProtocol* This, UINT16 Token, UINT8* Value);
  EfiStatus(EFIAPI* WriteToken)(CmosAccessProtocol* This, UINT16 Token, UINT8 Value);
};
static_assert(offsetof(CmosAccessProtocol, ReadToken) == 8);
static_assert(offsetof(CmosAccessProtocol, WriteToken) == 16);
