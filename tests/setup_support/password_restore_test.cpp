// RestorePasswords against the simulated firmware: its variable store and CMOS tokens.
#include <gtest/gtest.h>

#include <map>
#include <numeric>
#include <optional>
#include <vector>

#include "foundation/cmos_access.h"
#include "platform/guids.h"
#include "setup_support/password_restore.h"
#include "sim/firmware/firmware.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The backup tokens, written out here as the board documents them (not taken from the driver).
constexpr uint16_t kFirstBackup[16] = {0x8488, 0x8490, 0x8498, 0x84A0, 0x84A8, 0x84B0, 0x84B8, 0x84C0,
                                       0x84C8, 0x84D0, 0x84D8, 0x84E0, 0x84E8, 0x84F0, 0x84F8, 0x8478};
constexpr uint16_t kFirstHigh = 0x8518;
constexpr uint16_t kFirstLow = 0x8470;
constexpr uint16_t kSecondBackup[16] = {0x87A8, 0x87B0, 0x87B8, 0x87C0, 0x87C8, 0x83A8, 0x83B0, 0x83B8,
                                        0x83C0, 0x83C8, 0x83D0, 0x83D8, 0x83E0, 0x83E8, 0x83F0, 0x83F8};
constexpr uint16_t kSecondHigh = 0x8510;
constexpr uint16_t kSecondLow = 0x8378;

const Bytes kPasswordA = {0x31, 0x52, 0x73, 0x14, 0x35, 0x56, 0x77, 0x18,
                          0x39, 0x5A, 0x7B, 0x1C, 0x3D, 0x5E, 0x7F, 0x2E};
const Bytes kPasswordB = {0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8,
                          0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF, 0xD0};
// A set field: its words sum to something other than 0.
const Bytes kSetField = {0x10, 0x00, 0x20, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
// Words 0x0001 and 0xFFFF: not zero, but the sum is 0 modulo 65536, so the field is empty.
const Bytes kEmptyBySum = {0x01, 0x00, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
const Bytes kZeroField(16, 0);

Bytes Concat(const Bytes& first, const Bytes& second) {
  Bytes joined = first;
  joined.insert(joined.end(), second.begin(), second.end());
  return joined;
}

Bytes Record(const Bytes& first, const Bytes& second, uint8_t last) {
  Bytes record = first;
  record.insert(record.end(), second.begin(), second.end());
  record.push_back(last);
  return record;
}

class PasswordRestoreTest : public testing::Test {
 protected:
  void SetRecord(const Bytes& data) {
    ASSERT_EQ(fw_.variables().Set(u"ZIVARERediz", kZivareredizVariableGuid, 0x07, data), EFI_SUCCESS);
  }

  // An intact backup: the bytes, and their sum in the two checksum tokens (+ `checksumError`).
  void SetBackup(const uint16_t (&tokens)[16], uint16_t high, uint16_t low, const Bytes& bytes, int checksumError = 0) {
    for (size_t i = 0; i < 16; ++i) fw_.cmos().Preset(tokens[i], bytes[i]);
    uint16_t sum = static_cast<uint16_t>(std::accumulate(bytes.begin(), bytes.end(), 0) + checksumError);
    fw_.cmos().Preset(high, static_cast<uint8_t>(sum >> 8));
    fw_.cmos().Preset(low, static_cast<uint8_t>(sum));
  }
  void SetFirstBackup(const Bytes& bytes, int checksumError = 0) {
    SetBackup(kFirstBackup, kFirstHigh, kFirstLow, bytes, checksumError);
  }
  void SetSecondBackup(const Bytes& bytes, int checksumError = 0) {
    SetBackup(kSecondBackup, kSecondHigh, kSecondLow, bytes, checksumError);
  }

  void Run() {
    auto scope = fw_.RunningImage("PasswordRestoreDxe");
    EXPECT_EQ(PasswordRestoreDxeEntry(nullptr, fw_.systemTable()), EFI_SUCCESS);
  }

  std::optional<Bytes> Stored() {
    const sim::Variable* v = fw_.variables().Find(u"ZIVARERediz", kZivareredizVariableGuid);
    if (v == nullptr) return std::nullopt;
    EXPECT_EQ(v->attributes, 0x07u);
    return v->data;
  }
  // Contents of every write, in order (each write here changes the data).
  std::vector<Bytes> Writes() {
    std::vector<Bytes> writes;
    for (const sim::VariableChange& c : fw_.variables().changes()) {
      if (c.image == "PasswordRestoreDxe") writes.push_back(c.newData);
    }
    EXPECT_EQ(writes.size(), fw_.log().CallsOf("SetVariable").size());
    return writes;
  }
  std::vector<uint16_t> TokensRead() {
    std::vector<uint16_t> tokens;
    for (const sim::ServiceCall& c : fw_.log().CallsOf("CmosAccess.ReadToken")) {
      tokens.push_back(static_cast<uint16_t>(c.Arg("token")));
    }
    return tokens;
  }

  sim::Firmware fw_;
};

TEST_F(PasswordRestoreTest, EmptyBySumFieldIsRestoredFromItsIntactBackup) {
  fw_.InstallCmosAccess();
  SetRecord(Record(kEmptyBySum, kSetField, 0x5C));
  SetFirstBackup(kPasswordA);  // its sixteenth byte (0x2E) lives in token 0x8478
  SetSecondBackup(kPasswordB);
  Run();

  Bytes expected = Record(kPasswordA, kSetField, 0x5C);
  EXPECT_EQ(Writes(), std::vector<Bytes>{expected});
  // The set second field's backup is never read.
  std::vector<uint16_t> firstTokens(std::begin(kFirstBackup), std::end(kFirstBackup));
  firstTokens.push_back(kFirstHigh);
  firstTokens.push_back(kFirstLow);
  EXPECT_EQ(TokensRead(), firstTokens);
}

TEST_F(PasswordRestoreTest, SetFirstFieldIsLeftUnreadAndTheSecondRestored) {
  fw_.InstallCmosAccess();
  SetRecord(Record(kSetField, kZeroField, 0x00));
  SetFirstBackup(kPasswordA);
  SetSecondBackup(kPasswordB);
  Run();

  EXPECT_EQ(Writes(), std::vector<Bytes>{Record(kSetField, kPasswordB, 0x00)});
  std::vector<uint16_t> secondTokens(std::begin(kSecondBackup), std::end(kSecondBackup));
  secondTokens.push_back(kSecondHigh);
  secondTokens.push_back(kSecondLow);
  EXPECT_EQ(TokensRead(), secondTokens);
}

TEST_F(PasswordRestoreTest, BothFieldsRestoredWithTwoWritesTheSecondHoldingBoth) {
  fw_.InstallCmosAccess();
  SetRecord(Record(kZeroField, kEmptyBySum, 0xA7));
  SetFirstBackup(kPasswordA);
  SetSecondBackup(kPasswordB);
  Run();

  EXPECT_EQ(Writes(),
            (std::vector<Bytes>{Record(kPasswordA, kEmptyBySum, 0xA7), Record(kPasswordA, kPasswordB, 0xA7)}));
}

struct DamagedBackup {
  const char* name;
  size_t index;  // byte to replace, or 16 for none
  uint8_t value;
  int checksumError;  // added to the true sum
};

void PrintTo(const DamagedBackup& d, std::ostream* os) {
  *os << d.name;
}

class DamagedBackupTest : public PasswordRestoreTest, public testing::WithParamInterface<DamagedBackup> {};

TEST_P(DamagedBackupTest, LeavesTheFieldAndTheVariableAlone) {
  const DamagedBackup& d = GetParam();
  fw_.InstallCmosAccess();
  Bytes original = Record(kZeroField, kSetField, 0x01);
  SetRecord(original);
  Bytes backup = kPasswordA;
  if (d.index < 16) backup[d.index] = d.value;
  SetFirstBackup(backup, d.checksumError);  // the checksum matches the damaged bytes
  Run();

  EXPECT_TRUE(Writes().empty());
  EXPECT_EQ(Stored(), original);
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedBackupTest,
                         testing::Values(DamagedBackup{"OneByteZero", 7, 0x00, 0},
                                         DamagedBackup{"OneByteErased", 15, 0xFF, 0},
                                         DamagedBackup{"ChecksumOneGreater", 16, 0, +1},
                                         DamagedBackup{"ChecksumOneLess", 16, 0, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PasswordRestoreTest, AbsentVariableIsCreatedWithTheWholeRecord) {
  fw_.InstallCmosAccess();
  SetFirstBackup(kPasswordA);  // the second backup was never written: all tokens read 0x00
  Run();

  EXPECT_EQ(Stored(), Record(kPasswordA, kZeroField, 0x00));
  EXPECT_EQ(Writes().size(), 1u);
}

TEST_F(PasswordRestoreTest, AbsentVariableAndNoIntactBackupWritesNothing) {
  fw_.InstallCmosAccess();
  SetFirstBackup(kPasswordA, +1);
  Run();
  EXPECT_EQ(Stored(), std::nullopt);
  EXPECT_TRUE(Writes().empty());
}

TEST_F(PasswordRestoreTest, VariableLongerThanTheRecordIsNotTouched) {
  fw_.InstallCmosAccess();
  Bytes longer = Record(kZeroField, kZeroField, 0x00);
  longer.push_back(0x42);
  SetRecord(longer);
  SetFirstBackup(kPasswordA);
  SetSecondBackup(kPasswordB);
  Run();

  EXPECT_TRUE(Writes().empty());
  EXPECT_TRUE(TokensRead().empty());
  EXPECT_EQ(Stored(), longer);
}

TEST_F(PasswordRestoreTest, WithoutCmosAccessNothingIsWritten) {
  SetRecord(Record(kZeroField, kZeroField, 0x00));
  SetFirstBackup(kPasswordA);
  Run();
  EXPECT_TRUE(Writes().empty());
}

// A variable shorter than the record is written back with its own length; a field that does not
// lie wholly inside it is left alone (its backup is not even read), so no cut-off password is
// ever stored.
// A variable shorter than the record: a field that ends past it is left alone, one that ends
// exactly at its end is restored.
class ShortVariableTest : public PasswordRestoreTest, public testing::WithParamInterface<size_t> {};

TEST_P(ShortVariableTest, RestoresOnlyTheFieldsItHolds) {
  fw_.InstallCmosAccess();
  SetFirstBackup(kPasswordA);
  SetSecondBackup(kPasswordB);
  SetRecord(Bytes(GetParam(), 0x00));
  Run();
  if (GetParam() < 32) {
    EXPECT_EQ(Writes(), std::vector<Bytes>{Concat(kPasswordA, Bytes(GetParam() - 16, 0x00))});
    EXPECT_EQ(TokensRead().size(), 18u);
  } else {
    EXPECT_EQ(Writes(), (std::vector<Bytes>{Concat(kPasswordA, kZeroField), Concat(kPasswordA, kPasswordB)}));
    EXPECT_EQ(TokensRead().size(), 36u);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ShortVariableTest, testing::Values(20, 32));

// A CMOS access whose reads of one token fail although they fill in the byte: a failed read
// makes the backup untrusted whatever the byte holds.
struct FlakyCmos {
  CmosAccessProtocol protocol;
  sim::Firmware* fw;
  uint16_t failingToken;

  static EfiStatus EFIAPI Read(CmosAccessProtocol* This, UINT16 Token, UINT8* Value) {
    auto* self = reinterpret_cast<FlakyCmos*>(This);
    *Value = self->fw->cmos().Read(Token);
    return Token == self->failingToken ? EFI_DEVICE_ERROR : EFI_SUCCESS;
  }
  static EfiStatus EFIAPI Write(CmosAccessProtocol*, UINT16, UINT8) { return EFI_UNSUPPORTED; }
};

class FailedTokenReadTest : public PasswordRestoreTest, public testing::WithParamInterface<uint16_t> {};

TEST_P(FailedTokenReadTest, MakesTheBackupUntrusted) {
  FlakyCmos cmos{{nullptr, FlakyCmos::Read, FlakyCmos::Write}, &fw_, GetParam()};
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(fw_.protocols().Install(&handle, kCmosAccessProtocolGuid, &cmos), EFI_SUCCESS);
  SetRecord(Record(kZeroField, kSetField, 0x00));
  SetFirstBackup(kPasswordA);
  Run();
  EXPECT_TRUE(Writes().empty());
}

// A byte token in the middle of the backup, and the checksum's low byte, read last.
INSTANTIATE_TEST_SUITE_P(Tokens, FailedTokenReadTest, testing::Values(kFirstBackup[9], kFirstLow));

}  // namespace
