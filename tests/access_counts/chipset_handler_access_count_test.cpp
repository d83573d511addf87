// The chipset driver's SMI handlers on the board, counted in the trace: each handler (or the
// step of it that the count is about) makes exactly the accesses its defining steps imply, so it
// touches no register its definition does not list. Each handler names itself in the trace when
// it begins (and its steps as they begin); a handler's accesses run from its note to the next
// note or the end of the SMI. Counts are of every bus access, index-port writes included: an
// index/data access is two, a power-management access of n bytes 2n, a modify a read and a write.
#include <gtest/gtest.h>

#include <numeric>

#include "sim/board/board.h"
#include "sim/board/os_steps.h"
#include "sim/board/platform_events.h"
#include "sim/board/s3_cycle.h"

namespace {

// One step of a handler's definition and the bus accesses it costs.
struct Step {
  const char* what;
  size_t accesses;
};

std::string Listing(const std::vector<sim::Access>& accesses) {
  std::string text;
  for (const sim::Access& access : accesses) text += "\n  " + sim::Describe(access);
  return text;
}

size_t Total(const std::vector<Step>& steps) {
  return std::accumulate(steps.begin(), steps.end(), size_t{0},
                         [](size_t sum, const Step& step) { return sum + step.accesses; });
}

// Index/data pairs: the index write and the data access.
constexpr size_t kIndexed = 2;
// A power-management register read or written 8 bits at a time: an index/data pair per byte.
constexpr size_t PmBytes(size_t bytes) {
  return kIndexed * bytes;
}

class ChipsetHandlerAccessCount : public ::testing::Test {
 protected:
  void SetUp() override {
    config_.dispatchOrder = {"ChipsetSmm"};
    board_ = std::make_unique<sim::Board>(config_, DRIVER_IMAGES);
    board_->PowerOn(std::nullopt);
    board_->Boot();
  }

  // The accesses from the note `text` (the last one made with it) to the next note or the end of
  // the SMI it was made in.
  std::vector<sim::Access> AccessesAfterNote(const std::string& text) const {
    const std::vector<sim::Note>& notes = board_->trace().Notes();
    auto note = std::find_if(notes.rbegin(), notes.rend(), [&](const sim::Note& n) { return n.text == text; });
    EXPECT_NE(note, notes.rend()) << "no note " << text;
    if (note == notes.rend()) return {};
    const uint64_t end = note.base() == notes.end() ? UINT64_MAX : note.base()->seq;
    std::vector<sim::Access> accesses;
    for (const sim::Access& access : board_->trace().All()) {
      if (access.seq < note->seq) continue;
      if (access.seq >= end || access.phase != "smi") break;
      accesses.push_back(access);
    }
    return accesses;
  }

  sim::BoardConfig config_ = sim::DefaultBoardConfig();
  std::unique_ptr<sim::Board> board_;
};

TEST_F(ChipsetHandlerAccessCount, RoutingSaveAndRestoreAre256IndexDataPairs) {
  const std::vector<Step> routing(256, Step{"index to 0xC00, byte at 0xC01", kIndexed});
  sim::RunS3Cycle(*board_);  // sleep entry saves, software SMI 0xB3 restores
  const std::vector<sim::Access> save = AccessesAfterNote("interrupt-routing save");
  const std::vector<sim::Access> restore = AccessesAfterNote("interrupt-routing restore");
  ASSERT_EQ(save.size(), Total(routing)) << Listing(save);
  ASSERT_EQ(restore.size(), Total(routing)) << Listing(restore);
  for (size_t i = 0; i < 256; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(save[2 * i].target, "io:0C00");
    EXPECT_EQ(save[2 * i].value, i);
    EXPECT_EQ(save[2 * i + 1].op, 'r');
    EXPECT_EQ(restore[2 * i].value, i);
    EXPECT_EQ(restore[2 * i + 1].op, 'w');
    EXPECT_EQ(restore[2 * i + 1].value, save[2 * i + 1].value) << "the byte saved goes back";
  }
}

TEST_F(ChipsetHandlerAccessCount, AcpiEnableAndDisableMakeOnlyTheirSteps) {
  const struct {
    uint8_t smi;
    const char* handler;
    std::vector<Step> steps;
  } cases[] = {
      {0xA0,
       "AcpiEnableHandler",
       {{"PM1 base: power-management 0x60, 16 bits", PmBytes(2)},
        {"routing index 9: index, read, write", kIndexed + 1},
        {"MemModify 0xFED802AC", 2},
        {"IoModify PM1 base + 0x24", 2},
        {"IoModify PM1 base + 0x20", 2},
        {"routing index 0x10 := 0x09", kIndexed},
        {"routing index 0x90 := 0x09", kIndexed},
        {"IoModify PM1 base + 4, SCI enable", 2}}},
      {0xA1,
       "AcpiDisableHandler",
       {{"PM1 base: power-management 0x60, 16 bits", PmBytes(2)}, {"IoModify PM1 base + 4, SCI enable cleared", 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.handler);
    board_->RaiseSoftwareSmi({.value = c.smi});
    const std::vector<sim::Access> seen = AccessesAfterNote(c.handler);
    EXPECT_EQ(seen.size(), Total(c.steps)) << Listing(seen);
  }
}

// The SMI source clears its status bit (one pass: the bit clears at the first write of 1); the
// reset port's handler starts the reset the OS asked for.
TEST_F(ChipsetHandlerAccessCount, ResetPortAndSmiSourceMakeOnlyTheirSteps) {
  sim::AssertSmiSource(*board_);
  const std::vector<Step> smiSource = {
      {"IsChipsetRevision11: 00:14.0 register 8 through 0xCF8/0xCFC", kIndexed},
      {"0xFF to port 0xB00", 1},
      {"port 0xB04 read and written back", 2},
      {"0xFED80285 read with bit 7 set, written, read clear", 3},
      {"0xFF to port 0xB00", 1},
  };
  const std::vector<sim::Access> sourceSeen = AccessesAfterNote("SmiSourceHandler");
  EXPECT_EQ(sourceSeen.size(), Total(smiSource)) << Listing(sourceSeen);

  sim::RunOsStep(*board_, sim::ParseOsStep("io-write:0xCF9:0x06"));
  const std::vector<sim::Access> resetSeen = AccessesAfterNote("ResetPortHandler");
  // Stall(5) reads the timer once to start and once a pass until 5 us have passed: the passes
  // are the timer's, so they are taken from the trace.
  const std::string timer = "io:" + sim::HexDigits(config_.chipset.pm_timer_port, 4);
  const size_t timerReads = std::count_if(resetSeen.begin(), resetSeen.end(),
                                          [&](const sim::Access& access) { return access.target == timer; });
  ASSERT_GE(timerReads, 2u) << Listing(resetSeen);
  const std::vector<Step> resetPort = {
      {"post code 0x99", 1},
      {"PmWrite 0xF3 := 0x87", PmBytes(1)},
      {"Stall(5): the timer port at 0xFED80364, then the timer's reads", 1 + timerReads},
      {"PmWrite 0xF3 := 0x00", PmBytes(1)},
      {"PmModify 0xD2", 2 * PmBytes(1)},
      {"port 0xCF9 read, written with bit 2", 2},
  };
  EXPECT_EQ(resetSeen.size(), Total(resetPort)) << Listing(resetSeen);
}

// The power button's handler ends in the platform's power-off.
TEST_F(ChipsetHandlerAccessCount, PowerButtonMakesOnlyItsSteps) {
  EXPECT_THROW(sim::PressPowerButton(*board_), sim::PlatformEnded);
  const std::vector<sim::Access> seen = AccessesAfterNote("PowerButtonHandler");
  ASSERT_GE(seen.size(), 17u) << Listing(seen);
  // Step 4's modify of 0xFED80E41 runs only when 0xFED80E1C reads with bit 6 set.
  const bool bit6 = seen[16].target == "mem:FED80E1C" && (seen[16].value & 0x40) != 0;
  const std::vector<Step> steps = {
      {"PmModify 0xBE", 2 * PmBytes(1)},
      {"PmModify 0x0B", 2 * PmBytes(1)},
      {"AcpiMmioBase: power-management 0x26, 16 bits", PmBytes(2)},
      {"PM1 base: power-management 0x60, 16 bits", PmBytes(2)},
      {"0xFED80E1C read", 1},
      {"MemModify 0xFED80E41 when bit 6 is set", bit6 ? 2u : 0u},
      {"MemModify AcpiMmioBase + 0x2B0", 2},
      {"IoModify PM1 status", 2},
      {"PM1 control read, written with the sleep type, then with SLP_EN", 3},
  };
  EXPECT_EQ(seen.size(), Total(steps)) << Listing(seen);
}

}  // namespace
