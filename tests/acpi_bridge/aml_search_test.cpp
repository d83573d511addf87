// The AML search on byte fixtures: the name key, the package length, and the candidate tests of
// every kind.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "acpi_bridge/aml_search.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes KeyBytes(UINT32 key) {
  Bytes bytes(4);
  std::memcpy(bytes.data(), &key, 4);
  return bytes;
}

TEST(AmlNameDword, IsTheNamePaddedWithUnderscoresInMemoryOrder) {
  EXPECT_EQ(KeyBytes(AmlNameDword("S4NV")), (Bytes{0x53, 0x34, 0x4E, 0x56}));
  EXPECT_EQ(KeyBytes(AmlNameDword("AB")), (Bytes{0x41, 0x42, 0x5F, 0x5F}));
  // At most four characters count.
  EXPECT_EQ(KeyBytes(AmlNameDword("ABCDE")), (Bytes{0x41, 0x42, 0x43, 0x44}));
}

TEST(AmlPkgLength, FollowsTheLeadBytesCountOfFollowingBytes) {
  struct Case {
    Bytes encoded;
    UINT64 length;
    UINT8 follow;
  };
  const Case cases[] = {
      {{0x3F}, 63, 0},
      {{0x4A, 0x12}, 0x12A, 1},
      {{0x8F, 0x34, 0x12}, 0x1234F, 2},
      // Bits 5:4 of a lead byte with following bytes are not part of the length.
      {{0xF1, 0x01, 0x02, 0x03}, 0x0302011, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.encoded));
    UINT8 follow = 0xEE;
    EXPECT_EQ(AmlPkgLength(c.encoded.data(), &follow), c.length);
    EXPECT_EQ(follow, c.follow);
    EXPECT_EQ(AmlPkgLength(c.encoded.data(), nullptr), c.length);
  }
}

// One declaration of every kind, each of its own name, in one stream.
//   offset  bytes
//   0x00    10 05 53 43 50 30 ..                Scope (SCP0), pkglength 5
//   0x06    08 4E 41 4D 30 0A 07                Name (NAM0, 7)
//   0x0D    5B 83 0B 43 50 55 30 01 10 04 00 00 06    Processor (CPU0, 1, 0x410, 6)
//   0x1A    5B 85 05 54 5A 30 30                ThermalZone (TZ00)
//   0x21    5B 82 45 01 44 45 56 30             Device (DEV0), two-byte pkglength 0x15
//   0x29    14 06 4D 54 48 30 08                Method (MTH0, 0, Serialized)
//   0x30    5B 84 08 50 52 30 30 05 02 00       PowerResource (PR00, 5, 2)
//   0x3A    5B 80 52 47 4E 30 00 0C 78 56 34 12 0A 03    OperationRegion (RGN0, ...)
const Bytes kEveryKind = {
    0x10, 0x05, 'S',  'C',  'P',  '0',  0x08, 'N',  'A',  'M',  '0',  0x0A, 0x07, 0x5B, 0x83, 0x0B, 'C',  'P',
    'U',  '0',  0x01, 0x10, 0x04, 0x00, 0x00, 0x06, 0x5B, 0x85, 0x05, 'T',  'Z',  '0',  '0',  0x5B, 0x82, 0x45,
    0x01, 'D',  'E',  'V',  '0',  0x14, 0x06, 'M',  'T',  'H',  '0',  0x08, 0x5B, 0x84, 0x08, 'P',  'R',  '0',
    '0',  0x05, 0x02, 0x00, 0x5B, 0x80, 'R',  'G',  'N',  '0',  0x00, 0x0C, 0x78, 0x56, 0x34, 0x12, 0x0A, 0x03,
};

struct KindCase {
  const char* name;
  UINT32 kind;
  size_t object;  // offsets into the stream
  size_t nameString;
  size_t data;
  UINT64 length;
};

class EveryKind : public ::testing::TestWithParam<KindCase> {};

TEST_P(EveryKind, FindsTheDeclarationAndFillsTheReference) {
  const KindCase& c = GetParam();
  const UINT8* base = kEveryKind.data();
  AmlObjectRef ref{};
  ASSERT_EQ(FindAmlObject(base, base + kEveryKind.size(), c.name, c.kind, &ref), EFI_SUCCESS);
  EXPECT_EQ(ref.Object - base, static_cast<ptrdiff_t>(c.object));
  EXPECT_EQ(ref.NameString - base, static_cast<ptrdiff_t>(c.nameString));
  EXPECT_EQ(ref.Data - base, static_cast<ptrdiff_t>(c.data));
  EXPECT_EQ(ref.Kind, c.kind);
  EXPECT_EQ(ref.Length, c.length);
}

INSTANTIATE_TEST_SUITE_P(Kinds, EveryKind,
                         ::testing::Values(KindCase{"SCP0", kAmlScope, 0x00, 0x02, 0x06, 5},
                                           KindCase{"NAM0", kAmlName, 0x06, 0x07, 0x0B, 0},
                                           KindCase{"CPU0", kAmlProcessor, 0x0D, 0x10, 0x1A, 11},
                                           KindCase{"TZ00", kAmlThermalZone, 0x1A, 0x1D, 0x21, 5},
                                           KindCase{"DEV0", kAmlDevice, 0x21, 0x25, 0x29, 0x15},
                                           KindCase{"MTH0", kAmlMethod, 0x29, 0x2B, 0x30, 6},
                                           KindCase{"PR00", kAmlPowerResource, 0x30, 0x33, 0x3A, 8},
                                           KindCase{"RGN0", kAmlOperationRegion, 0x3A, 0x3C, 0x40, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FindAmlObject, RefusesAnotherKindAndUnknownKindCodes) {
  const UINT8* base = kEveryKind.data();
  const UINT8* end = base + kEveryKind.size();
  struct Case {
    const char* name;
    UINT32 kind;
  };
  // clang-format off
  const Case cases[] = {
      {"DEV0", kAmlScope},            // 5B 82: the opcode of another kind
      {"SCP0", kAmlDevice},           // 0x10 is no Device, with or without prefix
      {"RGN0", kAmlName},
      {"NAM0", kAmlOperationRegion},
      {"TZ00", kAmlDevice},
      {"SCP0", 2},                    // kind 2 is not recognised
      {"RGN0", 10},
      {"XXXX", kAmlName},             // absent
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " as kind " + std::to_string(c.kind));
    AmlObjectRef ref{};
    EXPECT_EQ(FindAmlObject(base, end, c.name, c.kind, &ref), EFI_NOT_FOUND);
  }
}

TEST(FindAmlObject, SkipsAReferenceAndFindsTheLaterDeclaration) {
  // Method body Return (ObjectType (S4NV)), then the region.
  const Bytes aml = {0x14, 0x0C, 'R', 'G', 'N', 'T',  0x00, 0xA4, 0x8E, 'S',  '4',  'N',  'V', 0x5B,
                     0x80, 'S',  '4', 'N', 'V', 0x00, 0x0C, 0x78, 0x56, 0x34, 0x12, 0x0A, 0x03};
  AmlObjectRef ref{};
  ASSERT_EQ(FindAmlObject(aml.data(), aml.data() + aml.size(), "S4NV", kAmlOperationRegion, &ref), EFI_SUCCESS);
  EXPECT_EQ(ref.Object - aml.data(), 13);
  EXPECT_EQ(ref.Data - aml.data(), 19);
}

TEST(FindAmlObject, NameStringIncludesARootOrParentPrefix) {
  for (UINT8 prefix : {UINT8{'\\'}, UINT8{'^'}}) {
    SCOPED_TRACE(prefix);
    const Bytes aml = {0x5B, 0x80, prefix, 'S', '4', 'N', 'V', 0x00, 0x0C, 0, 0, 0, 0, 0x0A, 0x03};
    AmlObjectRef ref{};
    ASSERT_EQ(FindAmlObject(aml.data(), aml.data() + aml.size(), "S4NV", kAmlOperationRegion, &ref), EFI_SUCCESS);
    EXPECT_EQ(ref.Object, aml.data());
    EXPECT_EQ(ref.NameString, aml.data() + 2);
    EXPECT_EQ(ref.Data, aml.data() + 7);
  }
}

TEST(FindAmlObject, ANameWhoseLastByteLiesAtEndIsNoCandidate) {
  const Bytes aml = {0x5B, 0x80, 'S', '4', 'N', 'V', 0x00, 0x0C};
  AmlObjectRef ref{};
  EXPECT_EQ(FindAmlObject(aml.data(), aml.data() + 5, "S4NV", kAmlOperationRegion, &ref), EFI_NOT_FOUND);
  EXPECT_EQ(FindAmlObject(aml.data(), aml.data() + 6, "S4NV", kAmlOperationRegion, &ref), EFI_SUCCESS);
}

TEST(FindAmlObject, ResumesAfterTheFourBytesOfARejectedMatch) {
  // Scope opcode, then five A's: AAAA at 1 has no opcode 2-5 bytes before it and is rejected;
  // AAAA at 2 would pass (opcode 2 bytes before) but lies inside the rejected bytes.
  const Bytes aml = {0x10, 'A', 'A', 'A', 'A', 'A'};
  AmlObjectRef ref{};
  EXPECT_EQ(FindAmlObject(aml.data(), aml.data() + aml.size(), "AAAA", kAmlScope, &ref), EFI_NOT_FOUND);
  // With a sixth A and beyond, the next candidate starts at 5.
  const Bytes longer = {0x10, 'A', 'A', 'A', 'A', 0x10, 0x02, 'A', 'A', 'A', 'A'};
  ASSERT_EQ(FindAmlObject(longer.data(), longer.data() + longer.size(), "AAAA", kAmlScope, &ref), EFI_SUCCESS);
  EXPECT_EQ(ref.Object - longer.data(), 5);
}

TEST(FindAmlObject, TakesTheNearestOpcodePosition) {
  // Method opcodes both 2 and 3 bytes before the name: D = 2 is tried first and wins.
  const Bytes aml = {0x14, 0x14, 0x14, 'M', 'T', 'H', '0', 0x00};
  AmlObjectRef ref{};
  ASSERT_EQ(FindAmlObject(aml.data(), aml.data() + aml.size(), "MTH0", kAmlMethod, &ref), EFI_SUCCESS);
  EXPECT_EQ(ref.Object - aml.data(), 1);
  EXPECT_EQ(ref.Length, 0x14u);
  EXPECT_EQ(ref.Data - aml.data(), 8);
}

TEST(FindAmlObject, TakesAPackageLengthOfOneToFourBytes) {
  // Device (DEV0) with its package length 0x15 encoded in one to four bytes: the opcode pair sits
  // two to five bytes before the name.
  const Bytes encodings[] = {{0x15}, {0x45, 0x01}, {0x85, 0x01, 0x00}, {0xC5, 0x01, 0x00, 0x00}};
  for (const Bytes& length : encodings) {
    SCOPED_TRACE(::testing::PrintToString(length));
    Bytes aml = {0x5B, 0x82};
    aml.insert(aml.end(), length.begin(), length.end());
    aml.insert(aml.end(), {'D', 'E', 'V', '0', 0x00});
    AmlObjectRef ref{};
    ASSERT_EQ(FindAmlObject(aml.data(), aml.data() + aml.size(), "DEV0", kAmlDevice, &ref), EFI_SUCCESS);
    EXPECT_EQ(ref.Object, aml.data());
    EXPECT_EQ(ref.NameString - aml.data(), static_cast<ptrdiff_t>(2 + length.size()));
    EXPECT_EQ(ref.Length, 0x15u);
  }
}

TEST(FindAmlObject, NeverJudgesByBytesBeforeStart) {
  // The opcode pair lies just before Start: the name at Start is not taken as declared.
  const Bytes aml = {0x5B, 0x80, 'S', '4', 'N', 'V', 0x00, 0x0C, 0, 0, 0, 0};
  AmlObjectRef ref{};
  EXPECT_EQ(FindAmlObject(aml.data() + 2, aml.data() + aml.size(), "S4NV", kAmlOperationRegion, &ref), EFI_NOT_FOUND);
}

}  // namespace
