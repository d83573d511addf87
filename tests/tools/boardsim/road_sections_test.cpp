// What the roads' own sections and traces show: every stage of an S4 road in the trace, an SMI's
// handlers, phases, post codes and register writes, the resume's phases inside their handlers,
// and the DSDT's S4NV offset beside the one the OS found.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "sim/parts/text.h"
#include "tests/support/boardsim_runner.h"

namespace {

using test_support::BoardsimResult;
using test_support::TempDir;

class RoadSections : public ::testing::Test {
 protected:
  BoardsimResult Run(const std::string& arguments) {
    return test_support::RunBoardsim(
        arguments + " --fresh --images " + DELIVERABLE_SIM_IMAGES + " --state " + (dir_.path() / "state").string(),
        dir_);
  }
  std::vector<nlohmann::json> Trace(const std::string& name) const {
    std::vector<nlohmann::json> lines;
    std::ifstream in(dir_.path() / name);
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
    return lines;
  }
  std::string TracePath(const std::string& name) const { return (dir_.path() / name).string(); }

  TempDir dir_;
};

// The S4 roads power the board off and boot a new one: the trace keeps the first boot, the OS's
// last accesses and the S4-entry SMI, then the S4-resume boot, whose phases are marked, in one
// sequence of seq and time.
TEST_F(RoadSections, AnS4RoadTracesEveryStageInOneSequence) {
  const struct {
    const char* road;
    bool osStores;  // the OS stores its year and sleep state in S4NV (at 0x40000360) first
  } cases[] = {{"hibernate", true}, {"run smi:0x8A sleep:s4 smi:0x8A", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.road);
    const BoardsimResult result = Run(std::string(c.road) + " --trace " + TracePath("s4.jsonl"));
    ASSERT_EQ(result.exit_status, 0) << result.err;
    const std::vector<nlohmann::json> lines = Trace("s4.jsonl");
    uint64_t lastSeq = 0;
    uint64_t lastNs = 0;
    bool resumed = false;
    size_t osWrites = 0;
    std::vector<std::string> s4Handlers;
    size_t resumeBootAccesses = 0;
    for (const nlohmann::json& line : lines) {
      const std::string phase = line["phase"];
      const bool note = line["op"] == "note";
      if (!note) {
        EXPECT_TRUE(lastSeq == 0 || line["seq"].get<uint64_t>() == lastSeq + 1) << line;
        lastSeq = line["seq"];
      }
      EXPECT_GE(line["t_ns"].get<uint64_t>(), lastNs) << line;
      lastNs = line["t_ns"];
      if (phase.starts_with("s4-resume:")) {
        resumed = true;
        if (!note) ++resumeBootAccesses;
        continue;
      }
      EXPECT_FALSE(resumed) << "a line of the first board after the S4-resume boot's: " << line;
      if (phase == "os" && line["op"] == "w" && line["target"].get<std::string>().starts_with("mem:4000036")) {
        ++osWrites;
      }
      if (phase == "smi" && note && line["kind"] == "handler" && lastSeq > 0) s4Handlers.push_back(line["text"]);
    }
    EXPECT_EQ(osWrites, c.osStores ? 2u : 0u);  // OsYear, then SleepState
    // The S4-entry SMI's handlers (after those of any earlier SMI).
    ASSERT_GE(s4Handlers.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(s4Handlers.end() - 2, s4Handlers.end()),
              (std::vector<std::string>{"ChipsetSmm (SMM)", "SleepFlagSmm (SMM)"}));
    EXPECT_GT(resumeBootAccesses, 100u);
  }
}

// smi VALUE shows what the SMI did beside the registers: the handlers that ran, by name, their
// phases and steps, its post codes and every register firmware wrote.
TEST_F(RoadSections, AnSmiSectionShowsItsHandlersPhasesPostCodesAndWrites) {
  const struct {
    const char* value;
    std::vector<std::string> handlers;
    std::vector<std::string> phasesInHandler;
    std::vector<std::string> postCodes;
  } cases[] = {
      {"0xB3", {"ResumeRestoreHandler"}, {"ResumeEarlyPhase"}, {"0x90", "0x9F"}},
      {"0xB4", {"ResumeCompleteHandler"}, {"ResumeMidPhase", "ResumeLatePhase"}, {}},
      // A handler that names nothing is named by the image that registered it.
      {"0x8A", {"handler of FirewireGuidSmm (SMM)"}, {}, {"0x44"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const BoardsimResult json = Run(std::string("smi ") + c.value + " --json");
    ASSERT_EQ(json.exit_status, 0) << json.err;
    const nlohmann::json section = json.Json()["smi"];
    EXPECT_EQ(section["handlers_run"], nlohmann::json(c.handlers));
    std::vector<std::string> nested;
    for (const nlohmann::json& phase : section["phases"]) {
      if (phase.contains("in_handler")) {
        EXPECT_EQ(phase["in_handler"], c.handlers.front()) << phase;
        nested.push_back(phase["name"]);
      }
    }
    EXPECT_EQ(nested, c.phasesInHandler);
    EXPECT_EQ(section["post_codes"], nlohmann::json(c.postCodes));
    EXPECT_FALSE(section["registers"].empty());
    EXPECT_EQ(section["registers_complete"], true);

    const BoardsimResult text = Run(std::string("smi ") + c.value);
    ASSERT_EQ(text.exit_status, 0) << text.err;
    const std::string smi = text.out.substr(text.out.find("Software SMI " + std::string(c.value).substr(0, 2)));
    std::string codes;
    for (const std::string& code : c.postCodes) codes += (codes.empty() ? "" : ", ") + code;
    EXPECT_NE(smi.find("  Post codes: " + (codes.empty() ? "none" : codes) + "\n"), std::string::npos) << smi;
    EXPECT_NE(smi.find("      " + c.handlers.front() + ": "), std::string::npos) << smi;
    EXPECT_NE(smi.find("  Registers written: "), std::string::npos) << smi;
  }
}

// The S3 section nests each resume phase inside the handler that runs it and names every
// handler, 0xB4's too.
TEST_F(RoadSections, TheResumePhasesSitInsideTheirHandlers) {
  const BoardsimResult result = Run("s3");
  ASSERT_EQ(result.exit_status, 0) << result.err;
  const std::string& out = result.out;
  for (const char* lines : {
           "    software SMI 0xB3 (1 handler: ResumeRestoreHandler): ",
           "\n      ResumeRestoreHandler: ",
           "\n        interrupt-routing restore: ",
           "\n        ResumeEarlyPhase: ",
           "\n          GPP port training: ",
           "    software SMI 0xB4 (1 handler: ResumeCompleteHandler): ",
           "\n      ResumeCompleteHandler: ",
           "\n        ResumeMidPhase: ",
           "\n        ResumeLatePhase: ",
           "sleep-entry SMI S3 (1 handler: S3EntryHandler): ",
           "\n        SleepEntryStep: ",
       }) {
    EXPECT_NE(out.find(lines), std::string::npos) << lines << "\n" << out;
  }
}

// run lists every register write of a step in order, a register's writes in a row as one item,
// and cuts a long list with a count: no line runs on.
TEST_F(RoadSections, RunListsEveryWriteInOrderOnShortLines) {
  const BoardsimResult json = Run("run sleep:s3 power-button --json");
  ASSERT_EQ(json.exit_status, 0) << json.err;
  const nlohmann::json steps = json.Json()["run"]["steps"];
  // The power button's handler writes PM1 control twice in a row (the sleep type, then SLP_EN),
  // after PM1 status.
  const nlohmann::json& buttonWrites = steps[1]["registers"];
  ASSERT_GE(buttonWrites.size(), 2u) << buttonWrites;
  EXPECT_EQ(buttonWrites[buttonWrites.size() - 2], (nlohmann::json{{"target", "io:0800"}, {"values", {"0x0100"}}}));
  EXPECT_EQ(buttonWrites.back(), (nlohmann::json{{"target", "io:0804"}, {"values", {"0x1400", "0x3400"}}}));
  size_t writes = 0;
  for (const nlohmann::json& write : steps[0]["registers"]) writes += write["values"].size();
  EXPECT_GT(writes, 500u);  // the resume's: every one of them

  const BoardsimResult text = Run("run sleep:s3 power-button");
  ASSERT_EQ(text.exit_status, 0) << text.err;
  std::istringstream lines(text.out.substr(text.out.find("Steps:")));
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 120u) << line;
  EXPECT_NE(text.out.find("more writes (--json has all)"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("io:0804 = 0x1400, then 0x3400\n"), std::string::npos) << text.out;
}

// hibernate shows S4NV's offset in the DSDT as the board built it beside the one the OS found
// after AslBridgeDxe patched it.
TEST_F(RoadSections, HibernateShowsTheOriginalS4nvOffsetBesideThePatchedOne) {
  const BoardsimResult json = Run("hibernate --json");
  ASSERT_EQ(json.exit_status, 0) << json.err;
  const nlohmann::json section = json.Json()["hibernate"];
  const std::string patched = section["os_region"]["offset"];
  const std::string original = section["dsdt_original_offset"];
  EXPECT_EQ(patched, section["area"]["address"]);
  EXPECT_NE(original, patched);
  const BoardsimResult text = Run("hibernate");
  EXPECT_NE(text.out.find("  OS: S4NV at " + patched + " (patched; " + original + " in the DSDT as built)"),
            std::string::npos)
      << text.out;
}

}  // namespace
