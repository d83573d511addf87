// The S3 section's view of the resume, from a scripted cycle: native handlers stand in for the
// chipset driver's and name their phases and steps through the access layer, with a known number
// of accesses in each; the timeline, the waits that ran out and the comparison of what the
// components held before sleep and after the resume are read back from the cycle. Then the
// timeline as SVG.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "foundation/host_bus.h"
#include "foundation/hw_access.h"
#include "sim/board/board.h"
#include "sim/board/s3_cycle.h"
#include "sim/report/s3_timeline.h"
#include "sim/report/s3_timeline_svg.h"

namespace {

constexpr UINT32 kHpetBase = 0xFED80350;  // a resume register the board's check compares
constexpr UINT32 kHpetValue = 0xFED00000;
bool gRestoreHpet = true;

// What only the real resume restores, and the stand-in handlers do not: the SATA controller's
// identity and implemented ports, back at what S3 leaves (the subsystem ID is 0 either way).
const std::vector<std::string> kSataNotRestored = {
    "SATA 00:11.0: device ID holds 0x7800, before sleep 0x7801",
    "SATA 00:11.0: class code and revision holds 0x01018F40, before sleep 0x01060140",
    "SATA 00:11.0: PI holds 0x000000FF, before sleep 0x0000000F",
    "SATA 00:11.0: CAP.NP holds 0x07, before sleep 0x03",
};

// The differences of the parts the stand-in handlers are about; the others (the interrupt routing,
// the codecs, the hardware monitor...) only the real resume programs again.
std::vector<std::string> StandInDifferences(const sim::S3CycleResult& cycle) {
  std::vector<std::string> differences;
  for (const std::string& line : cycle.heldDifferences()) {
    if (line.starts_with("SATA 00:11.0: ") || line.starts_with("chipset resume registers: HPET")) {
      differences.push_back(line);
    }
  }
  return differences;
}

void Accesses(int count) {
  for (int i = 0; i < count; ++i) IoOut8(0x80, static_cast<UINT8>(i));
}

void EFIAPI SleepHandler(EFI_HANDLE, EFI_SMM_SX_DISPATCH_CONTEXT*) {
  NotePhase("S3EntryHandler");
  NoteStep("interrupt-routing save");
  Accesses(3);
}

void EFIAPI ResumeB3(EFI_HANDLE, EFI_SMM_SW_DISPATCH_CONTEXT*) {
  NotePhase("ResumeRestoreHandler");
  NoteStep("interrupt-routing restore");
  Accesses(2);
  NotePhase("ResumeEarlyPhase");
  Accesses(1);  // before the first step: the phase's own
  NoteStep("early chipset setup");
  Accesses(4);
  NoteStep("USB controller enables");
  Accesses(1);
  NoteWaitExpired("USB controller ready", 0xFED803EF);
}

void EFIAPI ResumeB4(EFI_HANDLE, EFI_SMM_SW_DISPATCH_CONTEXT*) {
  NotePhase("ResumeCompleteHandler");
  NotePhase("ResumeMidPhase");
  NoteStep("HPET base");
  if (gRestoreHpet) {
    const UINT32 value = kHpetValue;
    MemWrite(kHpetBase, kWidth32, &value);
  }
  NotePhase("ResumeLatePhase");
  NoteStep("reset request");
}

class S3Timeline : public ::testing::Test {
 protected:
  void SetUp() override {
    board.PowerOn(std::nullopt);
    board.Boot();
    gHostBus = board.bus().Host();
    gRestoreHpet = true;
    EFI_SMM_SX_DISPATCH_CONTEXT sleep = {SxS3, SxEntry};
    EFI_HANDLE handle = nullptr;
    ASSERT_EQ(board.smm().sxDispatch()->Register(board.smm().sxDispatch(), SleepHandler, &sleep, &handle), EFI_SUCCESS);
    for (auto [value, handler] : {std::pair<UINTN, EFI_SMM_SW_DISPATCH>{0xB3, ResumeB3}, {0xB4, ResumeB4}}) {
      EFI_SMM_SW_DISPATCH_CONTEXT context = {value};
      ASSERT_EQ(board.smm().swDispatch()->Register(board.smm().swDispatch(), handler, &context, &handle), EFI_SUCCESS);
    }
    board.bus().MemWrite(kHpetBase, 4, kHpetValue);  // what the HPET base holds before sleep
  }
  void TearDown() override { gHostBus = nullptr; }

  // The accesses an SMI makes before its handlers run: the write to the command port; the OS's
  // read and write of PM1 control for the sleep request.
  static constexpr uint64_t kSmiCommandWrite = 1;
  static constexpr uint64_t kSleepRequest = 2;

  // Nothing behind the general-purpose ports: only the real resume trains their links again.
  static sim::BoardConfig WithoutPortLinks() {
    sim::BoardConfig config = sim::DefaultBoardConfig();
    config.gppPorts = {};
    return config;
  }

  sim::Board board{WithoutPortLinks(), COUNTER_IMAGES};
};

struct StepRow {
  std::string name;
  uint64_t accesses;
  uint64_t ns;
};
constexpr uint64_t kIo = sim::Bus::kIoCostNs;
constexpr uint64_t kMmio = sim::Bus::kDeviceMemoryCostNs;
struct PhaseRow {
  std::string name;
  std::string in;
  std::string inHandler;  // "" outside any; "*" the handler itself
  uint64_t accesses;
  std::vector<StepRow> steps;
};

TEST_F(S3Timeline, PhasesAndStepsInOrderWithTheAccessesTheirRowsMake) {
  const sim::S3CycleResult cycle = sim::RunS3Cycle(board);
  const std::vector<sim::TimelinePhase> phases = sim::BuildTimeline(cycle);
  const std::vector<PhaseRow> expected = {
      {"sleep-entry SMI S3", "sleep-entry SMI S3", "", kSleepRequest, {}},
      {"S3EntryHandler", "sleep-entry SMI S3", "*", 3, {{"interrupt-routing save", 3, 3 * kIo}}},
      {"boot-script replay", "boot-script replay", "", 0, {}},
      {"software SMI 0xB3", "software SMI 0xB3", "", kSmiCommandWrite, {}},
      // A handler spans the phases within it.
      {"ResumeRestoreHandler", "software SMI 0xB3", "*", 2 + 6, {{"interrupt-routing restore", 2, 2 * kIo}}},
      {"ResumeEarlyPhase",
       "software SMI 0xB3",
       "ResumeRestoreHandler",
       6,
       {{"early chipset setup", 4, 4 * kIo}, {"USB controller enables", 1, kIo}}},
      {"software SMI 0xB4", "software SMI 0xB4", "", kSmiCommandWrite, {}},
      {"ResumeCompleteHandler", "software SMI 0xB4", "*", 1, {}},
      {"ResumeMidPhase", "software SMI 0xB4", "ResumeCompleteHandler", 1, {{"HPET base", 1, kMmio}}},
      {"ResumeLatePhase", "software SMI 0xB4", "ResumeCompleteHandler", 0, {{"reset request", 0, 0}}},
  };
  ASSERT_EQ(phases.size(), expected.size());
  uint64_t previousEnd = phases.front().startNs;
  for (size_t i = 0; i < expected.size(); ++i) {
    const sim::TimelinePhase& phase = phases[i];
    SCOPED_TRACE(phase.name);
    EXPECT_EQ(phase.name, expected[i].name);
    EXPECT_EQ(phase.stretch, expected[i].in);
    EXPECT_EQ(phase.handler, expected[i].inHandler == "*");
    EXPECT_EQ(phase.inHandler, expected[i].inHandler == "*" ? "" : expected[i].inHandler);
    EXPECT_EQ(phase.accesses, expected[i].accesses);
    EXPECT_GE(phase.startNs, previousEnd);  // phases follow one another; a handler holds those within it
    if (!phase.handler) previousEnd = phase.startNs + phase.ns;
    ASSERT_EQ(phase.steps.size(), expected[i].steps.size());
    for (size_t s = 0; s < phase.steps.size(); ++s) {
      EXPECT_EQ(phase.steps[s].name, expected[i].steps[s].name);
      EXPECT_EQ(phase.steps[s].accesses, expected[i].steps[s].accesses);
      EXPECT_EQ(phase.steps[s].ns, expected[i].steps[s].ns) << phase.steps[s].name;
    }
  }
  EXPECT_EQ(phases[5].ns, 6 * kIo);  // its own access and its steps'
  EXPECT_EQ(phases[3].handlers, 1u);
  EXPECT_FALSE(phases[4].handlers.has_value());  // the count belongs to the SMI's first phase

  // The wait that ran out: in the step it ran in, with its register.
  ASSERT_EQ(phases[5].waits.size(), 1u);
  EXPECT_EQ(phases[5].waits[0].step, "USB controller enables");
  EXPECT_EQ(phases[5].waits[0].what, "USB controller ready");
  EXPECT_EQ(phases[5].waits[0].reg, 0xFED803EFu);
  EXPECT_EQ(phases[5].waits[0].startNs, phases[5].steps[1].startNs);
  const std::string text = sim::TimelineText(phases, cycle, 2);
  EXPECT_NE(text.find("WAIT EXPIRED in ResumeEarlyPhase / USB controller enables: USB controller ready, "
                      "register 0xFED803EF"),
            std::string::npos)
      << text;
  // Each handler under its SMI, which names it; each phase within a handler under it.
  EXPECT_NE(text.find("    software SMI 0xB4 (1 handler: ResumeCompleteHandler): "), std::string::npos) << text;
  EXPECT_NE(text.find("\n      ResumeCompleteHandler: "), std::string::npos) << text;
  EXPECT_NE(text.find("\n        ResumeMidPhase: "), std::string::npos) << text;
  EXPECT_NE(text.find("\n          HPET base: "), std::string::npos) << text;

  // The HPET base the stand-in restored holds again; the SATA identity it does not is named, and
  // shown beside what held.
  EXPECT_EQ(StandInDifferences(cycle), kSataNotRestored) << text;
  EXPECT_FALSE(cycle.complete());
  for (const char* line :
       {"    SATA 00:11.0: 5 values, 4 NOT AS BEFORE SLEEP\n",
        "      device ID: 0x7801 -> 0x7800  NOT AS BEFORE SLEEP\n", "      subsystem ID: 0x00000000 -> 0x00000000\n",
        "      HPET base 0xFED80350: 0xFED00000 -> 0xFED00000\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  }
}

// A value a part lists only after the resume is said in words, with what the part held before
// sleep where it listed nothing; a value listed on both sides is shown as a change.
TEST(S3TimelineText, AValueListedOnlyAfterTheResumeIsSaidInWords) {
  sim::S3CycleResult cycle;
  cycle.held.push_back({"interrupt routing",
                        {{"index 0x92", "0x0B", "0x0B", true}, {"index 0x93", std::nullopt, "0x10", true}},
                        "its power-on value"});
  const std::string text = sim::TimelineText({}, cycle, 0);
  EXPECT_NE(text.find("    index 0x92: 0x0B -> 0x0B\n"), std::string::npos) << text;
  EXPECT_NE(text.find("    index 0x93: 0x10, present only after the resume (before sleep: its power-on value)\n"),
            std::string::npos)
      << text;
}

TEST_F(S3Timeline, AValueNotHeldAgainAfterTheResumeIsNamedAndTheResumeIsIncomplete) {
  gRestoreHpet = false;
  const sim::S3CycleResult cycle = sim::RunS3Cycle(board);
  const sim::PartComparison* registers = nullptr;
  for (const sim::PartComparison& part : cycle.held) {
    if (part.part == "chipset resume registers") registers = &part;
  }
  ASSERT_NE(registers, nullptr);
  const sim::HeldComparison* hpet = nullptr;
  for (const sim::HeldComparison& value : registers->values) {
    if (value.name == "HPET base 0xFED80350") hpet = &value;
  }
  ASSERT_NE(hpet, nullptr);
  EXPECT_EQ(hpet->before, "0xFED00000");
  EXPECT_EQ(hpet->after, "0x00000000");  // back at its power-on value
  EXPECT_FALSE(hpet->asBefore);
  std::vector<std::string> expected = kSataNotRestored;
  expected.push_back("chipset resume registers: HPET base 0xFED80350 holds 0x00000000, before sleep 0xFED00000");
  EXPECT_EQ(StandInDifferences(cycle), expected);
  EXPECT_FALSE(cycle.complete());

  nlohmann::json section;
  sim::AddTimelineJson(sim::BuildTimeline(cycle), cycle, section);
  bool shown = false;
  for (const nlohmann::json& part : section["components"]) {
    for (const nlohmann::json& value : part["values"]) {
      if (value["name"] == "HPET base 0xFED80350") {
        shown = true;
        EXPECT_EQ(value["before_sleep"], "0xFED00000");
        EXPECT_EQ(value["as_before_sleep"], false);
      }
    }
  }
  EXPECT_TRUE(shown) << section.dump(2);
}

// Well-formed enough for any XML reader: every element closed in order, attribute values quoted,
// no bare '<' or '&' in text. Returns the first problem, or "".
std::string XmlProblem(const std::string& xml) {
  std::vector<std::string> open;
  size_t at = xml.find("?>");
  if (xml.rfind("<?xml", 0) != 0 || at == std::string::npos) return "no XML declaration";
  for (at += 2; at < xml.size();) {
    if (xml[at] == '&') {
      const size_t end = xml.find(';', at);
      const std::string entity = xml.substr(at, end == std::string::npos ? 0 : end - at + 1);
      if (entity != "&amp;" && entity != "&lt;" && entity != "&gt;" && entity != "&quot;" && entity != "&apos;") {
        return "bare & at " + std::to_string(at);
      }
      at = end + 1;
      continue;
    }
    if (xml[at] != '<') {
      ++at;
      continue;
    }
    const size_t end = xml.find('>', at);
    if (end == std::string::npos) return "unclosed tag at " + std::to_string(at);
    std::string tag = xml.substr(at + 1, end - at - 1);
    at = end + 1;
    if (tag.find('<') != std::string::npos) return "'<' inside tag " + tag;
    if (std::count(tag.begin(), tag.end(), '"') % 2 != 0) return "unbalanced quotes in " + tag;
    if (tag[0] == '/') {
      if (open.empty() || open.back() != tag.substr(1)) return "mismatched </" + tag.substr(1) + ">";
      open.pop_back();
      continue;
    }
    const std::string name = tag.substr(0, tag.find_first_of(" /"));
    if (tag.back() != '/') open.push_back(name);
  }
  return open.empty() ? "" : "unclosed <" + open.back() + ">";
}

TEST_F(S3Timeline, SvgIsWellFormedWithEveryNameEscapedAndPresent) {
  std::vector<sim::TimelinePhase> phases = sim::BuildTimeline(sim::RunS3Cycle(board));
  // A name an image could give: markup characters are text, never markup.
  phases.back().steps.push_back({"<b>a & 'b'</b>", phases.back().startNs, 5, 0});
  const std::string svg = sim::TimelineSvg(phases);
  EXPECT_EQ(XmlProblem(svg), "");
  for (const char* name : {"S3EntryHandler", "ResumeEarlyPhase", "ResumeMidPhase", "ResumeLatePhase",
                           "boot-script replay", "interrupt-routing save", "early chipset setup",
                           "USB controller ready", "&lt;b&gt;a &amp; &apos;b&apos;&lt;/b&gt;"}) {
    EXPECT_NE(svg.find(name), std::string::npos) << name;
  }
  EXPECT_EQ(svg.find("<b>"), std::string::npos);
  EXPECT_NE(svg.find("fill=\"url(#wait)\""), std::string::npos);  // the wait is shaded
}

}  // namespace
