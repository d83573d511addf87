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

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/boardsim_runner.h"

namespace {

using test_support::BoardsimResult;
using test_support::ReadFile;
using test_support::TempDir;

namespace fs = std::filesystem;

// The default board's firmware pool (sim::Firmware::kPoolBase, 64 MiB).
constexpr uint64_t kPoolBase = 0x40000000;
constexpr uint64_t kPoolEnd = kPoolBase + (uint64_t{64} << 20);
constexpr uint64_t kHostMemoryCostNs = 10;

// A trace's accesses one line at a time, without its notes and its accesses of firmware memory,
// renumbered as if they had not been made; read only as far as a comparison needs.
class TraceAccesses {
 public:
  explicit TraceAccesses(const fs::path& trace) : lines_(trace) {}
  // The next access as its JSON line, or false at the end of the trace.
  bool Next(std::string& access) {
    for (std::string line; std::getline(lines_, line);) {
      if (line.find("\"op\":\"note\"") != std::string::npos) continue;
      nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(line);
      const uint64_t address = std::stoull(parsed["addr"].get<std::string>(), nullptr, 16);
      if (parsed["space"] == "mem" && address >= kPoolBase && address < kPoolEnd) {
        ++dropped_;
        continue;
      }
      parsed["seq"] = parsed["seq"].get<uint64_t>() - dropped_;
      parsed["t_ns"] = parsed["t_ns"].get<uint64_t>() - dropped_ * kHostMemoryCostNs;
      access = parsed.dump();
      return true;
    }
    return false;
  }

 private:
  std::ifstream lines_;
  uint64_t dropped_ = 0;
};

std::string Accesses(const fs::path& trace) {
  TraceAccesses accesses(trace);
  std::string kept;
  for (std::string access; accesses.Next(access);) kept += access + "\n";
  return kept;
}

// The first line where two traces part, for the failure message.
std::string FirstDifference(const std::string& simAccesses, const std::string& metalAccesses) {
  std::istringstream simLines(simAccesses);
  std::istringstream metalLines(metalAccesses);
  std::string simLine;
  std::string metalLine;
  while (true) {
    const bool simMore = static_cast<bool>(std::getline(simLines, simLine));
    const bool metalMore = static_cast<bool>(std::getline(metalLines, metalLine));
    if (!simMore || !metalMore || simLine != metalLine) {
      return "the traces part here:\n  simulator images: " + (simMore ? simLine : "(end)") +
             "\n  firmware images:  " + (metalMore ? metalLine : "(end)");
    }
  }
}

struct RoadRun {
  BoardsimResult result;
  fs::path trace;
};

RoadRun RunRoad(TempDir& dir, const std::string& road, const std::string& images) {
  const std::string tag = images == DELIVERABLE_SIM_IMAGES ? "sim" : "metal";
  const std::string trace = (dir.path() / (tag + ".jsonl")).string();
  RoadRun run;
  run.result = test_support::RunBoardsim(road + " --fresh --images " + images + " --trace " + trace + " --state " +
                                             (dir.path() / ("state-" + tag)).string(),
                                         dir);
  run.trace = trace;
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
    const std::string simAccesses = Accesses(sim.trace);
    const std::string metalAccesses = Accesses(metal.trace);
    EXPECT_FALSE(simAccesses.empty());
    EXPECT_TRUE(simAccesses == metalAccesses) << FirstDifference(simAccesses, metalAccesses);
  }
}

// The comparison catches a fault of the board build's access layer alone: ChipsetSmm with the
// byte-wide port write of its IoOut8 turned into a doubleword one (outb -> outl, the same length)
// writes the same ports with the same values, four bytes wide, and the traces part there.
TEST(MetalImages, APortWriteOfTheWrongWidthPartsTheTraces) {
  TempDir dir;
  const fs::path planted = dir.path() / "planted";
  fs::copy(DELIVERABLE_METAL_IMAGES, planted);
  const fs::path image = planted / "ChipsetSmm.efi";
  std::string bytes = ReadFile(image);
  const std::string ioOut8 = "\x89\xD0\x89\xCA\xEE\xC3";  // mov eax, edx; mov edx, ecx; out dx, al; ret
  const size_t at = bytes.find(ioOut8);
  ASSERT_NE(at, std::string::npos) << "IoOut8's code is not in the image";
  ASSERT_EQ(bytes.find(ioOut8, at + 1), std::string::npos) << "IoOut8's code is in the image twice";
  bytes[at + 4] = '\xEF';  // out dx, eax
  std::ofstream(image, std::ios::binary) << bytes;

  // The sleep SMI's handler writes its first byte-wide port on the S3 road.
  RoadRun sim = RunRoad(dir, "s3", DELIVERABLE_SIM_IMAGES);
  RoadRun metal = RunRoad(dir, "s3", planted.string());
  ASSERT_EQ(sim.result.exit_status, 0) << sim.result.err;
  // Read as far as the traces part: past there the planted run goes its own way for a million
  // accesses, which need no reading.
  TraceAccesses simAccesses(sim.trace);
  TraceAccesses metalAccesses(metal.trace);
  std::string simLine;
  std::string metalLine;
  while (simAccesses.Next(simLine) && metalAccesses.Next(metalLine) && simLine == metalLine) {
  }
  ASSERT_NE(simLine, metalLine) << "the traces are the same";
  const nlohmann::json expected = nlohmann::json::parse(simLine);
  const nlohmann::json found = nlohmann::json::parse(metalLine);
  for (const char* field : {"seq", "op", "space", "addr"}) EXPECT_EQ(found[field], expected[field]) << field;
  EXPECT_EQ(expected["op"], "w");
  EXPECT_EQ(expected["space"], "io");
  EXPECT_EQ(expected["width"], 1);
  EXPECT_EQ(found["width"], 4);
}

// What ends a run when an image built for the board goes wrong under the CPU runner: a loop that
// makes no access is the watchdog's (exit 3), an invalid instruction is a fault whose diagnostic
// names the image, the address and the instruction bytes (exit 1); the trace up to there is kept.
TEST(MetalImages, ARunAwayLoopOrAFaultEndsTheRunWithItsDiagnostic) {
  const struct {
    const char* images;
    int exitStatus;
    std::vector<std::string> says;
  } cases[] = {
      {RUN_AWAY_IMAGES, 3, {"watchdog: the code at 0x", "(RunAway+0x", "blocks with the simulated clock standing at"}},
      {TRAP_IMAGES, 1, {"boardsim: cpu fault in Trap+0x", "(Invalid instruction", "instruction bytes: 0f 0b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.images);
    TempDir dir;
    const std::string trace = (dir.path() / "trace.jsonl").string();
    BoardsimResult result = test_support::RunBoardsim(
        std::string("boot --fresh --images ") + c.images + " --trace " + trace + " --state " + dir.path().string(),
        dir);
    EXPECT_EQ(result.exit_status, c.exitStatus);
    for (const std::string& part : c.says) EXPECT_NE(result.err.find(part), std::string::npos) << result.err;
    EXPECT_NE(ReadFile(trace).find("\"addr\":\"0x0080\""), std::string::npos) << "the post code before the end";
  }
}

}  // namespace
