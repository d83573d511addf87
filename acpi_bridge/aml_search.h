// Search of an AML byte stream for the declaration of a single-segment name.
#pragma once

#include "platform/uefi_types.h"

// Object kinds the search knows. The codes are this system's; the declarations' opcodes and
// grammar are AML's. Code 2 and every code not listed is not recognised.
enum AmlObjectKind : UINT32 {
  kAmlScope = 1,
  kAmlName = 3,
  kAmlProcessor = 4,
  kAmlThermalZone = 5,
  kAmlDevice = 6,
  kAmlMethod = 7,
  kAmlPowerResource = 8,
  kAmlOperationRegion = 9,
};

// A declaration found by FindAmlObject.
struct AmlObjectRef {
  const UINT8* Object;      // first byte of the declaration (its 0x5B prefix when it has one)
  const UINT8* NameString;  // first byte of the name string, a leading root or parent prefix included
  const UINT8* Data;        // first byte after the four name characters and the kind's fixed bytes
  UINT32 Kind;
  UINT64 Length;  // the package length; 0 for kinds without one
};

// The four bytes a name is searched by: its characters (at most four), padded with '_'.
UINT32 AmlNameDword(const char* Name);

// The PkgLength encoded at Position. FollowCount (may be null) receives the number of bytes
// after the lead byte (0-3).
UINT64 AmlPkgLength(const UINT8* Position, UINT8* FollowCount);

// Finds the declaration of `Name` as an object of `Kind` in [Start, End): EFI_SUCCESS with
// *Ref filled, or EFI_NOT_FOUND.
EfiStatus FindAmlObject(const UINT8* Start, const UINT8* End, const char* Name, UINT32 Kind, AmlObjectRef* Ref);
