// boardsim as command-line tools go: --version, the common options before the command, "-" for
// standard input and output, disk images sized by their files, runs that change nothing leaving
// the state file alone, and the S3 timeline as a trace-event file a trace viewer opens.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "tests/support/boardsim_runner.h"

namespace {

namespace fs = std::filesystem;
using test_support::BoardsimResult;
using test_support::ReadFile;
using test_support::TempDir;

// Runs the simulator as a command-line program and checks its exit status, its two output streams
// and the files it leaves behind. The helpers build the option strings, and each starts with a
// space so that it can be appended straight to a command. GoogleTest builds a new fixture for each
// test, so tests share nothing, while runs inside one test share a state directory. A run without
// --fresh therefore continues from what the earlier runs in that test stored.
class BoardsimConventions : public ::testing::Test {
 protected:
  BoardsimResult Run(const std::string& arguments) { return test_support::RunBoardsim(arguments, dir_); }
  std::string State() const { return " --state " + (dir_.path() / "state").string(); }
  std::string Deliverables() const { return std::string(" --images ") + DELIVERABLE_SIM_IMAGES + State(); }
  std::string Counter() const { return std::string(" --images ") + COUNTER_IMAGES + State(); }

  TempDir dir_;
};

TEST_F(BoardsimConventions, VersionNamesTheReleaseAndTheCommit) {
  // The second form puts a command after --version, and the missing state directory below shows
  // that the boot was not carried out.
  for (const char* arguments : {"--version", "--version boot"}) {
    SCOPED_TRACE(arguments);
    const BoardsimResult result = Run(arguments);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(result.out.rfind("boardsim 0.", 0), 0u) << result.out;
    EXPECT_NE(result.out.find(", commit "), std::string::npos) << result.out;
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1) << result.out;
    EXPECT_FALSE(fs::exists(dir_.path() / "state")) << "nothing ran";
  }
}

TEST_F(BoardsimConventions, CommonOptionsGoBeforeOrAfterTheCommand) {
  // Both runs pass --fresh, so the second does not start from the state the first one left and the
  // reports can be compared whole.
  const BoardsimResult before = Run("--json --fresh" + Counter() + " boot");
  ASSERT_EQ(before.exit_status, 0) << before.err;
  const BoardsimResult after = Run("boot --json --fresh" + Counter());
  ASSERT_EQ(after.exit_status, 0) << after.err;
  EXPECT_EQ(before.Json(), after.Json());
  EXPECT_EQ(before.Json()["post_codes"], after.Json()["post_codes"]);
}

TEST_F(BoardsimConventions, DashIsStandardInputForInputsAndStandardOutputForOutputs) {
  const std::string board = dir_.Write("board.json", R"({"name": "from stdin"})").string();
  const BoardsimResult boardIn = Run("boot --fresh --json --board -" + Counter() + " < " + board);
  ASSERT_EQ(boardIn.exit_status, 0) << boardIn.err;
  EXPECT_EQ(boardIn.Json()["board"], "from stdin");

  // The error has to say "standard input" where a file name would otherwise stand, so the user can
  // tell which input was refused.
  const std::string badChipsetConfig = dir_.Write("cc.json", R"({"SataMode": 300})").string();
  const BoardsimResult chipsetIn = Run("boot --chipset-config -" + Counter() + " < " + badChipsetConfig);
  EXPECT_EQ(chipsetIn.exit_status, 2);
  EXPECT_NE(chipsetIn.err.find("standard input: SataMode: expected an integer"), std::string::npos) << chipsetIn.err;

  // The trace on standard output, one access a line; the report beside it on standard error.
  const BoardsimResult traceOut = Run("boot --fresh --json --trace -" + Counter());
  ASSERT_EQ(traceOut.exit_status, 0) << traceOut.err;
  // Only the text up to the first newline is parsed, since the whole stream is many JSON documents
  // and not one.
  EXPECT_EQ(nlohmann::json::parse(traceOut.out.substr(0, traceOut.out.find('\n')))["seq"], 0);
  EXPECT_EQ(nlohmann::json::parse(traceOut.err)["command"], "boot");
  // A "-" taken literally would have created a file of that name in the working directory.
  EXPECT_FALSE(fs::exists("-"));

  // Each stream can serve one option per run: the first case claims standard input twice, the
  // second standard output twice.
  const struct {
    std::string arguments;
    std::string message;
  } refused[] = {
      {"boot --board - --chipset-config -" + Counter(), "--chipset-config: standard input is already"},
      {"s3 --trace - --timeline -" + Counter(), "cannot write timeline file on standard output: another output is"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.arguments);
    const BoardsimResult result = Run(c.arguments + " < " + board);
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  }

  // Sectors written from standard input read back on standard output.
  std::string sector(512, '\0');
  // Since 7 is odd, the first 256 bytes take every byte value once and the next 256 repeat them.
  // That covers zero (i = 73 gives 512) and newline (i = 111 gives 778, low byte 10), so
  // truncation at a zero or newline translation would show up.
  for (size_t i = 0; i < sector.size(); ++i) sector[i] = static_cast<char>(i * 7 + 1);
  const std::string block = dir_.Write("block.bin", sector).string();
  const BoardsimResult write = Run("ahci write --port 0 --lba 5 --file - --fresh" + Deliverables() + " < " + block);
  ASSERT_EQ(write.exit_status, 0) << write.err << write.out;
  // No --fresh here: the read depends on the state directory the write has just filled.
  const BoardsimResult read = Run("ahci read --port 0 --lba 5 --count 1 --out -" + Deliverables());
  ASSERT_EQ(read.exit_status, 0) << read.err;
  // Whole-string equality also proves that no report text is mixed into the data; the next check
  // finds the report on standard error.
  EXPECT_EQ(read.out, sector);
  EXPECT_NE(read.err.find("AHCI read on port 0"), std::string::npos) << read.err;
}

// A port with an image file named and no "bytes": the device is as large as the file.
TEST_F(BoardsimConventions, NamedDiskImageTakesItsSizeFromTheFile) {
  const fs::path image = dir_.path() / "disk.img";
  {
    std::ofstream file(image, std::ios::binary);
    // Writing one byte at offset 4095 makes the file 4096 bytes long, which is eight blocks of
    // 512, numbered 0 to 7.
    file.seekp(8 * 512 - 1);
    file.put('\0');
  }
  const std::string board =
      dir_.Write("disk.json", R"({"sata": {"ports": [{"device": "ata", "image": ")" + image.string() + R"("}]}})")
          .string();
  const BoardsimResult last =
      Run("ahci read --port 0 --lba 7 --count 1 --json --fresh --board " + board + Deliverables());
  ASSERT_EQ(last.exit_status, 0) << last.err << last.out;
  EXPECT_EQ(last.Json()["ahci"]["status"], "EFI_SUCCESS");
  // Block 8 is the first one past the end. Together with the successful read of block 7 this pins
  // the device size to exactly eight blocks.
  const BoardsimResult beyond = Run("ahci read --port 0 --lba 8 --count 1 --json --board " + board + Deliverables());
  EXPECT_NE(beyond.Json()["ahci"]["status"], "EFI_SUCCESS") << beyond.out;
  EXPECT_EQ(fs::file_size(image), 8u * 512);  // --fresh leaves the user's image as it is

  // The board file still names this image, now 4196 bytes: eight blocks and 100 bytes over. This
  // has to come after the reads above, which need the whole-block size.
  fs::resize_file(image, 8 * 512 + 100);
  // No image is named here, so "bytes" sets the size; 1099511627776 is 1 TiB, 1024 times the limit
  // in the message.
  const std::string tooLarge =
      dir_.Write("big.json", R"({"sata": {"ports": [{"device": "ata", "bytes": 1099511627776}]}})").string();
  const struct {
    std::string board;
    std::string message;
  } refused[] = {
      {board, "holds 4196 bytes, not a whole number of 512-byte blocks"},
      {tooLarge, "sata.ports[0].bytes: expected at most 0x40000000 (1 GiB) for a medium the board creates"},
  };
  for (const auto& c : refused) {
    const BoardsimResult result = Run("boot --board " + c.board + Deliverables());
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  }
}

TEST_F(BoardsimConventions, RunsThatChangeNothingLeaveTheStateFileAsItWas) {
  const fs::path stateFile = dir_.path() / "state" / "state.json";
  // Nanoseconds are compared along with seconds because runs this short can rewrite the file
  // within the same second.
  auto modified = [&] {
    struct stat info {};
    EXPECT_EQ(stat(stateFile.c_str(), &info), 0);
    return std::pair(info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
  };
  // The boot after a fresh one still stores what the first boot's firmware left to store.
  ASSERT_EQ(Run("guid set 0123456789ABCDEF --fresh" + Deliverables()).exit_status, 0);
  ASSERT_EQ(Run("boot" + Deliverables()).exit_status, 0);
  const auto before = modified();
  // The reference time is taken once and never refreshed, so a write by one of these commands
  // fails its own iteration and those after it.
  for (const char* command : {"guid get", "oprom --class 0x01", "romtable --key 1 --subkey 1", "script"}) {
    SCOPED_TRACE(command);
    const BoardsimResult result = Run(command + Deliverables());
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(modified(), before);
  }
  // The counter-check: a command that does change something must move the time, or the equalities
  // above would prove nothing.
  ASSERT_EQ(Run("guid set FEDCBA9876543210" + Deliverables()).exit_status, 0);
  EXPECT_NE(modified(), before);
}

// The trace-event file of an S3 cycle: a phase event per phase of the report, in its order, at its
// simulated time, with its accesses; its steps inside it on its track.
TEST_F(BoardsimConventions, TimelineTraceOfAnS3CycleHoldsTheReportsPhases) {
  const fs::path file = dir_.path() / "s3.trace.json";
  const BoardsimResult result = Run("s3 --fresh --json --timeline-trace " + file.string() + Deliverables());
  ASSERT_EQ(result.exit_status, 0) << result.err;
  const nlohmann::json phases = result.Json()["s3"]["phases"];
  const nlohmann::json trace = nlohmann::json::parse(ReadFile(file));
  std::vector<nlohmann::json> phaseEvents;
  std::vector<nlohmann::json> stepEvents;
  std::set<std::string> trackNames;
  for (const nlohmann::json& event : trace["traceEvents"]) {
    if (event["ph"] == "M" && event["name"] == "thread_name") trackNames.insert(event["args"]["name"]);
    // "X" events are the ones with both a start and a duration; metadata such as the track names
    // has been collected by this point.
    if (event["ph"] != "X") continue;
    if (event["cat"] == "phase") phaseEvents.push_back(event);
    if (event["cat"] == "step") stepEvents.push_back(event);
  }
  EXPECT_EQ(trackNames, (std::set<std::string>{"SMIs", "boot-script replay", "handlers and resume phases"}));
  // Fatal on mismatch, because the loop below indexes both lists with the same i.
  ASSERT_EQ(phaseEvents.size(), phases.size());
  // Runs on across phases, since the step events form one flat list: if the first phase has two
  // steps and the second three, they use indexes 0 to 1 and 2 to 4.
  size_t steps = 0;
  for (size_t i = 0; i < phases.size(); ++i) {
    const nlohmann::json& phase = phases[i];
    const nlohmann::json& event = phaseEvents[i];
    SCOPED_TRACE(phase["name"].get<std::string>());
    EXPECT_EQ(event["name"], phase["name"]);
    // Trace events count in microseconds and the report in nanoseconds, so a "ts" of 2.5 matches a
    // "start_ns" of 2500.
    EXPECT_DOUBLE_EQ(event["ts"].get<double>() * 1e3, phase["start_ns"].get<double>());
    EXPECT_DOUBLE_EQ(event["dur"].get<double>() * 1e3, phase["t_ns"].get<double>());
    EXPECT_EQ(event["args"]["accesses"], phase["accesses"]);
    EXPECT_EQ(event["args"]["stretch"], phase["in"]);
    for (const nlohmann::json& step : phase["steps"]) {
      ASSERT_LT(steps, stepEvents.size());
      const nlohmann::json& stepEvent = stepEvents[steps++];
      EXPECT_EQ(stepEvent["name"], step["name"]);
      EXPECT_EQ(stepEvent["tid"], event["tid"]);
      EXPECT_GE(stepEvent["ts"].get<double>(), event["ts"].get<double>());
      // The small allowance absorbs floating-point rounding when start and duration are added, for
      // a step that ends exactly with its phase.
      EXPECT_LE(stepEvent["ts"].get<double>() + stepEvent["dur"].get<double>(),
                event["ts"].get<double>() + event["dur"].get<double>() + 1e-6);
    }
  }
  // The bound inside the loop catches missing step events; this catches surplus ones that belong
  // to no phase in the report.
  EXPECT_EQ(steps, stepEvents.size());
}

}  // namespace
