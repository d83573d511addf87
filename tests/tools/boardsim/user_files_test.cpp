// boardsim never loses a file the user owns: an output naming an input or the state is refused, a
// refused run changes nothing, a disk image the board file names is opened as it is (never made
// or blanked), the board's own images are never reached through a link, a write that does not
// reach the disk fails the run, and an input too large is refused before it is read whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <string>

#include "tests/support/boardsim_runner.h"

namespace {

namespace fs = std::filesystem;
using test_support::BoardsimResult;
using test_support::ReadFile;
using test_support::TempDir;

// Every entry under `root`: a file's bytes, a link's target, a folder's mark.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> entries;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(entry.path(), root).string();
    if (entry.is_symlink()) {
      entries[name] = "link to " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      entries[name] = "folder";
    } else {
      entries[name] = ReadFile(entry.path());
    }
  }
  return entries;
}

class UserFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    user_ = dir_.path() / "user";
    fs::create_directories(user_);
    ASSERT_EQ(Run("boot --state " + Path("state") + Counter()).exit_status, 0);
    Write("mine.img", std::string(1 << 20, '\x5A'));
    Write("victim.txt", "the user's own file");
    Write("board-mine.json", R"({"sata": {"ports": [{"device": "ata", "image": "mine.img", "bytes": 1048576}]}})");
    Write("board-missing.json", R"({"sata": {"ports": [{"device": "ata", "image": "gone.img", "bytes": 1048576}]}})");
    Write("board-twice.json", R"({"dispatch": ["CounterDxe", "CounterDxe"]})");
    Write("large.json", "{" + std::string((16u << 20) + 1, ' ') + "}");
    fs::create_directories(user_ / "linked");
    fs::create_symlink(user_ / "victim.txt", user_ / "linked" / "sata-port0.img");
    fs::create_directories(user_ / "dangling");
    fs::create_symlink(user_ / "made-by-boardsim.img", user_ / "dangling" / "sata-port0.img");
  }

  BoardsimResult Run(const std::string& arguments) { return test_support::RunBoardsim(arguments, dir_); }
  std::string Path(const std::string& name) const { return (user_ / name).string(); }
  void Write(const std::string& name, const std::string& bytes) const { std::ofstream(user_ / name) << bytes; }
  static std::string Counter() { return std::string(" --images ") + COUNTER_IMAGES; }

  TempDir dir_;
  fs::path user_;
};

// A run refused before it starts, or one whose output fails at its end. In `arguments`, {u} is
// the user's folder, {state} " --state {u}/state" and {counter} the counter images.
struct RefusedRun {
  const char* name;
  const char* arguments;
  int exitStatus;
  const char* message;  // part of the one line on stderr
};

const RefusedRun kRefusedRuns[] = {
    {"TraceOverStateFileWithUnreadableBoard",
     "boot --trace {u}/state/state.json --board {u}/nowhere.json{state}{counter}", 2, "cannot read"},
    {"TraceOverStateFile", "boot --trace {u}/state/state.json{state}{counter}", 2, "is the state file of this run"},
    {"TraceOverDiskImage", "boot --trace {u}/state/sata-port1.img{state}{counter}", 2, "is a disk image of this run"},
    {"TraceOverBoardFile", "boot --trace {u}/board-mine.json --board {u}/board-mine.json{state}{counter}", 2,
     "is the board file of this run"},
    {"TraceOverUserImage", "boot --trace {u}/mine.img --board {u}/board-mine.json{state}{counter}", 2,
     "is a disk image of this run"},
    {"OutOverStateFile", "ahci read --port 0 --out {u}/state/state.json{state}", 2, "is the state file"},
    {"MissingImageFolder", "boot --fresh --images {u}/nowhere{state}", 2, "does not exist"},
    {"ImageDispatchedTwice", "boot --fresh --board {u}/board-twice.json{state}{counter}", 2, "not named before"},
    {"MissingUserImage", "boot --fresh --board {u}/board-missing.json{state}{counter}", 2, "does not exist"},
    {"StateImageIsALink", "boot --state {u}/linked{counter}", 2, "is a link"},
    {"StateImageIsADanglingLink", "boot --state {u}/dangling{counter}", 2, "is a link"},
    {"BoardFileTooLarge", "boot --board {u}/large.json{state}{counter}", 2, "larger than 16 MiB"},
    {"BoardFileWithoutEnd", "boot --board /dev/zero{state}{counter}", 2, "larger than 16 MiB"},
    {"ChipsetConfigWithoutEnd", "boot --chipset-config /dev/zero{state}{counter}", 2, "larger than 16 MiB"},
    {"TraceOnAFullDevice", "boot --trace /dev/full{state}{counter}", 1, "cannot write trace file /dev/full"},
    {"OutOnAFullDevice", "ahci read --port 0 --out /dev/full{state}", 1, "No space left on device"},
};

void PrintTo(const RefusedRun& run, std::ostream* out) {
  *out << run.arguments;
}

class RefusedRunTest : public UserFilesTest, public ::testing::WithParamInterface<RefusedRun> {
 protected:
  std::string Arguments() const {
    std::string text = GetParam().arguments;
    const std::pair<std::string, std::string> fields[] = {
        {"{state}", " --state {u}/state"}, {"{counter}", Counter()}, {"{u}", user_.string()}};
    for (const auto& [field, value] : fields) {
      for (size_t at = text.find(field); at != std::string::npos; at = text.find(field, at + value.size())) {
        text.replace(at, field.size(), value);
      }
    }
    return text;
  }
};

TEST_P(RefusedRunTest, LeavesEveryUserFileUnchanged) {
  const RefusedRun& c = GetParam();
  const std::string arguments = Arguments();
  SCOPED_TRACE(arguments);
  const std::map<std::string, std::string> before = Snapshot(user_);
  const BoardsimResult result = Run(arguments);
  EXPECT_EQ(result.exit_status, c.exitStatus) << result.err;
  EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  // A run that fails at its end may have saved its state; nothing else changes, and nothing
  // of a refused run is left behind.
  std::map<std::string, std::string> after = Snapshot(user_);
  if (c.exitStatus == 1) after["state/state.json"] = before.at("state/state.json");
  EXPECT_EQ(after, before);
}

// One ctest test a row, so the rows run in parallel.
INSTANTIATE_TEST_SUITE_P(Cases, RefusedRunTest, ::testing::ValuesIn(kRefusedRuns),
                         [](const ::testing::TestParamInfo<RefusedRun>& info) { return std::string(info.param.name); });

TEST_F(UserFilesTest, AFreshBoardBlanksOnlyItsOwnImagesAndNeverThroughALink) {
  const BoardsimResult mine =
      Run("boot --fresh --board " + Path("board-mine.json") + " --state " + Path("state") + Counter());
  ASSERT_EQ(mine.exit_status, 0) << mine.err;
  EXPECT_EQ(ReadFile(user_ / "mine.img"), std::string(1 << 20, '\x5A'));

  const BoardsimResult linked = Run("boot --fresh --state " + Path("linked") + Counter());
  ASSERT_EQ(linked.exit_status, 0) << linked.err;
  EXPECT_EQ(ReadFile(user_ / "victim.txt"), "the user's own file");
  EXPECT_FALSE(fs::is_symlink(user_ / "linked" / "sata-port0.img"));
  EXPECT_EQ(fs::file_size(user_ / "linked" / "sata-port0.img"), 4u << 20);
  EXPECT_EQ(fs::status(user_ / "linked" / "sata-port0.img").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
