#include "acpi_bridge/aml_search.h"

namespace {

constexpr UINT8 kNamePad = 0x5F;       // '_'
constexpr UINT8 kRootPrefix = 0x5C;    // '\'
constexpr UINT8 kParentPrefix = 0x5E;  // '^'
constexpr UINT8 kExtOpPrefix = 0x5B;
constexpr UINT8 kNoPrefix = 0x00;

struct AmlKindRow {
  UINT32 Kind;
  UINT8 Prefix;  // kNoPrefix: a one-byte opcode
  UINT8 Opcode;
  bool HasPkgLength;
  UINT8 FixedBytes;  // between the name and the term list or data
};

constexpr AmlKindRow kAmlKinds[] = {
    {kAmlScope, kNoPrefix, 0x10, true, 0},
    {kAmlName, kNoPrefix, 0x08, false, 0},
    {kAmlProcessor, kExtOpPrefix, 0x83, true, 6},  // ProcID, PblkAddr, PblkLen
    {kAmlThermalZone, kExtOpPrefix, 0x85, true, 0},
    {kAmlDevice, kExtOpPrefix, 0x82, true, 0},
    {kAmlMethod, kNoPrefix, 0x14, true, 1},            // MethodFlags
    {kAmlPowerResource, kExtOpPrefix, 0x84, true, 3},  // SystemLevel, ResourceOrder
    {kAmlOperationRegion, kExtOpPrefix, 0x80, false, 0},
};

const AmlKindRow* FindKind(UINT32 Kind) {
  for (const AmlKindRow& row : kAmlKinds) {
    if (row.Kind == Kind) return &row;
  }
  return nullptr;
}

// The candidate tests look at up to seven bytes before the name. The stream's owner vouches only
// for [Start, End), so a byte before Start never matches: a name at the very start of the
// stream is judged on what the stream holds, never on what happens to lie in front of it.
bool ByteIs(const UINT8* Start, const UINT8* At, UINT8 Value) {
  return At >= Start && *At == Value;
}

// Step 5 of the search: is the name at S (its first character at P) declared as `Kind`?
bool AcceptCandidate(const UINT8* Start, const AmlKindRow& kind, const UINT8* S, AmlObjectRef* Ref) {
  if (!kind.HasPkgLength) {
    // Name (one-byte opcode) and OperationRegion (0x5B 0x80) sit right before the name.
    if (kind.Prefix == kNoPrefix) {
      if (!ByteIs(Start, S - 1, kind.Opcode)) return false;
      Ref->Object = S - 1;
    } else {
      if (!ByteIs(Start, S - 1, kind.Opcode) || !ByteIs(Start, S - 2, kind.Prefix)) return false;
      Ref->Object = S - 2;
    }
    Ref->Length = 0;
    return true;
  }
  // A package length of one to four bytes separates the opcode from the name.
  for (UINTN d = 2; d <= 5; ++d) {
    const UINT8* c = S - d;
    if (!ByteIs(Start, c, kind.Opcode)) continue;
    if (kind.Prefix != kNoPrefix && !ByteIs(Start, c - 1, kind.Prefix)) continue;
    Ref->Object = kind.Prefix != kNoPrefix ? c - 1 : c;
    Ref->Length = AmlPkgLength(c + 1, nullptr);
    return true;
  }
  return false;
}

}  // namespace

UINT32 AmlNameDword(const char* Name) {
  UINT8 bytes[4] = {kNamePad, kNamePad, kNamePad, kNamePad};
  for (UINTN i = 0; i < 4 && Name[i] != '\0'; ++i) {
    bytes[i] = static_cast<UINT8>(Name[i]);
  }
  return static_cast<UINT32>(bytes[0]) | static_cast<UINT32>(bytes[1]) << 8 | static_cast<UINT32>(bytes[2]) << 16 |
         static_cast<UINT32>(bytes[3]) << 24;
}

UINT64 AmlPkgLength(const UINT8* Position, UINT8* FollowCount) {
  UINT8 lead = Position[0];
  UINT8 follow = lead >> 6;
  if (FollowCount != nullptr) *FollowCount = follow;
  if (follow == 0) return lead & 0x3F;
  UINT64 rest = 0;
  for (UINT8 i = follow; i > 0; --i) {
    rest = rest << 8 | Position[i];
  }
  return (lead & 0x0F) | rest << 4;
}

EfiStatus FindAmlObject(const UINT8* Start, const UINT8* End, const char* Name, UINT32 Kind, AmlObjectRef* Ref) {
  const UINT32 key = AmlNameDword(Name);
  const UINT8 keyBytes[4] = {static_cast<UINT8>(key), static_cast<UINT8>(key >> 8), static_cast<UINT8>(key >> 16),
                             static_cast<UINT8>(key >> 24)};
  const AmlKindRow* kind = FindKind(Kind);
  if (kind == nullptr || End < Start) return EFI_NOT_FOUND;
  const UINT8* p = Start;
  // P..P+3 must lie before End.
  while (static_cast<UINTN>(End - p) >= 4) {
    if (p[0] != keyBytes[0] || p[1] != keyBytes[1] || p[2] != keyBytes[2] || p[3] != keyBytes[3]) {
      ++p;
      continue;
    }
    const UINT8* s = p;
    if (ByteIs(Start, p - 1, kRootPrefix) || ByteIs(Start, p - 1, kParentPrefix)) s = p - 1;
    if (AcceptCandidate(Start, *kind, s, Ref)) {
      Ref->NameString = s;
      Ref->Data = p + 4 + kind->FixedBytes;
      Ref->Kind = Kind;
      return EFI_SUCCESS;
    }
    // A reference, part of a longer path, or data: the next candidate starts after these four
    // bytes, never inside them.
    p += 4;
  }
  return EFI_NOT_FOUND;
}
