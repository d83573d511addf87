// The 1394 GUID record, its validity rule, its two persistent stores (variable MYGUID and the
// CMOS mirror) and the reconciliation FirewireDxe runs once at entry.
#pragma once

#include "platform/uefi_types.h"

// Eight GUID bytes and a checksum byte, packed: the form of the variable and of the mirror.
struct __attribute__((packed)) GuidRecord {
  UINT8 Guid[8];
  UINT8 Checksum;
};
static_assert(sizeof(GuidRecord) == 9);
static_assert(offsetof(GuidRecord, Checksum) == 8);
static_assert(alignof(GuidRecord) == 1);

inline constexpr CHAR16 kMyGuidVariableName[] = u"MYGUID";
constexpr UINT32 kMyGuidVariableAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
static_assert(kMyGuidVariableAttributes == 0x07);

// The board's built-in GUID bytes, loaded into the controller when neither store holds a valid
// record. A build-time setting: -DFIREWIRE_DEFAULT_GUID_BYTES=0x..,0x..,... (eight bytes).
#ifndef FIREWIRE_DEFAULT_GUID_BYTES
#define FIREWIRE_DEFAULT_GUID_BYTES 0x02, 0x00, 0x00, 0xFF, 0xFE, 0x00, 0x00, 0x01
#endif

// (byte 0 + ... + byte 7 + 1) modulo 256.
UINT8 GuidRecordChecksum(const UINT8* GuidBytes);

// Valid when some GUID byte is neither 0x00 nor 0xFF and the checksum byte matches.
bool IsGuidRecordValid(const GuidRecord* Record);

// Locates CmosAccess and reads tokens 0x82B8 + 8k into record byte k, k = 0..8. Without
// CmosAccess returns the locate status and leaves *Record untouched.
EfiStatus ReadGuidRecordFromCmos(GuidRecord* Record);

// Brings the CMOS mirror into line with *Record: nothing is written when all nine bytes
// already match, otherwise all nine tokens are written in order. Without CmosAccess returns the
// locate status and writes nothing.
EfiStatus WriteGuidRecordToCmos(const GuidRecord* Record);

// Chooses the record for this boot (variable first, then the mirror) and sets
// ActiveGuidRecord; repairs the store that is behind. Always EFI_SUCCESS.
EfiStatus LoadGuidRecord();

// The record FirewireDxe loads into the controller: the built-in default (checksum 0x00) until
// LoadGuidRecord finds a valid one.
extern GuidRecord ActiveGuidRecord;
