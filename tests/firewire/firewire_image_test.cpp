// The FirewireDxe simulator image on the board: entry, connect, ready-to-boot and the
// board-file settings of the PCI world.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/guids.h"
#include "sim/board/board.h"
#include "sim/board/board_file.h"
#include "sim/outside/s3_script_replay.h"
#include "sim/report/report.h"

namespace {

constexpr uint64_t kKnownGuid = 0x0123456789ABCDEF;

// Merges the test's JSON over the default board, then leaves FirewireDxe as the only dispatched
// image and adds a valid MYGUID variable. The GUID bytes sum to 0x3C0, so the ninth byte is 0xC1.
// A setting that the board file refuses throws here, before any board exists; the refusal test
// relies on that.
sim::BoardConfig FirewireOnlyBoard(const nlohmann::json& board_file) {
  sim::BoardConfig config = sim::DefaultBoardConfig();
  sim::ApplyBoardFile(config, board_file, "test.json");
  config.dispatchOrder = {"FirewireDxe"};
  config.variables.push_back(
      {u"MYGUID", kMyGuidVariableGuid, 0x07, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xC1}});
  return config;
}

TEST(FirewireImage, BootLoadsTheGuidAndReportsIt) {
  sim::Board board(FirewireOnlyBoard({{"firewire", {{"placement", "one-bridge"}}}}), DELIVERABLE_SIM_IMAGES);
  board.PowerOn(std::nullopt);
  board.Boot();
  sim::BoardReport report = board.Report();
  ASSERT_EQ(report.images.size(), 1u);
  EXPECT_EQ(report.images[0].status, EFI_SUCCESS);
  EXPECT_EQ(board.pci().controller().Guid(), kKnownGuid);
  // The port's six registers, 19 words and the handshake at Start; bases, words and the
  // handshake at ready-to-boot.
  EXPECT_EQ(report.firmware.bootScript.size(), 6u + 22u + 30u);
  EXPECT_EQ(sim::ReportToJson(report)["firewire_guid"], "0x0123456789ABCDEF");
  EXPECT_TRUE(report.firmware.diagnostics.empty());

  // State must be lost before the replay, so that the GUID read back afterwards can only have come
  // from the script entries.
  board.pci().LoseStateForS3();
  EXPECT_TRUE(sim::ReplayBootScript(board.bus(), report.firmware.bootScript).timeouts.empty());
  EXPECT_EQ(board.pci().controller().Guid(), kKnownGuid);
}

TEST(FirewireImage, DeadControllerStillBootsWithoutTheWatchdog) {
  sim::Board board(FirewireOnlyBoard({{"firewire", {{"dead", true}}}}), DELIVERABLE_SIM_IMAGES);
  board.PowerOn(std::nullopt);
  board.Boot();
  sim::BoardReport report = board.Report();
  EXPECT_FALSE(report.watchdog.has_value());
  EXPECT_EQ(sim::ReportToJson(report)["firewire_guid"], nullptr);
  EXPECT_TRUE(report.firmware.handedOff);
}

TEST(FirewireImage, BoardFileRefusesAnUnknownPlacement) {
  // The first value is an unknown name; the second, 256, is one more than a byte can hold.
  EXPECT_THROW(FirewireOnlyBoard({{"firewire", {{"placement", "three-bridges"}}}}), sim::BoardFileError);
  EXPECT_THROW(FirewireOnlyBoard({{"firewire", {{"skip_load_byte", 256}}}}), sim::BoardFileError);
}

}  // namespace

TEST(FirewireImage, TheBoardsResumeComparisonFindsTheGuidLostUntilTheScriptRestoresIt) {
  sim::Board board(FirewireOnlyBoard({{"firewire", {{"placement", "two-bridges"}}}}), DELIVERABLE_SIM_IMAGES);
  board.PowerOn(std::nullopt);
  board.Boot();
  // The snapshot has to be taken before LosePower, since it is what both later comparisons are
  // measured against.
  const std::vector<sim::HeldState> beforeSleep = board.Held();
  board.LosePower(SxS3);
  // Without ChipsetSmm nothing trains the general-purpose ports again: only the 1394
  // controller's values are looked at.
  auto firewireFindings = [&] {
    // Compares the snapshot with the board as it is at the moment of the call, so the same lambda
    // serves before and after the replay. A missing controller part yields a message instead of an
    // empty list; otherwise the final check for no findings would pass with nothing compared.
    for (const sim::PartComparison& part : sim::CompareHeld(beforeSleep, board.Held())) {
      if (part.part == "1394 controller") return part.Differences();
    }
    return std::vector<std::string>{"the board holds no 1394 controller"};
  };
  EXPECT_EQ(firewireFindings(),
            std::vector<std::string>{"1394 controller: GUID holds none, before sleep 0x0123456789ABCDEF"});
  EXPECT_EQ(sim::ReportToJson(board.Report())["firewire_guid"], nullptr);
  sim::ReplayBootScript(board.bus(), board.firmware().bootScript().entries());
  EXPECT_TRUE(firewireFindings().empty());
  // The same call that accepted SxS3 above refuses SxS1 by throwing.
  EXPECT_THROW(board.LosePower(SxS1), std::invalid_argument);
}
