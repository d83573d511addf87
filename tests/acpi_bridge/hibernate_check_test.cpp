// AslBridgeDxe's half of the hibernate flag: the check when ResumeSelectorProtocol appears and
// the clearing at ready-to-boot.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "asl_bridge_fixture.h"

namespace acpi_test {
namespace {

using Bytes = std::vector<uint8_t>;

// The selector GUID the tests' driver carries, and the replacement as it lies in memory.
constexpr EFI_GUID kSelectorGuid = {0x11223344, 0x5566, 0x7788, {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00}};
// The first three GUID fields lie little-endian, so 0x11223344 becomes 44 33 22 11; the last eight
// bytes keep their written order.
const Bytes kSelectorBytes = {0x44, 0x33, 0x22, 0x11, 0x66, 0x55, 0x88, 0x77,
                              0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00};
const Bytes kReplacementBytes = {0xD7, 0x97, 0x02, 0x6C, 0xA7, 0x67, 0xF2, 0x40,
                                 0x97, 0xAA, 0x00, 0xB3, 0xD8, 0x9A, 0x74, 0x79};

// Copies the GUID's 16 bytes from the start of the interface, where the check overwrites them in
// place.
Bytes SelectorBytes(sim::ResumeSelectorDriver& selector) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(selector.interface());
  return {bytes, bytes + 16};
}

// One boot: the first fields set up the board, failRead makes the check's CMOS read fail, and
// replaced is the expected outcome.
struct CheckCase {
  const char* name;
  UINT32 bootMode;
  std::optional<uint8_t> flag;
  bool cmosAccess;
  bool failRead;
  bool replaced;
};

// Found by googletest through argument-dependent lookup, so a failure shows the case name instead
// of the struct's raw bytes.
void PrintTo(const CheckCase& c, std::ostream* os) {
  *os << c.name;
}

class HibernateCheck : public ::testing::TestWithParam<CheckCase> {};

// The selector installed after the entry, so the check runs from the notification; then
// ready-to-boot.
TEST_P(HibernateCheck, KeepsOrReplacesTheSelectorThenClearsTheFlag) {
  const CheckCase& c = GetParam();
  AslBoard board(WithFlag(c.bootMode, c.flag, c.cmosAccess));
  ASSERT_EQ(board.Enter(), EFI_SUCCESS);
  // Set after the entry and before Publish: the entry reads no token while no selector exists, so
  // the first read is the check's own.
  if (c.failRead) board.fw.FailCall("CmosAccess.ReadToken", 1, EFI_DEVICE_ERROR);
  sim::ResumeSelectorDriver selector(board.fw, kSelectorGuid);
  selector.Publish();
  EXPECT_EQ(SelectorBytes(selector), c.replaced ? kReplacementBytes : kSelectorBytes);
  // The check never writes the flag.
  EXPECT_TRUE(board.fw.log().CallsOf("CmosAccess.WriteToken").empty());

  board.fw.SignalReadyToBoot();
  if (c.cmosAccess) {
    EXPECT_EQ(board.Flag(), 0x00);
    // One write even where the flag was already 0x00: the clearing does not depend on the old
    // value.
    EXPECT_EQ(board.fw.log().CallsOf("CmosAccess.WriteToken").size(), 1u);
  } else {
    // Without CMOS access the clearing cannot reach the token, so a preset 0x84 is still there.
    EXPECT_EQ(board.Flag(), c.flag.value_or(0));
  }
  EXPECT_TRUE(board.fw.diagnostics().empty());
}

// The selector is replaced only on an S4 resume whose flag does not read as exactly 0x84. 0x85 is
// replaced too, so the value is compared whole, not by a bit; a failed read or absent CMOS access
// counts as not set. The other boot modes keep the selector whatever the flag, as 0x00 on S3
// resume shows.
INSTANTIATE_TEST_SUITE_P(
    Cases, HibernateCheck,
    ::testing::Values(CheckCase{"S4ResumeFlagSet", BOOT_ON_S4_RESUME, 0x84, true, false, false},
                      CheckCase{"S4ResumeFlagClear", BOOT_ON_S4_RESUME, 0x00, true, false, true},
                      CheckCase{"S4ResumeFlag85", BOOT_ON_S4_RESUME, 0x85, true, false, true},
                      CheckCase{"S4ResumeFailedRead", BOOT_ON_S4_RESUME, 0x84, true, true, true},
                      CheckCase{"S4ResumeNoCmosAccess", BOOT_ON_S4_RESUME, 0x84, false, false, true},
                      CheckCase{"FullBootFlagSet", BOOT_WITH_FULL_CONFIGURATION, 0x84, true, false, false},
                      CheckCase{"S3ResumeFlagClear", BOOT_ON_S3_RESUME, 0x00, true, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HibernateCheck, ASelectorInstalledBeforeTheEntryIsCheckedByTheDirectCall) {
  AslBoard board(WithFlag(BOOT_ON_S4_RESUME, 0x00));
  sim::ResumeSelectorDriver selector(board.fw, kSelectorGuid);
  selector.Publish();
  ASSERT_EQ(board.Enter(), EFI_SUCCESS);
  EXPECT_EQ(SelectorBytes(selector), kReplacementBytes);
  // The event is closed: a later installation is not examined.
  sim::ResumeSelectorDriver second(board.fw, kSelectorGuid);
  second.Publish();
  EXPECT_EQ(SelectorBytes(second), kSelectorBytes);
  // The single read belongs to the first selector; a second check would have added another.
  EXPECT_EQ(board.fw.log().CallsOf("CmosAccess.ReadToken").size(), 1u);
}

// Both selectors start with the same GUID and the flag is clear, so only the order of publishing
// can make their results differ.
TEST(HibernateCheck, OnlyTheFirstOfTwoInstallationsIsExamined) {
  AslBoard board(WithFlag(BOOT_ON_S4_RESUME, 0x00));
  ASSERT_EQ(board.Enter(), EFI_SUCCESS);
  sim::ResumeSelectorDriver first(board.fw, kSelectorGuid);
  sim::ResumeSelectorDriver second(board.fw, kSelectorGuid);
  first.Publish();
  second.Publish();
  EXPECT_EQ(SelectorBytes(first), kReplacementBytes);
  EXPECT_EQ(SelectorBytes(second), kSelectorBytes);
}

// Ready-to-boot is not signalled here, so 0x84 must survive: neither the entry nor a missing
// selector may touch the flag.
TEST(HibernateCheck, WithoutASelectorTheBootChangesNothing) {
  AslBoard board(WithFlag(BOOT_ON_S4_RESUME, 0x84));
  ASSERT_EQ(board.Enter(), EFI_SUCCESS);
  EXPECT_TRUE(board.fw.log().CallsOf("CmosAccess.ReadToken").empty());
  EXPECT_EQ(board.Flag(), 0x84);
}

TEST(ClearHibernateFlag, ActsOnceThoughReadyToBootIsSignalledTwice) {
  AslBoard board(WithFlag(BOOT_WITH_FULL_CONFIGURATION, 0x84));
  ASSERT_EQ(board.Enter(), EFI_SUCCESS);
  board.fw.SignalReadyToBoot();
  // Sets the flag again between the signals, since a second clearing would otherwise leave the
  // same 0x00. Preset bypasses the protocol, so it does not add to the WriteToken count below.
  board.fw.cmos().Preset(kFlagToken, 0x84);
  board.fw.SignalReadyToBoot();
  EXPECT_EQ(board.Flag(), 0x84);
  EXPECT_EQ(board.fw.log().CallsOf("CmosAccess.WriteToken").size(), 1u);
}

}  // namespace
}  // namespace acpi_test
