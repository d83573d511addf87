// The ChipsetSmm image on the default board: the S3 cycle with the real resume (sleep SMI, power
// loss, the resume script with the driver's three revision-0x11 writes, software SMIs 0xB3 and
// 0xB4) and two cycles in a row on the one configuration copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sim/board/board.h"
#include "sim/board/s3_cycle.h"

namespace {

class ChipsetSmmRoad : public ::testing::Test {
 protected:
  void Boot() {
    board.PowerOn(std::nullopt);
    board.Boot();
  }
  // The phases the driver named, in order, from the trace's mark onwards.
  std::vector<std::string> PhasesSince(size_t firstNote) const {
    std::vector<std::string> phases;
    const std::vector<sim::Note>& notes = board.trace().Notes();
    for (size_t i = firstNote; i < notes.size(); ++i) {
      if (notes[i].kind == sim::NoteKind::Phase) phases.push_back(notes[i].text);
    }
    return phases;
  }

  sim::Board board{sim::DefaultBoardConfig(), DELIVERABLE_SIM_IMAGES};
};

TEST_F(ChipsetSmmRoad, TheS3CycleRunsTheRealResumeAndEveryComponentWorksAsBeforeSleep) {
  Boot();
  // Both copies' entries succeeded: the boot-time one registered the image, the SMRAM one its
  // handlers.
  const sim::BoardReport report = board.Report();
  size_t entered = 0;
  for (const sim::ImageRun& run : report.images) {
    if (run.name != "ChipsetSmm") continue;
    ++entered;
    EXPECT_EQ(run.status, EFI_SUCCESS) << (run.smramCopy ? "SMRAM copy" : "boot-time copy");
  }
  EXPECT_EQ(entered, 2u);

  // The default chip is revision 0x11: its three writes are in the resume script.
  std::vector<uint64_t> scripted;
  for (const sim::BootScriptEntry& entry : board.firmware().bootScript().entries()) {
    if (entry.image == "ChipsetSmm (SMM)") scripted.push_back(entry.address);
  }
  EXPECT_EQ(scripted, (std::vector<uint64_t>{0xFED802AB, 0xFED802AB, 0xFED803D2}));

  const size_t firstNote = board.trace().Notes().size();
  const sim::S3CycleResult cycle = sim::RunS3Cycle(board);
  EXPECT_EQ(cycle.sleepHandlers, 1u);
  ASSERT_EQ(cycle.softwareSmis.size(), 2u);
  EXPECT_EQ(cycle.softwareSmis[0], (std::pair<uint8_t, size_t>{0xB3, 1}));
  EXPECT_EQ(cycle.softwareSmis[1], (std::pair<uint8_t, size_t>{0xB4, 1}));
  EXPECT_TRUE(cycle.replay.timeouts.empty());
  EXPECT_TRUE(cycle.guidRestored());
  EXPECT_TRUE(cycle.notAsBeforeSleep.empty()) << cycle.notAsBeforeSleep.front();
  EXPECT_TRUE(cycle.complete());
  EXPECT_EQ(PhasesSince(firstNote),
            (std::vector<std::string>{"S3EntryHandler", "SleepEntryStep", "ResumeRestoreHandler",
                                      "ResumeEarlyPhase", "ResumeMidPhase", "ResumeLatePhase"}));

  // The replay wrote the driver's recorded values without reading the registers.
  std::vector<std::string> replayed;
  for (const sim::Access& access : board.trace().All()) {
    if (access.phase == "s3-script" && (access.target == "mem:FED802AB" || access.target == "mem:FED803D2")) {
      replayed.push_back(std::string(1, access.op) + " " + access.target);
    }
  }
  EXPECT_EQ(replayed, (std::vector<std::string>{"w mem:FED802AB", "w mem:FED802AB", "w mem:FED803D2"}));
  EXPECT_TRUE(board.firmware().diagnostics().empty());
}

// The second cycle's checks compare with what the first resume programmed, so they see every
// register the resume writes. The configuration copy is the driver's for good: a field the first
// resume cleared (XhciEnable, by strap byte 0x18 bits 1:0 both set) stays cleared even when the
// strap no longer asks for it, and the xHCI enable bit (0xFED803EF bit 7) stays off.
TEST_F(ChipsetSmmRoad, TwoCyclesInARowKeepTheFieldsTheFirstResumeWrote) {
  Boot();
  board.bus().Chipset().Straps()[0x18] = 0x03;
  const sim::S3CycleResult first = sim::RunS3Cycle(board);
  EXPECT_TRUE(first.complete());
  EXPECT_EQ(board.bus().Chipset().Peek(0x3EF, 1) & 0x80, 0u);

  board.bus().Chipset().Straps()[0x18] = 0x00;
  const sim::S3CycleResult second = sim::RunS3Cycle(board);
  EXPECT_TRUE(second.notAsBeforeSleep.empty()) << second.notAsBeforeSleep.front();
  EXPECT_TRUE(second.complete());
  EXPECT_EQ(board.bus().Chipset().Peek(0x3EF, 1) & 0x80, 0u);
}

}  // namespace
