// The 1394 GUID record: validity rule and the reconciliation of MYGUID with the CMOS mirror,
// against the simulated firmware core.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "firewire/guid_record.h"
#include "foundation/driver_tables.h"
#include "platform/guids.h"
#include "sim/firmware/firmware.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Copies sizeof(GuidRecord) bytes without checking the vector's length, so callers must pass at
// least nine.
GuidRecord Record(const Bytes& nine) {
  GuidRecord record;
  std::memcpy(&record, nine.data(), sizeof(record));
  return record;
}

Bytes BytesOf(const GuidRecord& record) {
  const auto* p = reinterpret_cast<const uint8_t*>(&record);
  return Bytes(p, p + sizeof(record));
}

// Token k is 0x82B8 + 8k and holds record byte k: k = 5 gives 0x82E0, and k = 8 gives 0x82F8, the
// checksum.
constexpr uint16_t kMirrorTokens[9] = {0x82B8, 0x82C0, 0x82C8, 0x82D0, 0x82D8, 0x82E0, 0x82E8, 0x82F0, 0x82F8};

// Bytes 1 to 8 sum to 0x24, and one more gives the checksum 0x25.
const Bytes kValidA = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x25};
// Seven times 0xFF plus 0x01 is 0x6FA; adding one and keeping the low byte gives 0xFB.
const Bytes kValidB = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0xFB};

TEST(GuidRecordRule, ChecksumAndValidity) {
  const uint8_t counting[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(GuidRecordChecksum(counting), 0x25);
  // A matching checksum is necessary but not sufficient: the first three records have the right
  // one and are still refused for their GUID bytes. The two variants of kValidA miss the checksum
  // by one on either side, so a rule that is off by one fails here. The last record is what
  // kValidB would be with its checksum one too high.
  struct Case {
    Bytes record;
    bool valid;
  } cases[] = {
      {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}, false},  // checksum matches
      {{0x00, 0xFF, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFD}, false},  // checksum matches
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF9}, false},  // checksum matches
      {kValidA, true},
      {{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x24}, false},
      {{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x26}, false},
      {kValidB, true},  // the sum wraps modulo 256
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0xFC}, false},
  };
  for (const Case& c : cases) {
    GuidRecord record = Record(c.record);
    EXPECT_EQ(IsGuidRecordValid(&record), c.valid) << ::testing::PrintToString(c.record);
  }
}

class GuidRecordLoad : public ::testing::Test {
 protected:
  // gDriverTables and ActiveGuidRecord are globals that outlive a test, so both are reset first;
  // otherwise a record loaded by an earlier test could pass for this one's result. Install
  // receives the address of the null handle, and CaptureDriverTables needs the handle afterwards.
  void SetUp() override {
    // As at image load: empty tables, the built-in default record.
    gDriverTables = DriverTables{};
    ActiveGuidRecord = kDefault;
    fw.protocols().Install(&image, kLoadedImageProtocolGuid, &imageMarker);
    CaptureDriverTables(image, fw.systemTable());
  }

  // Presets the simulated CMOS directly, not through the CMOS access protocol. The call log
  // therefore shows no token writes from the setup, and CmosWrites counts those of the code under
  // test alone.
  void SetMirror(const Bytes& nine) {
    for (size_t k = 0; k < 9; ++k) fw.cmos().Preset(kMirrorTokens[k], nine[k]);
  }
  Bytes Mirror() {
    Bytes nine;
    for (uint16_t token : kMirrorTokens) nine.push_back(fw.cmos().Read(token));
    return nine;
  }
  void SetVariable(const Bytes& data) {
    ASSERT_EQ(fw.variables().Set(u"MYGUID", kMyGuidVariableGuid, 0x07, data), EFI_SUCCESS);
  }
  const sim::Variable* Variable() { return fw.variables().Find(u"MYGUID", kMyGuidVariableGuid); }
  std::vector<sim::ServiceCall> CmosWrites() { return fw.log().CallsOf("CmosAccess.WriteToken"); }
  std::vector<sim::ServiceCall> VariableWrites() { return fw.log().CallsOf("SetVariable"); }

  // The checksum is 0x00 here, so a test can tell an untouched default from a record whose
  // checksum was filled in.
  static constexpr GuidRecord kDefault = {{FIREWIRE_DEFAULT_GUID_BYTES}, 0x00};
  sim::Firmware fw;
  int imageMarker = 0;
  EFI_HANDLE image = nullptr;
};

TEST_F(GuidRecordLoad, ValidVariableAndIdenticalMirrorWriteNothing) {
  fw.InstallCmosAccess();
  SetVariable(kValidA);
  SetMirror(kValidA);
  EXPECT_EQ(LoadGuidRecord(), EFI_SUCCESS);
  auto reads = fw.log().CallsOf("GetVariable");
  ASSERT_EQ(reads.size(), 1u);
  // The read offers a buffer of exactly one record, which is why a longer variable fails with a
  // size error instead of being cut short.
  EXPECT_EQ(reads[0].Arg("size"), 9u);
  EXPECT_TRUE(CmosWrites().empty());
  EXPECT_TRUE(VariableWrites().empty());
  EXPECT_EQ(BytesOf(ActiveGuidRecord), kValidA);
}

TEST_F(GuidRecordLoad, ValidVariableRewritesAllNineMirrorTokensInOrderWhenOneDiffers) {
  fw.InstallCmosAccess();
  SetVariable(kValidA);
  Bytes mirror = kValidA;
  // Flips one bit, turning 0x06 into 0x46. A single differing byte is enough to have all nine
  // tokens written again, not just token 5.
  mirror[5] ^= 0x40;
  SetMirror(mirror);
  LoadGuidRecord();
  auto writes = CmosWrites();
  ASSERT_EQ(writes.size(), 9u);
  for (size_t k = 0; k < 9; ++k) {
    EXPECT_EQ(writes[k].Arg("token"), kMirrorTokens[k]) << k;
    EXPECT_EQ(writes[k].Arg("value"), kValidA[k]) << k;
  }
  EXPECT_EQ(Mirror(), kValidA);
  EXPECT_TRUE(VariableWrites().empty());
  EXPECT_EQ(BytesOf(ActiveGuidRecord), kValidA);
}

TEST_F(GuidRecordLoad, VariableWinsOverADifferentValidMirror) {
  fw.InstallCmosAccess();
  SetVariable(kValidA);
  SetMirror(kValidB);
  LoadGuidRecord();
  EXPECT_EQ(Mirror(), kValidA);
  EXPECT_EQ(Variable()->data, kValidA);
  EXPECT_EQ(BytesOf(ActiveGuidRecord), kValidA);
}

TEST_F(GuidRecordLoad, MissingOrOversizedOrInvalidVariableIsRecreatedFromAValidMirror) {
  // Each case makes the variable unusable in a different way while the mirror holds kValidB. In
  // the 8-byte case 0x7F + 0x80 is 0xFF, and one more wraps to 0x00, so a zeroed ninth byte would
  // match; the length must be checked as well as the checksum.
  struct Case {
    const char* what;
    Bytes variable;  // empty: no variable
  } cases[] = {
      {"missing", {}},
      {"12 bytes (EFI_BUFFER_TOO_SMALL)", {1, 2, 3, 4, 5, 6, 7, 8, 0x25, 0xAA, 0xBB, 0xCC}},
      {"invalid record", {0, 0, 0, 0, 0, 0, 0, 0, 0x01}},
      // Eight bytes that a zero checksum byte would make look valid: still a short variable.
      {"8 bytes", {0x7F, 0x80, 0, 0, 0, 0, 0, 0}},
  };
  fw.InstallCmosAccess();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each pass starts from the default record and no variable, because the previous pass left
    // kValidB in both. The log is cleared last, or the earlier pass's SetVariable call would be
    // counted too.
    ActiveGuidRecord = kDefault;
    fw.variables().Set(u"MYGUID", kMyGuidVariableGuid, 0x07, {});  // delete
    if (!c.variable.empty()) SetVariable(c.variable);
    SetMirror(kValidB);
    fw.log().ClearCalls();

    LoadGuidRecord();
    auto writes = VariableWrites();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].Arg("attributes"), 0x07u);
    EXPECT_EQ(writes[0].Arg("size"), 9u);
    ASSERT_NE(Variable(), nullptr);
    EXPECT_EQ(Variable()->data, kValidB);
    EXPECT_EQ(Variable()->attributes, 0x07u);
    EXPECT_TRUE(CmosWrites().empty());
    EXPECT_EQ(BytesOf(ActiveGuidRecord), kValidB);
  }
}

TEST_F(GuidRecordLoad, BothInvalidWriteNothingAndKeepTheDefault) {
  fw.InstallCmosAccess();
  SetVariable({0x7F, 0x80, 0, 0, 0, 0, 0, 0});  // short
  // This mirror has a matching checksum but is one of the GUIDs the validity rule refuses, so
  // neither source can be used.
  SetMirror({0x00, 0xFF, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFD});
  LoadGuidRecord();
  EXPECT_TRUE(CmosWrites().empty());
  EXPECT_TRUE(VariableWrites().empty());
  EXPECT_EQ(BytesOf(ActiveGuidRecord), BytesOf(kDefault));
  EXPECT_EQ(ActiveGuidRecord.Checksum, 0x00);
}

TEST_F(GuidRecordLoad, WithoutCmosAccessTheVariableStillWinsAndTheFallbackIsInvalid) {
  SetVariable(kValidA);
  EXPECT_EQ(LoadGuidRecord(), EFI_SUCCESS);
  EXPECT_EQ(BytesOf(ActiveGuidRecord), kValidA);
  EXPECT_TRUE(CmosWrites().empty());

  // The first half left kValidA in the active record, so the default is put back before checking
  // that nothing replaces it.
  ActiveGuidRecord = kDefault;
  fw.variables().Set(u"MYGUID", kMyGuidVariableGuid, 0x07, {});
  SetMirror(kValidB);  // present, but unreachable
  EXPECT_EQ(LoadGuidRecord(), EFI_SUCCESS);
  EXPECT_TRUE(VariableWrites().empty());
  EXPECT_EQ(BytesOf(ActiveGuidRecord), BytesOf(kDefault));
}

TEST_F(GuidRecordLoad, FailedLocateOrTokenReadCountsAsAnInvalidMirror) {
  fw.InstallCmosAccess();
  SetMirror(kValidB);
  // With the locate failing, the valid mirror is never used and the default stays active.
  fw.FailCall("LocateProtocol", 1, EFI_NOT_FOUND);
  LoadGuidRecord();
  EXPECT_EQ(BytesOf(ActiveGuidRecord), BytesOf(kDefault));

  // One mirror byte that cannot be read is a zero, not a leftover of the buffer: the record
  // whose third byte is 0x01 counts as invalid when that byte's read fails.
  SetMirror({0x11, 0x22, 0x01, 0x44, 0x55, 0x66, 0x77, 0x88, 0x33});
  // The third token read is record byte 2. With 0x01 there the GUID bytes sum to 0x232 and the
  // checksum 0x33 matches; with a zero there they sum to 0x231, which would need 0x32, so the
  // record is refused.
  fw.FailCall("CmosAccess.ReadToken", 3, EFI_DEVICE_ERROR);
  LoadGuidRecord();
  EXPECT_TRUE(VariableWrites().empty());
  EXPECT_EQ(BytesOf(ActiveGuidRecord), BytesOf(kDefault));
}

TEST_F(GuidRecordLoad, StoreAccessorsWithoutCmosAccessReportTheLocateFailure) {
  GuidRecord record = Record(kValidA);
  EXPECT_EQ(ReadGuidRecordFromCmos(&record), EFI_NOT_FOUND);
  EXPECT_EQ(BytesOf(record), kValidA);  // untouched
  // The write fails on the same locate before any token is stored, which the empty CMOS below
  // confirms.
  EXPECT_EQ(WriteGuidRecordToCmos(&record), EFI_NOT_FOUND);
  EXPECT_TRUE(fw.cmos().values().empty());
}

}  // namespace
