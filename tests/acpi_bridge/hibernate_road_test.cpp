// The road of a hibernation, end to end through boardsim: boot, the OS's store into the shared
// area, S4 entry, power off, the S4-resume boot and its ready-to-boot.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "tests/support/boardsim_runner.h"

namespace {

constexpr const char* kReplacementGuid = "6C0297D7-67A7-40F2-97AA-00B3D89A7479";
constexpr const char* kBoardSelectorGuid = "0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9";

using Result = test_support::BoardsimResult;

class HibernateRoad : public ::testing::Test {
 protected:
  Result Run(const std::string& arguments, const std::string& board = "") {
    std::string boardOption;
    if (!board.empty()) boardOption = " --board " + dir_.Write("board.json", board).string();
    return test_support::RunBoardsim(arguments + boardOption + " --fresh --state " + (dir_.path() / "state").string(),
                                     dir_);
  }
  nlohmann::json Hibernate(const std::string& arguments, const std::string& board = "") {
    Result result = Run("hibernate --json " + arguments, board);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    return result.Json()["hibernate"];
  }
  std::string SelectorBoard(const std::string& install, const std::string& dsdt = "default") {
    return R"({"acpi": {"dsdt": ")" + dsdt + R"(", "resume_selector": {"install": ")" + install + R"(", "guid": ")" +
           kBoardSelectorGuid + R"("}}})";
  }

  test_support::TempDir dir_;
};

TEST_F(HibernateRoad, OsYear2012SetsTheFlagWhichKeepsTheSelectorAndIsClearedAtReadyToBoot) {
  nlohmann::json h = Hibernate("--os-year 2012 --sleep-state 4", SelectorBoard("after"));
  ASSERT_TRUE(h["area"]["address"].is_string());
  EXPECT_EQ(h["os_region"]["offset"], h["area"]["address"]);
  EXPECT_EQ(h["area"]["contents"], "DC0704");
  EXPECT_EQ(h["s4_entry_handlers"], 2);  // ChipsetSmm's sleep-entry step and SleepFlagSmm's flag
  EXPECT_EQ(h["flag_after_s4_entry"], "0x84");
  EXPECT_EQ(h["flag_at_resume_boot"], "0x84");
  EXPECT_EQ(h["resume_selector"]["guid_before_check"], kBoardSelectorGuid);
  EXPECT_EQ(h["resume_selector"]["guid_after_check"], kBoardSelectorGuid);
  EXPECT_EQ(h["flag_after_ready_to_boot"], "0x00");
}

TEST_F(HibernateRoad, OsYear2011LeavesTheFlagClearAndTheSelectorIsReplaced) {
  nlohmann::json h = Hibernate("--os-year 2011 --sleep-state 4", SelectorBoard("after"));
  EXPECT_EQ(h["area"]["contents"], "DB0704");
  EXPECT_EQ(h["flag_after_s4_entry"], "0x00");
  EXPECT_EQ(h["resume_selector"]["guid_before_check"], kBoardSelectorGuid);
  EXPECT_EQ(h["resume_selector"]["guid_after_check"], kReplacementGuid);
  EXPECT_EQ(h["flag_after_ready_to_boot"], "0x00");
}

TEST_F(HibernateRoad, WithoutS4nvNothingIsPublishedAndTheSelectorInstalledFirstIsReplaced) {
  nlohmann::json h = Hibernate("--os-year 2012 --sleep-state 4", SelectorBoard("before", "absent"));
  EXPECT_TRUE(h["area"]["address"].is_null());
  EXPECT_TRUE(h["os_region"].is_null());
  EXPECT_EQ(h["flag_after_s4_entry"], "0x00");
  EXPECT_EQ(h["resume_selector"]["guid_after_check"], kReplacementGuid);
}

// X_DSDT naming a copy of the table: the OS follows X_DSDT (ACPI), so it reads the copy, whose
// S4NV the firmware never patched, and stores at the region's original offset instead of the
// shared area. "same" names the patched table again and the store reaches the area.
TEST_F(HibernateRoad, TheOsReadsTheTableXDsdtNames) {
  nlohmann::json copy = Hibernate("--os-year 2012 --sleep-state 4", R"({"acpi": {"facp_x_dsdt": "copy"}})");
  ASSERT_TRUE(copy["area"]["address"].is_string());
  EXPECT_FALSE(copy["os_reads_listed_dsdt"]);
  EXPECT_EQ(copy["os_region"]["offset"], "0x12345678");
  EXPECT_EQ(copy["area"]["contents"], "000000");
  EXPECT_EQ(copy["flag_after_s4_entry"], "0x00");

  nlohmann::json same = Hibernate("--os-year 2012 --sleep-state 4", R"({"acpi": {"facp_x_dsdt": "same"}})");
  EXPECT_TRUE(same["os_reads_listed_dsdt"]);
  EXPECT_EQ(same["os_region"]["offset"], same["area"]["address"]);
  EXPECT_EQ(same["area"]["contents"], "DC0704");
}

TEST_F(HibernateRoad, RefusesAnOutOfRangeYearAndAnUnknownDsdt) {
  Result year = Run("hibernate --os-year 0x10000");
  EXPECT_EQ(year.exit_status, 2);
  EXPECT_NE(year.err.find("--os-year"), std::string::npos) << year.err;
  Result dsdt = Run("boot", R"({"acpi": {"dsdt": "missing"}})");
  EXPECT_EQ(dsdt.exit_status, 2);
  EXPECT_NE(dsdt.err.find("acpi.dsdt"), std::string::npos) << dsdt.err;
}

}  // namespace
