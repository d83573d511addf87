// The images that ship, run under the CPU runner: every road's bus accesses with the board build
// equal those with the simulator build, access for access (address, width, value, time).
//
// Notes are one difference: the board build carries no code for them, so they are left out of
// the comparison, and so are the report's per-image sizes and the breakdowns notes feed. The
// other: an access-layer read or write of firmware memory (SleepFlagSmm's read of the shared
// area at S4 entry) reaches the bus in the simulator build, at its host-memory cost, and is a
// plain load or store in the board build, which the bus never sees; such accesses are taken out
// and the later ones' seq and time moved back by what they took.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "tests/support/boardsim_runner.h"

namespace {

using test_support::BoardsimResult;
using test_support::ReadFile;
using test_support::TempDir;

// The default board's firmware pool (sim::Firmware::kPoolBase, 64 MiB).
constexpr uint64_t kPoolBase = 0x40000000;
constexpr uint64_t kPoolEnd = kPoolBase + (uint64_t{64} << 20);
constexpr uint64_t kHostMemoryCostNs = 10;

// The trace without its notes and its accesses of firmware memory, renumbered as if they had not
// been made.
std::string Accesses(const std::string& trace) {
  std::istringstream lines(trace);
  std::string kept;
  uint64_t dropped = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("\"op\":\"note\"") != std::string::npos) continue;
    nlohmann::ordered_json access = nlohmann::ordered_json::parse(line);
    const uint64_t address = std::stoull(access["addr"].get<std::string>(), nullptr, 16);
    if (access["space"] == "mem" && address >= kPoolBase && address < kPoolEnd) {
      ++dropped;
      continue;
    }
    access["seq"] = access["seq"].get<uint64_t>() - dropped;
    access["t_ns"] = access["t_ns"].get<uint64_t>() - dropped * kHostMemoryCostNs;
    kept += access.dump() + "\n";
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
