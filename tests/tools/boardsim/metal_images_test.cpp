// The images that ship, run under the CPU runner: every road's bus accesses with the board build
// equal those with the simulator build, access for access (address, width, value, time).
//
// Notes are the one difference: the board build carries no code for them, so they are left out
// of the comparison, and so are the report's per-image sizes and the breakdowns notes feed.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tests/support/boardsim_runner.h"

namespace {

using test_support::BoardsimResult;
using test_support::ReadFile;
using test_support::TempDir;

// The trace without its notes.
std::string Accesses(const std::string& trace) {
  std::istringstream lines(trace);
  std::string kept;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("\"op\":\"note\"") == std::string::npos) kept += line + "\n";
  }
  return kept;
}

struct RoadRun {
  BoardsimResult result;
  std::string accesses;
};

RoadRun RunRoad(TempDir& dir, const std::string& road, const std::string& images) {
  const std::string tag = images == DELIVERABLE_SIM_IMAGES ? "sim" : "metal";
  const std::string trace = (dir.path() / (tag + ".jsonl")).string();
  RoadRun run;
  run.result = test_support::RunBoardsim(road + " --fresh --images " + images + " --trace " + trace + " --state " +
                                             (dir.path() / ("state-" + tag)).string(),
                                         dir);
  run.accesses = Accesses(ReadFile(trace));
  return run;
}

TEST(MetalImages, EveryRoadMakesTheAccessesOfTheSimulatorBuild) {
  const char* roads[] = {
      "boot",
      "s3",
      "smi 0x8A --esi 0xA010",
      "guid get",
      "guid set 0123456789ABCDEF",
      "hibernate",
      "script",
      "run smi:0x8A sleep:s3 power-button",
      "oprom --class 0x02",
      "romtable --key 1 --subkey 1",
      "ahci identify --port 0",
      "ahci read --port 0 --lba 8 --count 1",
  };
  for (const char* road : roads) {
    SCOPED_TRACE(road);
    TempDir dir;
    RoadRun sim = RunRoad(dir, road, DELIVERABLE_SIM_IMAGES);
    RoadRun metal = RunRoad(dir, road, DELIVERABLE_METAL_IMAGES);
    ASSERT_EQ(sim.result.exit_status, 0) << sim.result.err;
    EXPECT_EQ(metal.result.exit_status, 0) << metal.result.err;
    EXPECT_FALSE(sim.accesses.empty());
    EXPECT_TRUE(sim.accesses == metal.accesses) << "the traces part at the first differing line";
  }
}

}  // namespace
