// boardsim against bad board files, state files, image folders and arguments: every run ends with
// one line on stderr and an exit status of at most 3, a refused run leaves the state folder as it
// was, and no password byte reaches any stream.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "foundation/cmos_access.h"
#include "sim/outside/setup_engine_state.h"
#include "sim/parts/text.h"
#include "tests/sim/loader/probe_image.h"
#include "tests/support/boardsim_runner.h"

namespace {

namespace fs = std::filesystem;
using test_support::BoardsimResult;
using test_support::ReadFile;
using test_support::TempDir;

// Everything of the setup engine's password store that must never be shown: the set field of
// ZIVARERediz and the intact CMOS backup of the empty one, as hex text and as raw bytes.
std::vector<std::string> PasswordTexts() {
  sim::SetupEngineState state = sim::DefaultSetupEngineState();
  std::vector<uint8_t> backup;
  for (uint16_t token : kFirstPasswordBackupTokens) backup.push_back(state.cmos.at(token));
  std::vector<uint8_t> field;
  for (const sim::Variable& variable : state.variables) {
    if (sim::IsPasswordStoreName(variable.name)) field.assign(variable.data.begin() + 16, variable.data.begin() + 32);
  }
  std::vector<std::string> texts;
  for (const std::vector<uint8_t>& bytes : {backup, field}) {
    texts.push_back(sim::HexBytes(bytes.data(), bytes.size()));
    texts.emplace_back(bytes.begin(), bytes.end());
  }
  return texts;
}

// A secret written into a bad board file or state file by a case: none of it may be echoed.
constexpr const char* kPlantedSecret = "5EC2E75EC2E75EC2E7";

std::string StateOf(const fs::path& folder) {
  std::error_code ignored;
  fs::path state = folder / "state.json";
  if (fs::is_symlink(state, ignored)) return "symlink to " + fs::read_symlink(state, ignored).string();
  return fs::exists(state, ignored) ? ReadFile(state) : "(none)";
}

class BadInputSweep : public ::testing::Test {
 public:
  BoardsimResult Run(const std::string& arguments) { return test_support::RunBoardsim(arguments, dir_); }
  std::string Path(const std::string& name) const { return (dir_.path() / name).string(); }
  // A board file of the given JSON text.
  std::string Board(const std::string& name, const std::string& json) const {
    return " --board " + dir_.Write(name, json).string();
  }
  std::string Images() const { return std::string(" --images ") + DELIVERABLE_SIM_IMAGES; }
  std::string Counter() const { return std::string(" --images ") + COUNTER_IMAGES; }
  std::string State() const { return " --state " + Path("state"); }
  // A state folder whose state.json holds `text`.
  std::string StateWith(const std::string& name, const std::string& text) const {
    return " --state " + dir_.Write(name + "/state.json", text).parent_path().string();
  }

  TempDir dir_;
};

struct SweepCase {
  std::string what;
  int exitStatus;
  std::string message;  // a part of the stderr line
  // The arguments after the command; gets the fixture to write its files.
  std::function<std::string(BadInputSweep&)> arguments;
};

std::string RomTableRecords(size_t count, size_t dataBytes) {
  std::string records;
  const std::string data(2 * dataBytes, 'A');
  for (size_t i = 0; i < count; ++i) {
    records += (i ? "," : "") + std::string(R"({"key": 1, "subkey": 2, "data": ")") + data + "\"}";
  }
  return R"({"rom_table": {"records": [)" + records + "]}}";
}

// A simulator image whose gHostBus export is four bytes off its alignment, still inside its
// section (whose size in memory is raised to a whole page for room).
std::string MisalignedImageFolder(BadInputSweep& t) {
  std::vector<uint8_t> image = sim::ReadImageFile(std::string(COUNTER_IMAGES) + "/BootCounter.efi");
  size_t slot = probe::HostBusExportAddress(image);
  const uint32_t rva = probe::Read32(image, slot);
  const sim::PeImage pe = sim::ParsePeImage(image);
  for (size_t i = 0; i < pe.sections.size(); ++i) {
    if (pe.sections[i].contains(rva)) probe::Write32(image, probe::FindHeaders(image).section(i) + 8, 0x1000);
  }
  probe::Write32(image, slot, rva + 4);
  fs::path folder = fs::path(t.Path("misaligned"));
  fs::create_directories(folder);
  std::ofstream(folder / "BootCounter.efi", std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  return " --images " + folder.string();
}

std::string Nested(size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// A row is named by what it tries (gtest and ctest show it).
void PrintTo(const SweepCase& c, std::ostream* out) {
  *out << c.what;
}

// The password backup's first CMOS token, as a board file names it.
std::string FirstBackup() {
  return sim::Hex(kFirstPasswordBackupTokens[0], 4);
}

std::vector<SweepCase> SweepCases() {
  return {
      // Board files.
      {"rom-table record longer than DataLength holds", 2,
       "rom_table.records[0].data: expected at most 65535 data bytes",
       [](BadInputSweep& t) { return t.Board("long.json", RomTableRecords(1, 0x10000)) + t.Counter() + t.State(); }},
      // A table too large for its firmware file is larger than a board file may be.
      {"board file over 16 MiB (a rom table larger than a firmware file)", 2, "huge.json is larger than 16 MiB",
       [](BadInputSweep& t) { return t.Board("huge.json", RomTableRecords(257, 0xFFFF)) + t.Counter() + t.State(); }},
      {"unknown key in rom_table", 2, "rom_table.size: unknown key",
       [](BadInputSweep& t) { return t.Board("rk.json", R"({"rom_table": {"size": 3}})") + t.Counter() + t.State(); }},
      {"unknown key in a rom-table record", 2, "rom_table.records[0].length: unknown key",
       [](BadInputSweep& t) {
         return t.Board("rr.json", R"({"rom_table": {"records": [{"key": 1, "subkey": 2, "length": 3}]}})") +
                t.Counter() + t.State();
       }},
      {"number too large for a double", 2, "not usable JSON: a number is out of range",
       [](BadInputSweep& t) { return t.Board("big.json", R"({"watchdog_ms": 1e999})") + t.Counter() + t.State(); }},
      {"board file nested 80000 deep", 2, "",
       [](BadInputSweep& t) {
         return t.Board("deep.json", "{\"dispatch\": " + Nested(80000) + "}") + t.Counter() + t.State();
       }},
      {"board file is a folder", 2, "is a folder",
       [](BadInputSweep& t) { return " --board " + t.Path("") + t.Counter() + t.State(); }},
      {"board file syntax error inside a password", 2, "is not valid JSON (line 2, column",
       [](BadInputSweep& t) {
         return t.Board("cut.json", std::string("{\"variables\": [{\"name\": \"ZIVARERediz\",\n\"data\": \"") +
                                        kPlantedSecret + "\x01") +
                t.Counter() + t.State();
       }},
      {"odd number of digits in ZIVARERediz", 2, "variables[0].data: expected a string of hex bytes",
       [](BadInputSweep& t) {
         return t.Board("odd.json",
                        std::string(R"({"variables": [{"name": "ZIVARERediz", "guid": )"
                                    R"("C811FA38-42C8-4579-A9BB-60E94EDDFB34", "attributes": 7, "data": ")") +
                            kPlantedSecret + "0\"}]}") +
                t.Counter() + t.State();
       }},
      {"password backup token as a fraction", 2, "cmos.tokens." + FirstBackup() + ": expected an integer",
       [](BadInputSweep& t) {
         return t.Board("frac.json", "{\"cmos\": {\"tokens\": {\"" + FirstBackup() + "\": 193.0}}}") + t.Counter() +
                t.State();
       }},
      {"board name with escape sequences is echoed escaped", 2, "\\x1B[31m",
       [](BadInputSweep& t) {
         return t.Board("esc.json", R"({"name": 1, "\u001b[31mred": 2})") + t.Counter() + t.State();
       }},
      {"user's disk image not a whole number of sectors", 2, "sata.ports[0].devices[1].image: disk image /",
       [](BadInputSweep& t) {
         t.dir_.Write("odd.img", std::string(1000, 'x'));
         return t.Board("odd-image.json", R"({"sata": {"ports": [{"device": "pm", "devices": [{"device": "ata"},)"
                                          R"( {"device": "ata", "image": "odd.img"}]}]}})") +
                t.Counter() + t.State();
       }},
      // State files.
      {"state number too large for a double", 2, "not usable JSON",
       [](BadInputSweep& t) {
         return t.Counter() +
                t.StateWith("bigstate",
                            R"({"format": "board-firmware-state/1", "variables": [], "cmos": {"0x10": 1e999}})");
       }},
      {"state file cut short inside ZIVARERediz's data", 2, "not valid JSON (line 1, column",
       [](BadInputSweep& t) {
         return t.Counter() +
                t.StateWith("cutstate", std::string(R"({"format": "board-firmware-state/1", "variables": [)"
                                                    R"({"name": "ZIVARERediz", "data": ")") +
                                            kPlantedSecret);
       }},
      {"dangling state.json link", 2, "a symbolic link to nothing",
       [](BadInputSweep& t) {
         fs::create_directories(t.Path("dangling"));
         fs::create_symlink(t.Path("nowhere.json"), t.Path("dangling/state.json"));
         return t.Counter() + " --state " + t.Path("dangling");
       }},
      // Image folders.
      {"image folder without images", 2, "holds no images",
       [](BadInputSweep& t) {
         fs::create_directories(t.Path("empty"));
         return " --images " + t.Path("empty") + t.State();
       }},
      {"image with a misaligned gHostBus", 2, "exported gHostBus is not aligned to 8 bytes",
       [](BadInputSweep& t) { return MisalignedImageFolder(t) + t.State(); }},
      // Arguments and outputs.
      {"trace file in a folder that does not exist", 2, "cannot write trace file",
       [](BadInputSweep& t) { return " --trace " + t.Path("no/such/dir/t") + t.Images() + t.State(); }},
      {"long argument is echoed cut short", 2, "does not exist",
       [](BadInputSweep& t) { return " --images " + t.Path(std::string(5000, 'x')) + t.State(); }},
  };
}

// Each row of the sweep is a test of its own: ctest runs the rows side by side.
class BadInputSweepRow : public BadInputSweep, public ::testing::WithParamInterface<SweepCase> {};

TEST_P(BadInputSweepRow, EndsCleanlyChangesNoStateAndShowsNoPassword) {
  const SweepCase& c = GetParam();
  const std::vector<std::string> passwords = PasswordTexts();

  // A state for the refused runs to leave alone, with a GUID set through SMI 0x8A.
  ASSERT_EQ(Run("guid set 0123456789ABCDEF --fresh" + Images() + State()).exit_status, 0);
  const std::string stateBefore = StateOf(Path("state"));

  const std::string arguments = c.arguments(*this);
  // The state folder the case uses, and what it holds before the run.
  const size_t at = arguments.rfind("--state ");
  const std::string folder = arguments.substr(at + 8, arguments.find(' ', at + 8) - at - 8);
  const std::string before = StateOf(folder);
  for (const char* command : {"boot", "guid set FEDCBA9876543210", "smi 0x8A"}) {
    BoardsimResult result = Run(std::string(command) + arguments);
    SCOPED_TRACE(command);
    EXPECT_EQ(result.exit_status, c.exitStatus) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_EQ(result.err.rfind("boardsim: ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_LT(result.err.size(), 600u);
    EXPECT_EQ(result.err.find('\x1B'), std::string::npos) << result.err;
    EXPECT_EQ(StateOf(folder), before);
    for (const std::string& text : {result.out, result.err}) {
      EXPECT_EQ(text.find(kPlantedSecret), std::string::npos) << text;
      EXPECT_EQ(text.find("193"), std::string::npos) << text;
      for (const std::string& password : passwords) EXPECT_EQ(text.find(password), std::string::npos) << text;
    }
  }
  EXPECT_EQ(StateOf(Path("state")), stateBefore);
}

INSTANTIATE_TEST_SUITE_P(Cases, BadInputSweepRow, ::testing::ValuesIn(SweepCases()),
                         [](const ::testing::TestParamInfo<SweepCase>& info) {
                           std::string name;
                           for (char c : info.param.what) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

TEST_F(BadInputSweep, ImageFolderThatCannotBeListedIsBadInput) {
  if (geteuid() == 0) GTEST_SKIP() << "root lists every folder";
  fs::create_directories(Path("sealed"));
  chmod(Path("sealed").c_str(), 0111);  // may be entered, not listed
  BoardsimResult result = Run("boot --images " + Path("sealed") + " --state " + Path("state"));
  chmod(Path("sealed").c_str(), 0755);
  EXPECT_EQ(result.exit_status, 2) << result.err;
  EXPECT_NE(result.err.find("cannot be listed"), std::string::npos) << result.err;
}

// Runs completed but failed: exit 1 with one line, the report still printed where it can be.
TEST_F(BadInputSweep, GuidSmiThatNothingAnswersFailsTheRun) {
  const std::string options = std::string(" --fresh --images ") + DELIVERABLE_SIM_IMAGES +
                              Board("no-smm.json", R"({"dispatch": ["FirewireDxe"]})") + " --state " + Path("s");
  for (const char* command : {"guid set 0123456789ABCDEF", "guid get"}) {
    SCOPED_TRACE(command);
    BoardsimResult result = Run(command + options);
    EXPECT_EQ(result.exit_status, 1) << result.err;
    EXPECT_EQ(result.err,
              "boardsim: the run failed: no handler answered software SMI 0x8A "
              "(is FirewireGuidSmm dispatched?)\n");
    EXPECT_NE(result.out.find("No handler answered software SMI 0x8A"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("1394 GUID written"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("1394 GUID record"), std::string::npos) << result.out;
  }
}

TEST_F(BadInputSweep, OutputThatCannotBeWrittenFailsTheRun) {
  const std::string options = std::string(" --fresh --images ") + COUNTER_IMAGES + " --state " + Path("s");
  const struct {
    std::string command;  // a whole shell command line
    std::string message;
  } cases[] = {
      {std::string(BOARDSIM_PROGRAM) + " boot" + options + " >/dev/full 2>" + Path("err"),
       "boardsim: cannot write the report to standard output\n"},
      {std::string(BOARDSIM_PROGRAM) + " boot --trace /dev/full" + options + " >/dev/null 2>" + Path("err"),
       "boardsim: cannot write trace file /dev/full\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    int status = std::system(c.command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(ReadFile(Path("err")), c.message);
  }
}

TEST_F(BadInputSweep, StateFileIsPrivateAndReplacedWhole) {
  const std::string options = std::string(" --images ") + COUNTER_IMAGES + " --state " + Path("s");
  ASSERT_EQ(Run("boot --fresh" + options).exit_status, 0);
  ASSERT_EQ(Run("boot" + options).exit_status, 0);
  struct stat info {};
  ASSERT_EQ(lstat((Path("s") + "/state.json").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);  // it holds the password store
  for (const auto& entry : fs::directory_iterator(Path("s"))) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();  // none left behind
  }
}

TEST_F(BadInputSweep, ConcurrentRunsOnOneStateFolderLoseNoUpdate) {
  // Each run adds one to BootCounter's count; runs on one folder take turns.
  const std::string options = std::string(" --images ") + COUNTER_IMAGES + " --json --state " + Path("s");
  ASSERT_EQ(Run("boot --fresh" + options).exit_status, 0);
  constexpr int kRuns = 8;
  std::vector<std::thread> runs;
  std::vector<int> statuses(kRuns, -1);
  for (int i = 0; i < kRuns; ++i) {
    runs.emplace_back([&, i] {
      const std::string command =
          std::string(BOARDSIM_PROGRAM) + " boot" + options + " >/dev/null 2>" + Path("err" + std::to_string(i));
      int status = std::system(command.c_str());
      statuses[i] = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    });
  }
  for (std::thread& run : runs) run.join();
  for (int i = 0; i < kRuns; ++i) {
    EXPECT_EQ(statuses[i], 0) << ReadFile(Path("err" + std::to_string(i)));
    const std::string err = ReadFile(Path("err" + std::to_string(i)));
    EXPECT_TRUE(err.empty() || err.find("is in use by another run; waiting for it") != std::string::npos) << err;
  }
  BoardsimResult last = Run("boot" + options);
  ASSERT_EQ(last.exit_status, 0) << last.err;
  // The two counter images add two a boot: ten boots (the fresh one, eight, this one) count 20.
  std::string count;
  const nlohmann::json report = last.Json();
  for (const nlohmann::json& change : report["variables"]) {
    if (change["name"] == "BootCount") count = change["data"];
  }
  EXPECT_EQ(count, "14000000") << last.out;
}

TEST_F(BadInputSweep, ControlCharactersInNamesAreShownEscaped) {
  BoardsimResult result = Run(std::string("boot --fresh --images ") + COUNTER_IMAGES + " --state " + Path("s") +
                              Board("name.json", R"({"name": "\u001b]0;owned\u0007board"})"));
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_NE(result.out.find("Board \\x1B]0;owned\\x07board: "), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find('\x1B'), std::string::npos);
}

}  // namespace
