// The roads of the scenario layer on the board with the deliverable images: the S3 cycle, the
// option-ROM dispatcher's question, the OS-side steps `boardsim run` composes, the hibernation and
// the AHCI service call.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sim/board/ahci_road.h"
#include "sim/board/board.h"
#include "sim/board/hibernate_road.h"
#include "sim/board/oprom_dispatch.h"
#include "sim/board/os_steps.h"
#include "sim/board/s3_cycle.h"
#include "sim/board/s4_cycle.h"
#include "sim/report/report.h"
#include "sim/report/s3_timeline.h"
#include "tests/support/temp_dir.h"

namespace {

class Roads : public ::testing::Test {
 protected:
  void SetUp() override { board.PowerOn(std::nullopt); }
  sim::Board board{sim::DefaultBoardConfig(), DELIVERABLE_SIM_IMAGES};
};

TEST_F(Roads, S3CycleLosesTheGuidAtPowerOffAndTheReplayRestoresIt) {
  board.Boot();
  const sim::S3CycleResult cycle = sim::RunS3Cycle(board);
  ASSERT_TRUE(cycle.guidBeforeSleep.has_value());
  EXPECT_FALSE(cycle.guidAfterPowerLoss.has_value());
  EXPECT_EQ(cycle.guidAfterReplay, cycle.guidBeforeSleep);
  EXPECT_GT(cycle.scriptEntries, 0u);
  EXPECT_EQ(cycle.replay.entries_run, cycle.scriptEntries);
  EXPECT_TRUE(cycle.complete());
  ASSERT_EQ(cycle.softwareSmis.size(), 2u);
  EXPECT_EQ(cycle.softwareSmis[0].first, 0xB3);
  EXPECT_EQ(cycle.softwareSmis[1].first, 0xB4);
  EXPECT_EQ(board.bus().Phase(), "os");
  // The replay ran in its own phase, the resume SMIs in theirs.
  bool replayed = false;
  bool resumeSmi = false;
  for (const sim::Access& access : board.trace().All()) {
    replayed = replayed || access.phase == "s3-script";
    resumeSmi = resumeSmi || (access.phase == "smi" && access.target == "io:00B0" && access.value == 0xB4);
  }
  EXPECT_TRUE(replayed);
  EXPECT_TRUE(resumeSmi);
}

// The S3 cycle's verdict per held value: the values listed before sleep in their order, then those
// listed only after the resume; a side that does not list a value holds its part's unlisted text.
TEST(HeldComparison, PairsEachValueWithItsNamesakeAndTakesTheUnlistedTextForOneSideMissing) {
  struct Case {
    const char* name;
    std::vector<sim::HeldValue> before;
    std::vector<sim::HeldValue> after;
    // name, before, after, as before ("-": not listed)
    std::vector<std::array<std::string, 4>> expected;
  };
  const Case cases[] = {
      {"same names in the same order",
       {{"a", "1"}, {"b", "2"}},
       {{"a", "1"}, {"b", "3"}},
       {{"a", "1", "1", "yes"}, {"b", "2", "3", "no"}}},
      {"the same names in another order",
       {{"a", "1"}, {"b", "2"}},
       {{"b", "2"}, {"a", "1"}},
       {{"a", "1", "1", "yes"}, {"b", "2", "2", "yes"}}},
      {"one lost, one new",
       {{"a", "1"}, {"b", "none"}},
       {{"a", "1"}, {"c", "none"}},
       {{"a", "1", "1", "yes"}, {"b", "none", "-", "yes"}, {"c", "-", "none", "yes"}}},
      {"a value lost that was held, one new that was not",
       {{"a", "1"}},
       {{"c", "5"}},
       {{"a", "1", "-", "no"}, {"c", "-", "5", "no"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const sim::PartComparison compared =
        sim::CompareHeld(sim::HeldState{"part", c.before, "none"}, sim::HeldState{"part", c.after, "none"});
    ASSERT_EQ(compared.values.size(), c.expected.size());
    for (size_t i = 0; i < c.expected.size(); ++i) {
      const sim::HeldComparison& value = compared.values[i];
      EXPECT_EQ(value.name, c.expected[i][0]);
      EXPECT_EQ(value.before.value_or("-"), c.expected[i][1]);
      EXPECT_EQ(value.after.value_or("-"), c.expected[i][2]);
      EXPECT_EQ(value.asBefore ? "yes" : "no", c.expected[i][3]);
    }
  }
}

TEST_F(Roads, OptionRomQuestionIsAskedBetweenConnectAndReadyToBoot) {
  // Setup byte 40 is 1 on the default board: mass storage may run, after the notification.
  const sim::OpromAnswer answer = sim::BootAskingOpromPolicy(board, 0x01);
  ASSERT_TRUE(answer.policyInstalled);
  EXPECT_EQ(answer.status, EFI_SUCCESS);
  EXPECT_TRUE(answer.launchNotified);
  EXPECT_TRUE(board.firmware().Report().handedOff);
}

TEST(OsSteps, MalformedStepsAreRefusedNamingThem) {
  const struct {
    std::vector<std::string> steps;
    const char* message;
  } cases[] = {
      {{"smi"}, "step 'smi': expected smi:V"},
      {{"smi:0x100"}, "step 'smi:0x100': V must be a number from 0 to 0xFF"},
      {{"smi:0xA0", "sleep:s2"}, "step 'sleep:s2': the sleep states are s3, s4 and s5"},
      {{"io-write:0x10000:1"}, "step 'io-write:0x10000:1': PORT must be"},
      {{"io-write:0xCF9"}, "expected io-write:PORT:VALUE"},
      {{"mem-write:0x1000:12:0"}, "WIDTH must be 8, 16, 32 or 64 bits"},
      {{"mem-write:0x1000:8:0x100"}, "VALUE must be a number from 0 to 0xFF"},
      {{"mem-write:0xFFFFFFFE:32:0"}, "runs past 4 GiB"},
      {{"sleep:s5", "smi:0xA0"}, "step 'smi:0xA0': follows sleep:s5"},
      {{"reboot"}, "step 'reboot': unknown step"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      sim::ParseOsSteps(c.steps);
      ADD_FAILURE() << "accepted";
    } catch (const sim::OsStepError& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
  }
}

TEST(OsSteps, IoWriteWidthComesFromTheValueDigits) {
  // clang-format off
  const struct {
    const char* step;
    uint8_t bytes;
    uint64_t value;
  } cases[] = {
      {"io-write:0xCF9:0x06", 1, 0x06},     {"io-write:0xCF9:0x0006", 2, 0x06},
      {"io-write:0xCF9:0x00000006", 4, 0x06}, {"io-write:0xCF9:0x106", 2, 0x106},
      {"io-write:3321:6", 1, 6},            {"io-write:0x80:70000", 4, 70000},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    const sim::OsStep step = sim::ParseOsStep(c.step);
    EXPECT_EQ(step.kind, sim::OsStep::Kind::kIoWrite);
    EXPECT_EQ(step.bytes, c.bytes);
    EXPECT_EQ(step.value, c.value);
  }
}

TEST_F(Roads, StepsRunInOrderAndReportWhatTheyRaisedAndChanged) {
  board.Boot();
  std::vector<sim::OsStepOutcome> outcomes;
  for (const sim::OsStep& step : sim::ParseOsSteps({"smi:0x8A", "io-write:0x0C50:0x0012", "sleep:s3", "sleep:s5"})) {
    outcomes.push_back(sim::RunOsStep(board, step));
  }
  ASSERT_EQ(outcomes.size(), 4u);
  ASSERT_EQ(outcomes[0].smis.size(), 1u);
  EXPECT_EQ(outcomes[0].smis[0].name, "software 0x8A");
  EXPECT_EQ(outcomes[0].smis[0].handlers, 1u);  // FirewireGuidSmm's

  EXPECT_TRUE(outcomes[1].smis.empty());
  EXPECT_EQ(board.bus().IoRead(0x0C50, 2), 0x0012u);

  ASSERT_TRUE(outcomes[2].s3.has_value());
  EXPECT_TRUE(outcomes[2].s3->complete());
  ASSERT_EQ(outcomes[2].smis.size(), 3u);
  EXPECT_EQ(outcomes[2].smis[0].name, "sleep entry S3");
  // The replay's writes are the firmware's: the controller's load register among them.
  bool loadWord = false;
  for (const auto& write : outcomes[2].registers) loadWord = loadWord || write.target == "pci:01:00.0:058";
  EXPECT_TRUE(loadWord);
  EXPECT_FALSE(outcomes[2].end.has_value());

  EXPECT_EQ(outcomes[3].smis[0].name, "sleep entry S5");
  EXPECT_EQ(outcomes[3].end, sim::PlatformEnd{sim::PlatformEnd::Kind::kPoweredOffS5});
}

// A board that keeps no accesses from power-on (boardsim without --trace) still reports what each
// step's firmware wrote: the step records its own stretch and finds what a board that records
// everything finds.
TEST(OsStepsRecording, ABoardThatKeepsNoAccessesStillReportsEachStepsWrites) {
  const std::vector<sim::OsStep> steps = sim::ParseOsSteps({"smi:0x8A", "io-write:0x0C50:0x0012", "sleep:s3"});
  auto runSteps = [&](bool recordAccesses) {
    sim::BoardConfig config = sim::DefaultBoardConfig();
    config.recordAccesses = recordAccesses;
    sim::Board board{config, DELIVERABLE_SIM_IMAGES};
    board.PowerOn(std::nullopt);
    board.Boot();
    if (!recordAccesses) {
      EXPECT_EQ(board.trace().Size(), 0u);
    }
    std::vector<sim::OsStepOutcome> outcomes;
    for (const sim::OsStep& step : steps) {
      const size_t recordedBefore = board.trace().Size();
      outcomes.push_back(sim::RunOsStep(board, step));
      // The step's own recording ends with it; a board that records everything keeps every access.
      if (recordAccesses) {
        EXPECT_GT(board.trace().Size(), recordedBefore + outcomes.back().registers.size());
      } else {
        EXPECT_EQ(board.trace().Size(), 0u);
      }
    }
    return outcomes;
  };
  const std::vector<sim::OsStepOutcome> everything = runSteps(true);
  const std::vector<sim::OsStepOutcome> ownStretch = runSteps(false);
  ASSERT_EQ(ownStretch.size(), everything.size());
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(steps[i].text);
    EXPECT_TRUE(ownStretch[i].registersComplete);
    EXPECT_EQ(ownStretch[i].registers, everything[i].registers);
  }
  EXPECT_FALSE(everything[0].registers.empty());  // the SMI handler's writes
  EXPECT_TRUE(everything[1].registers.empty());   // the OS's own write is not the firmware's
  // The replay reaches configuration space through 0xCF8/0xCFC: the data access names the register,
  // the address port's write is left out.
  for (const sim::RegisterWrites& write : everything[2].registers) EXPECT_NE(write.target, "io:0CF8");
}

TEST_F(Roads, OsMemoryWriteLandsButOneIntoSmramIsDropped) {
  board.Boot();
  const uint64_t smram = board.smm().smram().base();
  const uint32_t before = static_cast<uint32_t>(board.bus().MemRead(smram, 4));
  const sim::OsStepOutcome blocked =
      sim::RunOsStep(board, sim::ParseOsStep("mem-write:" + std::to_string(smram) + ":32:0xDEADBEEF"));
  EXPECT_TRUE(blocked.droppedAtSmram);
  EXPECT_EQ(board.bus().MemRead(smram, 4), before);
  // A write that starts below SMRAM and runs into it is dropped as well.
  EXPECT_TRUE(
      sim::RunOsStep(board, sim::ParseOsStep("mem-write:" + std::to_string(smram - 2) + ":32:0")).droppedAtSmram);

  const sim::OsStepOutcome landed = sim::RunOsStep(board, sim::ParseOsStep("mem-write:0xFED80E1C:8:0x40"));
  EXPECT_FALSE(landed.droppedAtSmram);
  EXPECT_EQ(board.bus().MemRead(0xFED80E1C, 1), 0x40u);
}

// Native SMI handlers on a booted board, doing what the chipset driver's handlers do with the
// reset port and PM1 control.
sim::Board* gBoard = nullptr;
void ResetThroughThePort(const sim::SmiHandlerRecord&) {
  sim::Bus& bus = gBoard->bus();
  bus.IoWrite(0xCF9, 1, bus.IoRead(0xCF9, 1) | 0x04);
}
void EnterSoftOff(const sim::SmiHandlerRecord&) {
  sim::Bus& bus = gBoard->bus();
  bus.IoWrite(0x0804, 2, 5 << 10);
  bus.IoWrite(0x0804, 2, 5 << 10 | 0x2000);
}
void ReturnAtOnce(const sim::SmiHandlerRecord&) {}

TEST(PlatformEvents, EachReachesItsDispatcherFromItsModelAndResetsEndTheRun) {
  const struct {
    const char* step;
    std::optional<sim::SmiContext> handler;
    void (*enter)(const sim::SmiHandlerRecord&);
    std::vector<std::string> smis;
    std::string end;
  } cases[] = {
      {"io-write:0xCF9:0x06", std::nullopt, nullptr, {}, "reset (0xCF9 0x06)"},
      {"io-write:0x64:0xFE", std::nullopt, nullptr, {}, "reset (0x64 0xFE)"},
      {"io-write:0xCF9:0x0E",
       ChipsetIoTrapDispatchContext{0xCF9, 1, 0},
       ResetThroughThePort,
       {"I/O trap 0x0CF9"},
       "reset (0xCF9 0x06)"},
      {"power-button", ChipsetPowerButtonDispatchContext{0}, EnterSoftOff, {"power button"}, "powered off (S5)"},
      {"smi-source",
       ChipsetSmiSourceDispatchContext{0x84, 0x8000, 0x80},
       ReturnAtOnce,
       {"SMI source 0x84 mask 0x8000"},
       "handed off"},
      {"io-write:0x0804:0x3400", std::nullopt, nullptr, {"sleep entry S5"}, "powered off (S5)"},
      {"io-write:0xB0:0xA0", std::nullopt, nullptr, {"software 0xA0"}, "handed off"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    sim::Board board(sim::DefaultBoardConfig(), DELIVERABLE_SIM_IMAGES);
    gBoard = &board;
    board.PowerOn(std::nullopt);
    board.Boot();
    // The models with the native handlers above only: ChipsetSmm's own handlers (its reset-port
    // trap, its power button) are the road tests' of tests/chipset_smm.
    board.smm().registry().RemoveOwner("ChipsetSmm (SMM)");
    board.bus().IoWrite(0xCF9, 1, 0x02);  // hard reset selected, as firmware leaves it
    if (c.handler) board.smm().registry().Add({"Native", *c.handler, nullptr, nullptr, c.enter, true});
    const sim::OsStepOutcome outcome = sim::RunOsStep(board, sim::ParseOsStep(c.step));
    std::vector<std::string> smis;
    for (const sim::RaisedSmi& smi : outcome.smis) smis.push_back(smi.name);
    EXPECT_EQ(smis, c.smis);
    EXPECT_EQ(outcome.end ? sim::PlatformEndText(*outcome.end) : "handed off", c.end);
    const sim::BoardReport report = board.Report();
    EXPECT_EQ(report.runEnd, c.end);
    EXPECT_FALSE(report.watchdog.has_value());
    EXPECT_EQ(sim::ReportToJson(report)["run_end"], c.end);
  }
}

// A reset or power-off before the resume SMIs ends the cycle where it comes: what ran is kept and
// judged, what never ran is not counted against the resume.
TEST(S3CycleCutShort, EndsWhereTheResetComesAndCountsOnlyWhatRan) {
  constexpr uint64_t kSleepControl = 0xFED803D6;  // bit 6 with no alarm armed: soft off
  const uint64_t neverTrue = 0xFF;
  const struct {
    const char* name;
    bool resetAtSleepEntry;  // a sleep-entry handler resets; otherwise a replay entry powers off
    bool pollBeforeTheEnd;   // a replay poll that times out before the power-off entry
    std::string end;
    std::string phase;
    bool atEntry;  // the end is named by the replay entry that ran (the last one)
    bool complete;
  } cases[] = {
      {"reset at sleep entry", true, false, "reset (0xCF9 0x04)", "handler of Native", false, true},
      {"power-off in the replay", false, false, "powered off (S5)", "boot-script replay", true, true},
      {"power-off after a poll timed out", false, true, "powered off (S5)", "boot-script replay", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Board board(sim::DefaultBoardConfig(), DELIVERABLE_SIM_IMAGES);
    gBoard = &board;
    board.PowerOn(std::nullopt);
    board.Boot();
    sim::BootScriptRecorder& script = board.firmware().bootScript();
    if (c.resetAtSleepEntry) {
      // Alone, so the end is not in the step a handler before it noted last.
      board.smm().registry().RemoveOwner("ChipsetSmm (SMM)");
      board.smm().registry().Add(
          {"Native", ChipsetSxDispatchContext{SxS3, 0, 0}, nullptr, nullptr, ResetThroughThePort, true});
    } else {
      if (c.pollBeforeTheEnd) {
        const uint64_t mask = 0xFF;
        script.RecordPoll(sim::BootScriptEntry::Kind::MemPoll, 0, 0, 0, kSleepControl - 1, &mask, &neverTrue, "Test");
      }
      const uint8_t softOff = 0x40;
      script.RecordWrite(sim::BootScriptEntry::Kind::MemWrite, 0, 0, 0, kSleepControl, 1, &softOff, "Test");
    }
    const size_t entries = script.entries().size();

    const sim::S3CycleResult cycle = sim::RunS3Cycle(board);
    ASSERT_TRUE(cycle.end.has_value());
    EXPECT_EQ(sim::PlatformEndText(*cycle.end), c.end);
    EXPECT_EQ(board.Report().runEnd, c.end);
    EXPECT_FALSE(cycle.replayed);
    EXPECT_TRUE(cycle.softwareSmis.empty());
    EXPECT_TRUE(cycle.held.empty());
    EXPECT_EQ(cycle.complete(), c.complete);
    EXPECT_EQ(cycle.replay.timeouts.size(), c.pollBeforeTheEnd ? 1u : 0u);
    if (!c.resetAtSleepEntry) {
      EXPECT_EQ(cycle.replay.entries_run, entries - 1);  // all but the one that ended it
    }

    nlohmann::json section;
    const std::vector<sim::TimelinePhase> phases = sim::BuildTimeline(cycle);
    sim::AddTimelineJson(phases, cycle, section);
    EXPECT_EQ(phases.back().name, c.phase);
    EXPECT_EQ(section["ended"]["by"], c.end);
    EXPECT_EQ(section["ended"]["phase"], c.phase);
    EXPECT_EQ(section["ended"]["step"],
              c.atEntry ? nlohmann::json("entry " + std::to_string(entries - 1)) : nlohmann::json());
    const std::string text = sim::TimelineText(phases, cycle, 0);
    EXPECT_NE(text.find("ENDED by " + c.end + " in " + c.phase), std::string::npos) << text;
    EXPECT_NE(text.find("Components: not checked"), std::string::npos) << text;
  }
}

TEST_F(Roads, AfterTheRunEndedTheBoardRunsNothingMore) {
  board.Boot();
  ASSERT_TRUE(sim::RunOsStep(board, sim::ParseOsStep("io-write:0x64:0xFE")).end.has_value());
  EXPECT_THROW(board.RaiseSoftwareSmi({.value = 0x8A}), sim::PlatformEnded);
}

TEST(OsStepsS4, SleepS4PowersOffAndTheNextBootRunsInS4ResumeMode) {
  test_support::TempDir dir;
  auto board = std::make_unique<sim::Board>(sim::DefaultBoardConfig(), DELIVERABLE_SIM_IMAGES);
  board->PowerOn(std::nullopt);
  board->Boot();
  const sim::OsStepOutcome outcome = sim::RunOsStep(*board, sim::ParseOsStep("sleep:s4"), [&]() -> sim::Board& {
    board = sim::PowerOffAfterS4(std::move(board), DELIVERABLE_SIM_IMAGES, dir.path() / "state.json");
    return *board;
  });
  EXPECT_TRUE(outcome.bootedFromS4);
  ASSERT_EQ(outcome.smis.size(), 1u);
  EXPECT_EQ(outcome.smis[0].name, "sleep entry S4");
  EXPECT_EQ(outcome.smis[0].handlers, 2u);  // ChipsetSmm's and SleepFlagSmm's
  EXPECT_EQ(board->config().bootMode, static_cast<uint32_t>(BOOT_ON_S4_RESUME));
  EXPECT_TRUE(board->firmware().Report().handedOff);
  EXPECT_EQ(board->bus().Phase(), "os");
  // The next board takes further steps.
  EXPECT_EQ(sim::RunOsStep(*board, sim::ParseOsStep("smi:0x8A")).smis[0].handlers, 1u);
}

}  // namespace

TEST(Hibernation, OsStoresInTheSharedAreaAndTheFlagLastsUntilTheResumeBootsReadyToBoot) {
  test_support::TempDir dir;
  auto board = std::make_unique<sim::Board>(sim::DefaultBoardConfig(), DELIVERABLE_SIM_IMAGES);
  board->PowerOn(std::nullopt);
  const sim::Hibernation h = sim::RunHibernation(*board, 0x07DC, 4, [&]() -> sim::Board& {
    board = sim::PowerOffAfterS4(std::move(board), DELIVERABLE_SIM_IMAGES, dir.path() / "state.json");
    return *board;
  });
  ASSERT_TRUE(h.areaAddress.has_value());
  ASSERT_TRUE(h.region.has_value());
  EXPECT_EQ(h.region->offset, *h.areaAddress);
  EXPECT_TRUE(h.stored);
  EXPECT_EQ(h.areaAfterStore, (std::vector<uint8_t>{0xDC, 0x07, 0x04}));  // OsYear little-endian, then the state
  EXPECT_EQ(h.s4Handlers, 2u);
  EXPECT_NE(h.flagBeforeEntry, sim::kHibernateFlagSet);
  EXPECT_EQ(h.flagAfterEntry, sim::kHibernateFlagSet);
  EXPECT_EQ(h.flagAtResumeBoot, sim::kHibernateFlagSet);  // CMOS lasts through the power-off
  EXPECT_NE(h.flagAfterReadyToBoot, sim::kHibernateFlagSet);
  ASSERT_TRUE(h.selectorInstalled);
  EXPECT_EQ(board->config().bootMode, static_cast<uint32_t>(BOOT_ON_S4_RESUME));
  EXPECT_TRUE(board->firmware().Report().handedOff);
}

namespace {

// One AHCI road on a fresh board whose disk images live in `folder`.
sim::AhciRoadResult CallAhci(const std::filesystem::path& folder, const sim::AhciRequest& request) {
  sim::BoardConfig config = sim::DefaultBoardConfig();
  config.sata.imageFolder = folder;
  sim::Board board(std::move(config), DELIVERABLE_SIM_IMAGES);
  board.PowerOn(std::nullopt);
  sim::AhciRoadResult result;
  sim::BootAndCallAhciService(board, request, result);
  return result;
}

TEST(AhciRoad, ASectorWrittenInOneRunReadsBackInTheNextAndTheOwnerGetsItsPortBack) {
  test_support::TempDir dir;
  sim::AhciRequest write{sim::AhciRequest::Operation::Write, 0, kAhciDirectPort, 8, 1, {}};
  for (int i = 0; i < 512; ++i) write.data.push_back(static_cast<uint8_t>(i * 7));
  const sim::AhciRoadResult written = CallAhci(dir.path(), write);
  ASSERT_TRUE(written.serviceFound);
  ASSERT_TRUE(written.call.has_value());
  EXPECT_EQ(written.call->status, EFI_SUCCESS);
  EXPECT_EQ(written.ownerBefore, written.ownerAfter);

  const sim::AhciRoadResult read =
      CallAhci(dir.path(), {sim::AhciRequest::Operation::Read, 0, kAhciDirectPort, 8, 1, {}});
  ASSERT_TRUE(read.call.has_value());
  EXPECT_EQ(read.call->status, EFI_SUCCESS);
  EXPECT_EQ(read.call->data, write.data);
  EXPECT_EQ(read.ownerBefore, read.ownerAfter);
}

TEST(AhciRoad, AWriteToTheAtapiDeviceIsRefusedBeforeAnyCall) {
  test_support::TempDir dir;
  sim::AhciRoadResult result;
  sim::BoardConfig config = sim::DefaultBoardConfig();
  config.sata.imageFolder = dir.path();
  sim::Board board(std::move(config), DELIVERABLE_SIM_IMAGES);
  board.PowerOn(std::nullopt);
  sim::AhciRequest write{sim::AhciRequest::Operation::Write, 1, kAhciDirectPort, 0, 1, std::vector<uint8_t>(512)};
  EXPECT_THROW(sim::BootAndCallAhciService(board, write, result), sim::AhciRequestRefused);
  EXPECT_TRUE(result.serviceFound);
  EXPECT_FALSE(result.ownerBefore.has_value());
  EXPECT_FALSE(result.call.has_value());
}

}  // namespace
