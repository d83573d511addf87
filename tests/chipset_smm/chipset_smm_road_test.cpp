// The ChipsetSmm image on the default board: the S3 cycle with the real resume (sleep SMI, power
// loss, the resume script with the driver's three revision-0x11 writes, software SMIs 0xB3 and
// 0xB4) and two cycles in a row on the one configuration copy; the reset a resume may request,
// and the power button after the ACPI switch.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "chipset_smm/chipset_config.h"
#include "sim/board/board.h"
#include "sim/board/os_steps.h"
#include "sim/board/s3_cycle.h"
#include "sim/chipset/chipset_core.h"
#include "sim/chipset/hd_audio_controller.h"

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

  // The OS's routing (S3 takes the table): the S3 entry saves it, 0xB3 writes it back.
  const std::pair<uint8_t, uint8_t> routes[] = {{0x20, 0x0B}, {0x55, 0x0A}, {0xF1, 0x0E}};
  for (const auto& [index, value] : routes) {
    board.bus().IoWrite(0xC00, 1, index);
    board.bus().IoWrite(0xC01, 1, value);
  }
  const size_t firstNote = board.trace().Notes().size();
  const sim::S3CycleResult cycle = sim::RunS3Cycle(board);
  for (const auto& [index, value] : routes) EXPECT_EQ(board.core().Route().Peek(index), value) << int{index};
  EXPECT_EQ(cycle.sleepHandlers, 1u);
  ASSERT_EQ(cycle.softwareSmis.size(), 2u);
  EXPECT_EQ(cycle.softwareSmis[0], (std::pair<uint8_t, size_t>{0xB3, 1}));
  EXPECT_EQ(cycle.softwareSmis[1], (std::pair<uint8_t, size_t>{0xB4, 1}));
  EXPECT_TRUE(cycle.replay.timeouts.empty());
  EXPECT_TRUE(cycle.guidRestored());
  EXPECT_TRUE(cycle.heldDifferences().empty()) << cycle.heldDifferences().front();
  EXPECT_TRUE(cycle.complete());
  EXPECT_EQ(PhasesSince(firstNote),
            (std::vector<std::string>{"S3EntryHandler", "SleepEntryStep", "ResumeRestoreHandler", "ResumeEarlyPhase",
                                      "ResumeCompleteHandler", "ResumeMidPhase", "ResumeLatePhase"}));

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
  board.core().Chipset().Straps()[0x18] = 0x03;  // the cold boot's chipset initialisation sees it too
  Boot();
  const sim::S3CycleResult first = sim::RunS3Cycle(board);
  EXPECT_TRUE(first.complete());
  EXPECT_EQ(board.core().Chipset().Peek(0x3EF, 1) & 0x80, 0u);

  board.core().Chipset().Straps()[0x18] = 0x00;
  const sim::S3CycleResult second = sim::RunS3Cycle(board);
  EXPECT_TRUE(second.heldDifferences().empty()) << second.heldDifferences().front();
  EXPECT_TRUE(second.complete());
  EXPECT_EQ(board.core().Chipset().Peek(0x3EF, 1) & 0x80, 0u);
}

// The cold boot's chipset initialisation programs what the resume restores (the codecs, the
// routing), every held register is compared, and the resume brings all of it back; a value not
// as before sleep after the resume is named.
TEST_F(ChipsetSmmRoad, TheResumeBringsBackWhatTheColdBootProgrammedAndAWrongValueIsNamed) {
  Boot();
  const sim::HdAudioCodec* codec = board.component<sim::HdAudioController>().Codec(0);
  ASSERT_NE(codec, nullptr);
  EXPECT_EQ(codec->pin_configs().at(0x14), 0x01014010u);  // built-in list of codec 0x10EC0880
  EXPECT_EQ(board.core().Route().Peek(0x00), 0x0Bu);
  const std::vector<sim::HeldState> beforeSleep = board.Held();
  const sim::S3CycleResult cycle = sim::RunS3Cycle(board);
  EXPECT_TRUE(cycle.complete()) << cycle.heldDifferences().front();

  board.core().Route().Poke(0x00, 0x05);
  std::vector<std::string> differences;
  for (const sim::PartComparison& part : sim::CompareHeld(beforeSleep, board.Held())) {
    for (const std::string& line : part.Differences()) differences.push_back(line);
  }
  EXPECT_EQ(differences, std::vector<std::string>{"interrupt routing: index 0x00 holds 0x05, before sleep 0x0B"});
}

// The reset request at the end of the last phase ends the run at the write that starts the reset;
// the timed power cycle only on revisions 0x13 and later, else the resume completes.
TEST(ChipsetSmmResets, ARequestedResetEndsTheResumeAsThatReset) {
  const struct {
    uint8_t request;
    uint8_t revision;
    const char* end;
  } cases[] = {
      {1, 0x11, "reset (0x64 0xFE)"},
      {2, 0x11, "reset (0xCF9 0x06)"},
      {3, 0x11, "reset (0xCF9 0x0E)"},
      {4, 0x13, "power cycle (RTC alarm)"},
      {4, 0x12, nullptr},
      {5, 0x13, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.request) + " on revision " + std::to_string(c.revision));
    sim::BoardConfig config = sim::DefaultBoardConfig();
    config.chipset.identity.revision = c.revision;
    config.chipsetConfig[offsetof(ChipsetConfig, ResetRequest)] = c.request;
    sim::Board board(config, DELIVERABLE_SIM_IMAGES);
    board.PowerOn(std::nullopt);
    board.Boot();
    const sim::OsStepOutcome outcome = sim::RunOsStep(board, sim::ParseOsStep("sleep:s3"));
    if (c.end == nullptr) {
      EXPECT_FALSE(outcome.end.has_value());
      ASSERT_TRUE(outcome.s3.has_value());
      EXPECT_TRUE(outcome.s3->complete());
    } else {
      ASSERT_TRUE(outcome.end.has_value());
      EXPECT_EQ(sim::PlatformEndText(*outcome.end), c.end);
    }
  }
}

// After the ACPI switch (SCI enable set), the power button clears the PM1 status it found and
// writes PM1 control twice, sleep type 5 and then sleep enable, at which the platform is off.
TEST_F(ChipsetSmmRoad, ThePowerButtonEndsPoweredOffAfterItsPm1Writes) {
  Boot();
  std::vector<sim::OsStepOutcome> outcomes;
  for (const sim::OsStep& step : sim::ParseOsSteps({"smi:0xA0", "power-button"})) {
    outcomes.push_back(sim::RunOsStep(board, step));
  }
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_FALSE(outcomes[0].end.has_value());
  ASSERT_TRUE(outcomes[1].end.has_value());
  EXPECT_EQ(sim::PlatformEndText(*outcomes[1].end), "powered off (S5)");
  std::vector<std::pair<std::string, uint64_t>> pm1Writes;
  for (const sim::Access& access : board.trace().All()) {
    if (access.phase == "smi" && access.op == 'w' && (access.target == "io:0800" || access.target == "io:0804")) {
      pm1Writes.emplace_back(access.target, access.value);
    }
  }
  EXPECT_EQ(pm1Writes, (std::vector<std::pair<std::string, uint64_t>>{
                           {"io:0804", 0x00000001},  // 0xA0: SCI enable
                           {"io:0800", 0x0100},      // the power-button status, written back
                           {"io:0804", 0x1401},      // sleep type 5
                           {"io:0804", 0x3401},      // sleep enable: off
                       }));
}

}  // namespace
