// boardsim end to end: the program run as a user runs it, against the fixture images.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "foundation/cmos_access.h"
#include "sim/outside/s3_script_replay.h"
#include "sim/outside/setup_engine_state.h"
#include "sim/parts/text.h"
#include "sim/report/s3_timeline_svg.h"
#include "tests/support/boardsim_runner.h"

namespace {

using test_support::BoardsimResult;
using test_support::ReadFile;
using test_support::TempDir;

// Runs the boardsim program with a different command line for each case and checks its exit
// status, both output streams, the JSON report, the access trace and the files it leaves behind.
// Each test has its own fixture object and therefore its own temporary folder, which holds the
// input files, the traces and the state folder. Runs inside one test share that state folder, so
// their order matters wherever --fresh is left out. BoardsimS3Test extends the fixture for the
// sleep and resume cycle. Expected texts and values are literals, so a change to the report's
// wording or to the fixture images must be matched here.
class BoardsimTest : public ::testing::Test {
 protected:
  BoardsimResult Run(const std::string& arguments) { return test_support::RunBoardsim(arguments, dir_); }
  // Starts with a space, like the other option builders here, so it can be appended straight to a
  // command.
  std::string State() const { return " --state " + (dir_.path() / "state").string(); }
  // Already ends with State(), so a test appends one or the other. Tests on another image folder
  // spell out --images and add State() themselves.
  std::string Counter() const { return std::string(" --images ") + COUNTER_IMAGES + State(); }

  // Destroyed with the fixture when the test ends, which removes the state, boards and traces of
  // its runs.
  TempDir dir_;
};

TEST_F(BoardsimTest, BadInputIsOneLineOnStderrAndExitStatus2) {
  const std::string badBoard = dir_.Write("bad.json", R"({"chip": {"revision": "big"}})").string();
  // 300 is 0x12C, more than the one byte the field takes, so the value is refused for its range
  // and not for its type as "big" is above.
  const std::string badChipsetConfig = dir_.Write("cc.json", R"({"SataMode": 300})").string();
  // Write creates the garbage folder and returns the file's path; --state takes the folder, hence
  // parent_path().
  const std::string garbageState = dir_.Write("garbage/state.json", "{ not json").parent_path().string();
  const struct {
    std::string arguments;
    std::string message;  // part of the line
  } cases[] = {
      {"frobnicate", "boardsim: unknown command 'frobnicate' (commands: boot,"},
      {"", "boardsim: A subcommand is required"},
      {"boot --no-such-option" + Counter(), "not expected: --no-such-option"},
      {"boot --images " + (dir_.path() / "nowhere").string(), "does not exist"},
      {"boot --board " + (dir_.path() / "nowhere.json").string() + Counter(), "cannot read"},
      {"boot --board " + badBoard + Counter(),
       "bad.json: chip.revision: expected an integer from 0 to 0xFF, got \"big\""},
      {"boot --chipset-config " + badChipsetConfig + Counter(),
       "cc.json: SataMode: expected an integer from 0 to 0xFF"},
      {std::string("boot --images ") + COUNTER_IMAGES + " --state " + garbageState, "state.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    BoardsimResult result = Run(c.arguments);
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    // The whole stream may hold one newline, so a second message or a usage text after the error
    // would fail here.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    // rfind with position 0 can match only at the very start, so this is a "starts with" test: 0
    // when the prefix is there, npos otherwise. The same idiom is used in the tests below.
    EXPECT_EQ(result.err.rfind("boardsim: ", 0), 0u) << result.err;
  }
}

TEST_F(BoardsimTest, StatePersistsFromOneBootToTheNext) {
  BoardsimResult first = Run("boot --fresh --json" + Counter());
  ASSERT_EQ(first.exit_status, 0) << first.err;
  // No --fresh here: this run has to pick up the state folder the first one saved.
  BoardsimResult second = Run("boot --json" + Counter());
  ASSERT_EQ(second.exit_status, 0) << second.err;
  // This must come after the second boot. The saved count is then 4, so getting the first boot's
  // codes again shows that --fresh disregards what is in the folder.
  BoardsimResult fresh = Run("boot --fresh --json" + Counter());
  ASSERT_EQ(fresh.exit_status, 0) << fresh.err;

  nlohmann::json a = nlohmann::json::parse(first.out);
  nlohmann::json b = nlohmann::json::parse(second.out);
  nlohmann::json c = nlohmann::json::parse(fresh.out);
  EXPECT_EQ(a["post_codes"], nlohmann::json::parse(R"(["0x01", "0x02"])"));
  // Two images each add one to the same stored count and post it. The first boot posts 1 and 2 and
  // saves 2, so the second carries on with 3 and 4.
  EXPECT_EQ(b["post_codes"], nlohmann::json::parse(R"(["0x03", "0x04"])"));
  EXPECT_EQ(c["post_codes"], a["post_codes"]);
  EXPECT_EQ(a["variables"][0]["change"], "created");
  EXPECT_EQ(b["variables"][0]["change"], "changed");
  // Entry 1 is the second write of this boot. The data is listed byte by byte, lowest first, so a
  // 32-bit 4 reads 04000000.
  EXPECT_EQ(b["variables"][1]["data"], "04000000");
  EXPECT_EQ(b["variables"][1]["attributes"], "0x7");
  for (const char* key : {"images", "variables", "cmos", "boot_script"}) EXPECT_TRUE(b.contains(key)) << key;
  EXPECT_EQ(b["images"][0]["name"], "BootCounter");
  EXPECT_EQ(b["images"][0]["status"], "EFI_SUCCESS");
}

TEST_F(BoardsimTest, TextReportNamesImagesStatusesAndChanges) {
  BoardsimResult result = Run("boot --fresh" + Counter());
  ASSERT_EQ(result.exit_status, 0) << result.err;
  // From a fresh state the first image creates BootCount with the value 1, which is why the
  // created line ends in 01000000 although the boot goes on to post 0x02.
  for (const char* expected :
       {"BootCounter (dxe, phase dxe): EFI_SUCCESS", "AnSmmCounter (smm, phase dxe): EFI_SUCCESS",
        "variable created BootCount 6C0F4A0E-2B7D-4E55-8A11-3C5D7E90A1B2 attributes 0x7 (NV|BS|RT), 4 bytes: 01000000",
        "Post codes: 0x01 0x02", "Simulated time: "}) {
    EXPECT_NE(result.out.find(expected), std::string::npos) << expected << "\n" << result.out;
  }
}

TEST_F(BoardsimTest, FvListShowsEachFileWithItsNameAndDecodedExpression) {
  BoardsimResult result = Run(std::string("fv list ") + DELIVERABLE_METAL_VOLUME + State());
  ASSERT_EQ(result.exit_status, 0) << result.err;
  // The expression sizes can be checked by hand: a PUSH is one opcode byte and a 16-byte GUID, so
  // three of them take 51 bytes, and AND, AND, END bring that to 54. The last text spans line
  // ends, so it also fixes the order inside one file's entry: name, expression, then the PE32
  // section.
  for (const char* expected :
       {"9 files", "  blocks 17 x 0x1000", "7484713D-85E5-4C29-8911-845646B2B951 DRIVER at ", "\"SleepFlagSmm\"",
        "  DXE_DEPEX, 54 bytes: PUSH SmmBase PUSH SmmSxDispatch AND PUSH SmmCmosAccess AND END",
        "\"OpromPolicyDxe\"\n  DXE_DEPEX, 2 bytes: TRUE END\n  PE32, "}) {
    EXPECT_NE(result.out.find(expected), std::string::npos) << expected << "\n" << result.out;
  }
}

TEST_F(BoardsimTest, WatchdogStopExitsWithStatus3) {
  // The limit is 1 ms, which the image in SPIN_IMAGES overruns.
  const std::string board = dir_.Write("short.json", R"({"watchdog_ms": 1})").string();
  BoardsimResult result = Run(std::string("boot --images ") + SPIN_IMAGES + " --board " + board + State());
  EXPECT_EQ(result.exit_status, 3);
  // A watchdog stop is announced with its own prefix and not the "boardsim: " that input errors
  // and failed runs carry.
  EXPECT_EQ(result.err.rfind("watchdog:", 0), 0u) << result.err;
  // The report is still printed after the stop, with the image that was running marked in place of
  // a status.
  EXPECT_NE(result.out.find("Spin (dxe, phase dxe): stopped by the watchdog"), std::string::npos) << result.out;
}

TEST_F(BoardsimTest, TraceIsOneJsonObjectPerAccess) {
  const std::filesystem::path trace = dir_.path() / "trace.jsonl";
  BoardsimResult result = Run("boot --fresh --trace " + trace.string() + Counter());
  ASSERT_EQ(result.exit_status, 0) << result.err;
  std::ifstream in(trace);
  std::vector<nlohmann::json> postCodeWrites;
  std::string line;
  size_t lines = 0;
  // Parsing line by line is itself part of the check: an object spread over two lines, or two
  // objects on one, makes parse throw and fails the test.
  while (std::getline(in, line)) {
    nlohmann::json access = nlohmann::json::parse(line);
    // Compared before the count goes up, so sequence numbers must start at 0 and have no gap or
    // repeat.
    EXPECT_EQ(access["seq"], lines);
    ++lines;
    if (access["addr"] == "0x0080" && access["op"] == "w") postCodeWrites.push_back(access);
  }
  // Stops the test here if the count is wrong, because the lines below index the vector.
  ASSERT_EQ(postCodeWrites.size(), 2u);
  EXPECT_EQ(postCodeWrites[0]["value"], "0x01");
  EXPECT_EQ(postCodeWrites[0]["phase"], "dxe");
  EXPECT_EQ(postCodeWrites[0]["space"], "io");
}

TEST_F(BoardsimTest, SecondBootFindsMyGuidAsTheFirstLeftIt) {
  // Factory CMOS holds a valid mirror (01..08, checksum 0x25) and no variable: the first boot
  // recreates MYGUID from the mirror; the second finds it valid and the mirror equal, so it
  // writes neither store.
  const std::string board = dir_.Write("mirror.json", R"({"cmos": {"tokens": {
      "0x82B8": 1, "0x82C0": 2, "0x82C8": 3, "0x82D0": 4, "0x82D8": 5, "0x82E0": 6, "0x82E8": 7,
      "0x82F0": 8, "0x82F8": "0x25"}}})")
                                .string();
  // Leaves --fresh out so that the two boots can share it: only the first adds it, and the second
  // must see what the first saved.
  const std::string options = std::string(" --json --images ") + DELIVERABLE_SIM_IMAGES + " --board " + board + State();
  // Returns copies of the matching entries, so a caller may pass a temporary report, as the first
  // boot's check does.
  auto myGuidChanges = [](const nlohmann::json& report) {
    std::vector<nlohmann::json> changes;
    for (const nlohmann::json& change : report["variables"]) {
      if (change["name"] == "MYGUID") changes.push_back(change);
    }
    return changes;
  };

  BoardsimResult first = Run("boot --fresh" + options);
  ASSERT_EQ(first.exit_status, 0) << first.err;
  std::vector<nlohmann::json> created = myGuidChanges(nlohmann::json::parse(first.out));
  ASSERT_EQ(created.size(), 1u) << first.out;
  EXPECT_EQ(created[0]["change"], "created");
  EXPECT_EQ(created[0]["guid"], "8F132913-6907-4192-A227-6CBCD7A50E6C");
  EXPECT_EQ(created[0]["attributes"], "0x7");
  EXPECT_EQ(created[0]["size"], 9);
  // Nine bytes: the eight from the mirror tokens in order, 01 to 08, followed by the checksum 25.
  EXPECT_EQ(created[0]["data"], "010203040506070825");
  EXPECT_EQ(created[0]["image"], "FirewireDxe");

  BoardsimResult second = Run("boot" + options);
  ASSERT_EQ(second.exit_status, 0) << second.err;
  nlohmann::json report = nlohmann::json::parse(second.out);
  EXPECT_TRUE(myGuidChanges(report).empty()) << second.out;
  // Other images may change CMOS on this boot; the rule is only that FirewireDxe does not, since a
  // write by it would mean it found the mirror different.
  for (const nlohmann::json& change : report["cmos"]) {
    EXPECT_NE(change["image"], "FirewireDxe") << change;
  }
}

TEST_F(BoardsimTest, DefaultBoardRestoresThePasswordFieldWithoutShowingIt) {
  // The default board's first password field is empty and its CMOS backup intact.
  const std::string trace = (dir_.path() / "trace.jsonl").string();
  BoardsimResult result =
      Run(std::string("boot --fresh --json --images ") + DELIVERABLE_SIM_IMAGES + " --trace " + trace + State());
  ASSERT_EQ(result.exit_status, 0) << result.err;
  nlohmann::json report = nlohmann::json::parse(result.out);
  std::vector<nlohmann::json> restores;
  for (const nlohmann::json& change : report["variables"]) {
    if (change["name"] == "ZIVARERediz") restores.push_back(change);
  }
  // One entry means the field was written back once; a second write of the variable would show up
  // as another entry.
  ASSERT_EQ(restores.size(), 1u) << result.out;
  EXPECT_EQ(restores[0]["image"], "PasswordRestoreDxe");
  EXPECT_EQ(restores[0]["size"], 33);
  // The size and the writing image stay visible; only the bytes are replaced.
  EXPECT_EQ(restores[0]["data"], "<redacted>");

  // Neither the restored field nor the backup tokens appear in the report or the trace.
  std::vector<uint8_t> field;
  // The expected secret is rebuilt from the default state, because the report may not supply it.
  // at() throws if a backup token is absent, so the search cannot quietly run on a shorter field.
  for (uint16_t token : kFirstPasswordBackupTokens) field.push_back(sim::DefaultSetupEngineState().cmos.at(token));
  // Joined into one run of hex digits, the form in which the report shows the data of other
  // variables.
  const std::string fieldHex = sim::HexBytes(field.data(), field.size());
  for (const std::string& text : {result.out, ReadFile(trace)}) {
    EXPECT_EQ(text.find(fieldHex), std::string::npos);
  }
  // One backup byte is too short to search for as text, so the CMOS changes are checked by token
  // number, here for the first backup token.
  for (const nlohmann::json& token : report["cmos"]) {
    EXPECT_NE(token["token"], sim::Hex(kFirstPasswordBackupTokens[0], 4)) << token;
  }
}

TEST_F(BoardsimTest, SameInputsGiveTheSameTraceAndReport) {
  // Both runs take --fresh, because without it the second would start from the state the first
  // saved and could not be expected to match.
  const std::string options = std::string(" --fresh --images ") + DELIVERABLE_SIM_IMAGES + State();
  BoardsimResult first = Run("boot --trace " + (dir_.path() / "a.jsonl").string() + options);
  BoardsimResult second = Run("boot --trace " + (dir_.path() / "b.jsonl").string() + options);
  ASSERT_EQ(first.exit_status, 0) << first.err;
  ASSERT_EQ(second.exit_status, 0) << second.err;
  // The two commands differ only in the trace file's name, so the report must contain neither that
  // name nor anything else that varies from run to run, such as the host's clock.
  EXPECT_EQ(first.out, second.out);
  const std::string traceA = ReadFile(dir_.path() / "a.jsonl");
  // Two empty traces would also compare equal, so the first must be shown to hold something.
  EXPECT_FALSE(traceA.empty());
  EXPECT_EQ(traceA, ReadFile(dir_.path() / "b.jsonl"));
}

TEST_F(BoardsimTest, OpromAnswersFromSetupAndTheWatchers) {
  const std::string veto = dir_.Write("veto.json", R"({"oprom_watcher": "veto"})").string();
  const struct {
    const char* arguments;
    const char* answer;
    bool notified;  // a refusal by Setup is final: the watchers are not asked
  } cases[] = {
      {"--class 0x02", "must not run", false},  // Setup byte 39 is 0 on the default board
      {"--class 0x01", "may run", true},        // Setup byte 40 is 1
      {"--class 0x03", "may run", true},        // no watcher
      {"--class 0x03 --board VETO", "must not run", true},
      {"--class 0x02 --board VETO", "must not run", false},
  };
  // Class 0x03 with and without the veto board shows that a watcher can turn a yes into a no.
  // Class 0x02 with the veto board shows the order: Setup has already refused, so the notification
  // stays false even though a watcher is there.
  for (const auto& c : cases) {
    std::string arguments = c.arguments;
    // VETO is a placeholder in the table, whose argument strings are literals; the board file's
    // real path is known only at run time and is put in here.
    if (size_t at = arguments.find("VETO"); at != std::string::npos) arguments.replace(at, 4, veto);
    SCOPED_TRACE(arguments);
    BoardsimResult result = Run("oprom --fresh --json " + arguments + " --images " + DELIVERABLE_SIM_IMAGES + State());
    ASSERT_EQ(result.exit_status, 0) << result.err;
    nlohmann::json oprom = nlohmann::json::parse(result.out)["oprom"];
    EXPECT_EQ(oprom["answer"], c.answer);
    EXPECT_EQ(oprom["launch_notification"], c.notified);
  }
}

TEST_F(BoardsimTest, RomTableLooksRecordsUpInTheSecondVolume) {
  const std::string options = std::string(" --fresh --json --images ") + DELIVERABLE_SIM_IMAGES + State();
  BoardsimResult found = Run("romtable --key 0x01 --subkey 0x01" + options);
  ASSERT_EQ(found.exit_status, 0) << found.err;
  nlohmann::json record = nlohmann::json::parse(found.out)["romtable"];
  EXPECT_EQ(record["found"], true);
  EXPECT_EQ(record["data"], "10203040");
  // Same key as the record found above and a different subkey, so the lookup has to compare both.
  BoardsimResult missing = Run("romtable --key 0x01 --subkey 0x03" + options);
  // A record that is not there is an answer and not a failure: the command still exits with 0.
  ASSERT_EQ(missing.exit_status, 0) << missing.err;
  EXPECT_EQ(nlohmann::json::parse(missing.out)["romtable"]["found"], false);
  // Plain decimal numbers are accepted as well as 0x ones, and the text report has to say in words
  // what the JSON shows as false.
  BoardsimResult text =
      Run(std::string("romtable --key 9 --subkey 9 --fresh --images ") + DELIVERABLE_SIM_IMAGES + State());
  EXPECT_NE(text.out.find("not found"), std::string::npos) << text.out;
}

TEST_F(BoardsimTest, CommandsPrintTheirAnswerFirstThenAShortBootSummary) {
  // With this sub-class AhciSmm ends with EFI_NOT_FOUND, which gives the table its one case where
  // the boot summary has a failure to list.
  const std::string ide = " --board " + dir_.Write("ide.json", R"({"sata": {"sub_class": "0x01"}})").string();
  const struct {
    std::string arguments;
    std::string answer;   // how the first line starts
    std::string failure;  // a line the summary lists, or "" for a boot where nothing failed
  } cases[] = {
      {"romtable --key 1 --subkey 1", "ROM table record 0x01/0x01: 10203040", ""},
      {"oprom --class 0x01", "Option ROM of a class 0x01 device: ", ""},
      {"guid get", "1394 GUID record: ", ""},
      {"smi 0x8A --esi 0xA010", "Software SMI 0x8A on CPU 0", ""},
      {"ahci identify --port 0", "AHCI identify on port 0: EFI_SUCCESS", ""},
      {"ahci identify --port 0" + ide, "AHCI identify on port 0: no answer", "  image AhciSmm: EFI_NOT_FOUND\n"},
  };
  const std::string options = std::string(" --fresh --images ") + DELIVERABLE_SIM_IMAGES + State();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const BoardsimResult brief = Run(c.arguments + options);
    EXPECT_EQ(brief.out.rfind(c.answer, 0), 0u) << brief.out;
    // The leading newline requires the summary to start a line of its own, after the answer. The
    // count of nine dispatched images belongs to DELIVERABLE_SIM_IMAGES and changes with that
    // folder.
    const size_t summary = brief.out.find("\nBoard default: 9 images dispatched, handed off to the OS\n");
    ASSERT_NE(summary, std::string::npos) << brief.out;
    // Skips the newline that was matched, so the block starts with the "Board default" line and
    // runs to the end of the output.
    const std::string block = brief.out.substr(summary + 1);
    EXPECT_EQ(block.find("loaded at"), std::string::npos) << "the images' details wait for --verbose:\n" << block;
    EXPECT_NE(block.find("\nRun end: handed off, "), std::string::npos) << block;
    if (c.failure.empty()) {
      // Three newlines are the whole summary: the board line, the run-end line and one more. A
      // boot with failures adds lines, so there only the expected line is looked for.
      EXPECT_EQ(std::count(block.begin(), block.end(), '\n'), 3) << block;
    } else {
      EXPECT_NE(block.find(c.failure), std::string::npos) << block;
    }

    const BoardsimResult verbose = Run(c.arguments + " --verbose" + options);
    EXPECT_EQ(verbose.out.rfind(c.answer, 0), 0u) << verbose.out;
    EXPECT_NE(verbose.out.find("loaded at"), std::string::npos) << verbose.out;
    EXPECT_NE(verbose.out.find("\nBoot script: "), std::string::npos) << verbose.out;
    // --verbose may add detail but not change the outcome. This also covers the AHCI case without
    // an answer, whose status is compared and not spelled out.
    EXPECT_EQ(verbose.exit_status, brief.exit_status);
  }
}

TEST_F(BoardsimTest, SmmCallOutFailsTheRunWithExitStatus1) {
  // SmmProbe's handler for software SMI 0x5B calls through the boot-time boot services.
  const std::string options = std::string(" --fresh --json --images ") + SMM_IMAGES + State();
  // The control run: the same images with an SMI that makes no such call must give status 0 and an
  // empty stderr, so the failure below comes from the handler for 0x5B.
  BoardsimResult clean = Run("smi 0x5A" + options);
  EXPECT_EQ(clean.exit_status, 0) << clean.err;
  EXPECT_TRUE(clean.err.empty()) << clean.err;

  BoardsimResult callOut = Run("smi 0x5B" + options);
  EXPECT_EQ(callOut.exit_status, 1);
  EXPECT_EQ(callOut.err.rfind("boardsim: the run failed: smm-call-out: ", 0), 0u) << callOut.err;
  EXPECT_EQ(std::count(callOut.err.begin(), callOut.err.end(), '\n'), 1) << callOut.err;
  // The failed run still prints its full JSON report to standard output, so the cause can be read
  // there as well as on stderr.
  nlohmann::json report = nlohmann::json::parse(callOut.out);
  ASSERT_FALSE(report["diagnostics"].empty()) << callOut.out;
  EXPECT_EQ(report["diagnostics"][0]["kind"], "smm-call-out");
}

TEST_F(BoardsimTest, HelpListsTheCommandsAndTheirOptions) {
  // Help is asked for and so is no error: it goes to standard output with status 0, while a
  // missing subcommand is refused with status 2.
  BoardsimResult top = Run("--help");
  EXPECT_EQ(top.exit_status, 0);
  EXPECT_NE(top.out.find("boot"), std::string::npos) << top.out;
  EXPECT_NE(top.out.find("script"), std::string::npos) << top.out;
  BoardsimResult boot = Run("boot --help");
  EXPECT_EQ(boot.exit_status, 0);
  for (const char* option : {"--state", "--fresh", "--board", "--images", "--trace", "--json"}) {
    EXPECT_NE(boot.out.find(option), std::string::npos) << option << "\n" << boot.out;
  }
}

// The S3 road: boot, sleep entry, power loss, resume-script replay, SMIs 0xB3 and 0xB4.
class BoardsimS3Test : public BoardsimTest {
 protected:
  BoardsimResult RunS3(const std::string& arguments) {
    // The cycle starts from a fresh state, so a test can call this several times on its one folder
    // without an earlier cycle affecting the next. `arguments` has to begin with a space or be
    // empty.
    return Run("s3 --fresh" + arguments + " --images " + DELIVERABLE_SIM_IMAGES + State());
  }
  // The s3-script writes that reached the load-word register 0x58 of `controller` ("BB:DD.F").
  std::vector<uint64_t> LoadWordWrites(const std::filesystem::path& trace, const std::string& controller) {
    std::vector<uint64_t> values;
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);) {
      nlohmann::json access = nlohmann::json::parse(line);
      // Matching on the target and not the address catches a write whichever way it reached the
      // register, through configuration space or memory-mapped. The phase keeps out loads done
      // during the boot itself.
      if (access["phase"] == "s3-script" && access["op"] == "w" && access["target"] == "pci:" + controller + ":058") {
        EXPECT_EQ(access["width"], 4) << line;
        // Values are kept in trace order, which callers rely on to tell the words of one load from
        // the next.
        values.push_back(*sim::ParseHexNumber(access["value"].get<std::string>()));
      }
    }
    return values;
  }
};

TEST_F(BoardsimS3Test, ReplayLoadsTheGuidTheControllerHeldBeforeSleep) {
  const std::filesystem::path trace = dir_.path() / "trace.jsonl";
  BoardsimResult result = RunS3(" --json --trace " + trace.string());
  ASSERT_EQ(result.exit_status, 0) << result.err << result.out;
  nlohmann::json report = nlohmann::json::parse(result.out);
  const nlohmann::json& s3 = report["s3"];
  // Checked first, because the comparisons below would also hold if the GUID were null before and
  // after.
  ASSERT_TRUE(s3["guid_before_sleep"].is_string()) << s3;
  EXPECT_TRUE(s3["guid_after_power_loss"].is_null()) << s3;  // the power loss took it away
  EXPECT_EQ(s3["guid_after_replay"], s3["guid_before_sleep"]);
  EXPECT_EQ(report["firewire_guid"], s3["guid_before_sleep"]);
  EXPECT_EQ(s3["guid_restored"], true);
  EXPECT_EQ(s3["replay"]["timed_out"], false);
  EXPECT_TRUE(s3["replay"]["timeouts"].empty());
  // Together with the next line this says that the replay saw the whole recorded script and got
  // through it, with nothing skipped and no early stop.
  EXPECT_EQ(s3["replay"]["replayed"], report["boot_script"].size());
  EXPECT_EQ(s3["replay"]["entries"], report["boot_script"].size());
  EXPECT_EQ(s3["complete"], true);
  EXPECT_TRUE(s3["sleep_refused"].is_null());
  EXPECT_EQ(s3["software_smis"][0]["value"], "0xB3");
  EXPECT_EQ(s3["software_smis"][1]["value"], "0xB4");

  // Words 0-3 of a load come from the GUID record: record bytes 0-7 are the GUID read as a
  // big-endian number, word 0 = bytes 3|2, word 1 = bytes 1|0, word 2 = bytes 7|6, word 3 = 5|4.
  const uint64_t guid = *sim::ParseHexNumber(s3["guid_before_sleep"].get<std::string>());
  // For a GUID of 0x0011223344556677, word 0 is 0x2233, word 1 is 0x0011, word 2 is 0x6677 and
  // word 3 is 0x4455: each 32-bit half goes low word first.
  const uint64_t words[4] = {(guid >> 32) & 0xFFFF, guid >> 48, guid & 0xFFFF, (guid >> 16) & 0xFFFF};
  // Two loads of 19 words: the configuration writes recorded at Start, then the memory-mapped
  // ones recorded at ready-to-boot, both reaching the controller at 01:00.0.
  std::vector<uint64_t> loads = LoadWordWrites(trace, "01:00.0");
  ASSERT_EQ(loads.size(), 38u);
  // The loads start at indexes 0 and 19. Only the first four of the 19 words carry the GUID, so
  // the others are left unchecked.
  for (size_t load : {0u, 19u}) {
    // A write holds the word's index in its upper half and the data in its lower half; word 1 of
    // the example above is written as 0x00010011.
    for (uint64_t i = 0; i < 4; ++i) EXPECT_EQ(loads[load + i], (i << 16) | words[i]) << load + i;
  }

  // The resume SMIs come after the replay, their command-port (0xB0) writes in phase "smi".
  std::vector<nlohmann::json> smiWrites;
  // Overwritten at each script access, so after the loop it is the sequence number of the last
  // one.
  uint64_t lastScriptSeq = 0;
  std::ifstream in(trace);
  for (std::string line; std::getline(in, line);) {
    nlohmann::json access = nlohmann::json::parse(line);
    if (access["phase"] == "s3-script") lastScriptSeq = access["seq"];
    // Collected over the whole trace, so the count of two below also rules out a command-port
    // write at any other point of the run.
    if (access["addr"] == "0x00B0" && access["op"] == "w") smiWrites.push_back(access);
  }
  ASSERT_EQ(smiWrites.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(smiWrites[i]["phase"], "smi");
    EXPECT_EQ(smiWrites[i]["value"], i == 0 ? "0xB3" : "0xB4");
    EXPECT_GT(smiWrites[i]["seq"].get<uint64_t>(), lastScriptSeq);
  }
}

TEST_F(BoardsimS3Test, BehindTwoBridgesTheReadyToBootPollTimesOutAndIsReported) {
  // Ready-to-boot takes device 0 behind 00:15.2 for the controller; in this layout that is the
  // inner bridge 01:00.0, which never reports a load done. The configuration entries recorded
  // at Start have loaded the controller at 02:00.0 before that poll.
  const std::string board = dir_.Write("two.json", R"({"firewire": {"placement": "two-bridges"}})").string();
  const std::filesystem::path trace = dir_.path() / "trace.jsonl";
  BoardsimResult json = RunS3(" --json --board " + board + " --trace " + trace.string());
  // The expired poll alone makes the run fail: the GUID did come back, as the checks below show,
  // and restored and complete are separate verdicts.
  ASSERT_EQ(json.exit_status, 1) << json.err << json.out;
  nlohmann::json report = nlohmann::json::parse(json.out);
  const nlohmann::json& s3 = report["s3"];
  EXPECT_EQ(s3["guid_after_replay"], s3["guid_before_sleep"]);
  EXPECT_EQ(s3["guid_restored"], true);
  EXPECT_EQ(s3["replay"]["timed_out"], true);
  // A poll that times out does not end the replay; the entries after it are still carried out.
  EXPECT_EQ(s3["replay"]["replayed"], report["boot_script"].size());
  EXPECT_EQ(s3["complete"], false);
  ASSERT_EQ(s3["replay"]["timeouts"].size(), 1u) << s3;
  const nlohmann::json& timeout = s3["replay"]["timeouts"][0];
  // The timeout names its entry by index into the recorded boot script, which is how the two
  // report sections are joined.
  const nlohmann::json& polled = report["boot_script"][timeout["entry"].get<size_t>()];
  EXPECT_EQ(polled["kind"], "mem-poll");
  // In the standard memory-mapped configuration layout the bus number starts at bit 20, so
  // 0x00100000 is bus 1, device 0, function 0, and 0x5F is the register. That agrees with the
  // function 01:00.0 expected next.
  EXPECT_EQ(timeout["address"], "0xE010005F");
  EXPECT_EQ(timeout["function"], "01:00.0");
  EXPECT_EQ(timeout["at_controller"], false);
  // One load of 19 and not the two seen in the plain layout: the memory-mapped one went to the
  // bridge, and the controller has its GUID from the configuration writes alone.
  EXPECT_EQ(LoadWordWrites(trace, "02:00.0").size(), 19u);
  // The same poll among the waits that ran out, in the replay's phase, over its 100 ms.
  ASSERT_EQ(s3["waits_expired"].size(), 1u) << s3;
  const nlohmann::json& wait = s3["waits_expired"][0];
  EXPECT_EQ(wait["phase"], "boot-script replay");
  EXPECT_EQ(wait["step"], "entry " + std::to_string(timeout["entry"].get<size_t>()));
  EXPECT_EQ(wait["register"], "0xE010005F");
  // At least the limit and not exactly the limit, since the wait may end a little after the time
  // has run out.
  EXPECT_GE(wait["end_ns"].get<uint64_t>() - wait["start_ns"].get<uint64_t>(), sim::kPollTimeoutNs);

  BoardsimResult text = RunS3(" --board " + board);
  EXPECT_EQ(text.exit_status, 1);
  for (const std::string& expected :
       {"TIMEOUT entry " + std::to_string(timeout["entry"].get<size_t>()) + " (FirewireDxe): mem-poll 8-bit 0xE010005F",
        std::string("at 01:00.0, which is not the 1394 controller (02:00.0)"), std::string("Resume INCOMPLETE")}) {
    EXPECT_NE(text.out.find(expected), std::string::npos) << expected << "\n" << text.out;
  }
  // The help text of s3 has to mention the failing status that this test has just seen.
  EXPECT_NE(Run("s3 --help").out.find("exit status 1"), std::string::npos);
}

// One comparison decides each part after the resume and shows it: the SATA controller's identity
// is held on the default board; a block whose SATA mode (IDE) differs from the board's (AHCI)
// makes the resume program another identity, which is named and fails the run.
TEST_F(BoardsimS3Test, TheSataIdentityIsComparedAcrossTheResumeAndNamedWhenNotBack) {
  // The block's SataMode of 0 disagrees with the board's mode, so the resume programs device ID
  // 0x7800 where the boot had left 0x7801.
  const std::string ideMode = " --chipset-config " + dir_.Write("ide.json", R"({"SataMode": 0})").string();
  const std::string deviceIdLine = "SATA 00:11.0: device ID holds 0x7800, before sleep 0x7801";
  const struct {
    std::string arguments;
    int exitStatus;
    std::string deviceIdAfter;
    bool held;
  } cases[] = {{"", 0, "0x7801", true}, {ideMode, 1, "0x7800", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const BoardsimResult result = RunS3(" --json" + c.arguments);
    ASSERT_EQ(result.exit_status, c.exitStatus) << result.err;
    const nlohmann::json s3 = result.Json()["s3"];
    // Stays null if the part or the value is not in the report, and the comparisons after the
    // loops then fail.
    nlohmann::json deviceId;
    for (const nlohmann::json& part : s3["components"]) {
      if (part["part"] != "SATA 00:11.0") continue;
      for (const nlohmann::json& value : part["values"]) {
        if (value["name"] == "device ID") deviceId = value;
      }
    }
    EXPECT_EQ(deviceId["before_sleep"], "0x7801") << s3["components"];
    EXPECT_EQ(deviceId["after_resume"], c.deviceIdAfter);
    EXPECT_EQ(deviceId["as_before_sleep"], c.held);
    const std::vector<std::string> differences = s3["held_differences"];
    // The difference line must be there exactly once when the identity was lost, and not at all
    // when it was held.
    EXPECT_EQ(std::count(differences.begin(), differences.end(), deviceIdLine), c.held ? 0 : 1)
        << s3["held_differences"];
    // On the default board the list has to be empty altogether, so this also fails if some other
    // part comes back changed.
    EXPECT_EQ(differences.empty(), c.held) << s3["held_differences"];
    EXPECT_EQ(s3["complete"], c.held);
  }
  const BoardsimResult text = RunS3(ideMode);
  EXPECT_EQ(text.exit_status, 1);
  // The text report shows the loss three times: in the list of differences, beside the value in
  // the part's own table, and in the verdict that explains the exit status.
  for (const std::string& line : {"  NOT AS BEFORE SLEEP: " + deviceIdLine + "\n",
                                  std::string("      device ID: 0x7801 -> 0x7800  NOT AS BEFORE SLEEP\n"),
                                  std::string("  Resume INCOMPLETE (exit status 1)\n")}) {
    EXPECT_NE(text.out.find(line), std::string::npos) << line << text.out;
  }
}

// A sleep request that enters no sleep state ends the cycle there: nothing is compared, and the
// run fails naming why.
TEST_F(BoardsimS3Test, ASleepRequestThatEntersNoSleepStateFailsTheRunNamingIt) {
  // With a base of 0 the PM1 block answers at no port, so the write that asks for sleep has no
  // effect.
  const std::string board = dir_.Write("no-pm1.json", R"({"chip": {"pm1_event_base": 0}})").string();
  const BoardsimResult result = RunS3(" --json --board " + board);
  ASSERT_EQ(result.exit_status, 1) << result.err;
  const nlohmann::json s3 = result.Json()["s3"];
  EXPECT_EQ(s3["sleep_refused"],
            "the OS's write of PM1 control entered no sleep state (the PM1 block decodes no ports)");
  EXPECT_TRUE(s3["components"].empty()) << s3["components"];
  EXPECT_EQ(s3["complete"], false);
}

// The timeline: written by the tool as plain SVG naming every phase and step of the report's s3
// section, and rendered by an SVG renderer; a file that cannot be created refuses the run first.
TEST_F(BoardsimS3Test, TimelineNamesEveryPhaseAndStepAndRenders) {
  // The folder "absent" is never created, so the file cannot be opened.
  const BoardsimResult refused = RunS3(" --timeline " + (dir_.path() / "absent" / "t.svg").string());
  EXPECT_EQ(refused.exit_status, 2);
  EXPECT_NE(refused.err.find("cannot write timeline file"), std::string::npos) << refused.err;
  // This works only because the refused run is the first in this test; a completed run before it
  // would have left a state.json.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "state" / "state.json")) << "nothing ran";

  const std::filesystem::path svg = dir_.path() / "timeline.svg";
  const BoardsimResult result = RunS3(" --json --timeline " + svg.string());
  ASSERT_EQ(result.exit_status, 0) << result.err << result.out;
  const nlohmann::json s3 = result.Json()["s3"];
  const std::string picture = ReadFile(svg);
  // ChipsetSmm's handlers and phases, in the order the cycle runs them, between the SMIs'.
  std::vector<std::string> names;
  for (const nlohmann::json& phase : s3["phases"]) names.push_back(phase["name"]);
  // The full list is compared, so a phase that is added, dropped or moved fails here. Sleep entry
  // comes first, then the replay, then the two resume SMIs, each followed by the handlers it runs.
  EXPECT_EQ(names,
            (std::vector<std::string>{"sleep-entry SMI S3", "S3EntryHandler", "SleepEntryStep", "boot-script replay",
                                      "software SMI 0xB3", "ResumeRestoreHandler", "ResumeEarlyPhase",
                                      "software SMI 0xB4", "ResumeMidPhase", "ResumeLatePhase"}));
  // Index 6 is ResumeEarlyPhase in the list above, so a change to that order has to be carried
  // over to this line.
  EXPECT_EQ(s3["phases"][6]["steps"][1]["name"], "variant and strap gating");
  for (const nlohmann::json& phase : s3["phases"]) {
    // Names are escaped before the search because the picture is XML: a name with an ampersand or
    // an angle bracket appears there only in its escaped form.
    EXPECT_NE(picture.find(sim::XmlEscaped(phase["name"].get<std::string>())), std::string::npos) << phase;
    for (const nlohmann::json& step : phase["steps"]) {
      EXPECT_NE(picture.find(sim::XmlEscaped(step["name"].get<std::string>())), std::string::npos) << step;
    }
  }

  // Comes last on purpose of order: GTEST_SKIP leaves the test at once, and by now the checks on
  // names and phases have been made without needing the renderer.
  if (std::system("command -v rsvg-convert > /dev/null 2>&1") != 0) {
    GTEST_SKIP() << "rsvg-convert is not installed (package librsvg2-bin; scripts/install-deps.sh "
                    "installs it): the render was not checked";
  }
  const std::filesystem::path png = dir_.path() / "timeline.png";
  const std::string render = "rsvg-convert '" + svg.string() + "' -o '" + png.string() + "' 2>&1";
  ASSERT_EQ(std::system(render.c_str()), 0) << render;
  // A PNG file begins with the byte 0x89 and the letters PNG. The hex escape ends before the P,
  // which is not a hex digit.
  EXPECT_EQ(ReadFile(png).substr(0, 4), "\x89PNG");
}

}  // namespace

// Three runs share one state folder: the first creates the state, the refused second must leave it
// as it was, and the third boots from it.
TEST_F(BoardsimTest, RunComposesStepsAfterOneBootAndRefusesAMalformedOneBeforeRunning) {
  const std::string options = std::string(" --json --images ") + DELIVERABLE_SIM_IMAGES + State();
  BoardsimResult run = Run("run smi:0x8A sleep:s3 io-write:0x0C50:0x12 sleep:s5 --fresh" + options);
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const nlohmann::json section = nlohmann::json::parse(run.out)["run"];
  // All four steps are listed, so the run went on after the resume from S3 and ended only with S5.
  ASSERT_EQ(section["steps"].size(), 4u) << section;
  EXPECT_EQ(section["steps"][0]["step"], "smi:0x8A");
  EXPECT_EQ(section["steps"][0]["smis"][0], (nlohmann::json{{"smi", "software 0x8A"}, {"handlers", 1}}));
  EXPECT_EQ(section["steps"][1]["resume_complete"], true);
  EXPECT_EQ(section["steps"][3]["smis"][0]["smi"], "sleep entry S5");
  EXPECT_EQ(section["end"], "powered off (S5)");

  const std::filesystem::path state = dir_.path() / "state" / "state.json";
  // Taken before the refused run, to be compared byte for byte afterwards.
  const std::string saved = ReadFile(state);

  // The first step is well formed and only the second lacks its value. Status 2 with no output
  // therefore shows that the whole list is checked before the first step runs.
  BoardsimResult bad = Run("run smi:0xA0 io-write:0xCF9" + options);
  EXPECT_EQ(bad.exit_status, 2);
  EXPECT_EQ(bad.err, "boardsim: step 'io-write:0xCF9': expected io-write:PORT:VALUE\n");
  EXPECT_TRUE(bad.out.empty()) << bad.out;
  EXPECT_EQ(ReadFile(state), saved);  // refused before the board ran: no state written

  // A reset ends the run at its step, as a run end and not a failure; the rest is listed unrun.
  // ChipsetSmm traps the OS's write and starts the reset from what port 0xCF9 holds (0x00 here)
  // plus bit 2, whatever the OS wrote.
  BoardsimResult reset = Run("run io-write:0xCF9:0x06 smi:0x8A" + options);
  ASSERT_EQ(reset.exit_status, 0) << reset.err;
  const nlohmann::json report = nlohmann::json::parse(reset.out);
  // 0x00 with bit 2 set is 0x04. Had the OS's own value got through, this would read 0x06.
  EXPECT_EQ(report["run"]["end"], "reset (0xCF9 0x04)");
  // The step that caused the reset counts as run; the one after it appears under not_run and
  // nowhere else.
  EXPECT_EQ(report["run"]["steps"].size(), 1u);
  EXPECT_EQ(report["run"]["steps"][0]["smis"][0]["smi"], "I/O trap 0x0CF9");
  EXPECT_EQ(report["run"]["not_run"], nlohmann::json::array({"smi:0x8A"}));
  EXPECT_EQ(report["run_end"], "reset (0xCF9 0x04)");
}

// A run the platform (a reset, a power-off, a timed power cycle) or the watchdog ends inside the
// command's own work keeps that command's section up to the end, marked with what ended it.
TEST_F(BoardsimTest, CommandCutShortKeepsItsSectionUpToTheEnd) {
  // Writes the file and returns its path with a leading space, ready to follow an option. The file
  // names must differ from one another, since the later cases still need the earlier files.
  const auto config = [&](const char* name, const std::string& json) { return " " + dir_.Write(name, json).string(); };
  // ResetRequest chooses how the platform ends the run in the table below: 2 and 3 write 0x06 and
  // 0x0E to port 0xCF9, 1 writes 0xFE to port 0x64, and 4, here with chip revision 0x13, ends in a
  // power cycle by the RTC alarm.
  const std::string reset = " --chipset-config" + config("cf9.json", R"({"ResetRequest": 2})");
  const std::string fullReset = " --chipset-config" + config("cf9full.json", R"({"ResetRequest": 3})");
  const std::string keyboard = " --chipset-config" + config("kbc.json", R"({"ResetRequest": 1})");
  const std::string powerCycle = " --chipset-config" + config("cycle.json", R"({"ResetRequest": 4})") + " --board" +
                                 config("rev13.json", R"({"chip": {"revision": "0x13"}})");
  // Past the boot, inside the resume's second SMI; the AHCI call's hung command waits longer.
  const std::string watchdog = " --board" + config("wd.json", R"({"watchdog_ms": 15})");
  const std::string hang = " --board" + config("hang.json", R"({"watchdog_ms": 200, "sata": {"ports": [{"device": "ata",
                                              "hang_command": "0xEC"}]}})");
  using Check = void (*)(const nlohmann::json& report);
  // The checks are plain function pointers, so their lambdas can capture nothing and work from the
  // report alone. A null one means the common checks in the loop are enough for that case.
  const struct {
    std::string arguments;
    int exitStatus;
    std::string end;       // the run end
    std::string endedAt;   // JSON pointer to where the section names it
    std::string textMark;  // a line of the text report
    Check check;
  } cases[] = {
      {"s3" + reset, 0, "reset (0xCF9 0x06)", "/s3/ended/by",
       "ENDED by reset (0xCF9 0x06) in ResumeLatePhase / reset request",
       [](const nlohmann::json& report) {
         const nlohmann::json& s3 = report["s3"];
         std::vector<std::string> names;
         for (const nlohmann::json& phase : s3["phases"]) names.push_back(phase["name"]);
         EXPECT_EQ(names, (std::vector<std::string>{"sleep-entry SMI S3", "S3EntryHandler", "SleepEntryStep",
                                                    "boot-script replay", "software SMI 0xB3", "ResumeRestoreHandler",
                                                    "ResumeEarlyPhase", "software SMI 0xB4", "ResumeMidPhase",
                                                    "ResumeLatePhase"}));
         // The phase that was cut short must still carry its access count and duration, although
         // it never returned.
         const nlohmann::json& late = s3["phases"].back();
         EXPECT_GT(late["accesses"].get<uint64_t>(), 0u);
         EXPECT_GT(late["t_ns"].get<uint64_t>(), 0u);
         EXPECT_EQ(late["steps"].back()["name"], "reset request");
         EXPECT_EQ(late["steps"].back()["accesses"], 1);  // the write to 0xCF9, the last of the run
         // The whole object is compared, so the section has to name the cause, the phase and the
         // step, and nothing more.
         EXPECT_EQ(
             s3["ended"],
             (nlohmann::json{{"by", "reset (0xCF9 0x06)"}, {"phase", "ResumeLatePhase"}, {"step", "reset request"}}));
         EXPECT_EQ(s3["complete"], true);  // a reset the configuration asks for is no failure
         // The cycle never reached its end, so there are no before and after values to compare.
         EXPECT_TRUE(s3["components"].empty());
       }},
      {"s3" + powerCycle, 0, "power cycle (RTC alarm)", "/s3/ended/by",
       "ENDED by power cycle (RTC alarm) in ResumeLatePhase / reset request", nullptr},
      {"s3" + watchdog, 3, "watchdog", "/s3/ended/by", "Resume STOPPED by the watchdog (exit status 3)",
       [](const nlohmann::json& report) {
         const nlohmann::json& s3 = report["s3"];
         // Where exactly the watchdog strikes is left open; the rule is that the place named must
         // be the last phase and the last step listed.
         EXPECT_EQ(s3["ended"]["phase"], s3["phases"].back()["name"]);
         EXPECT_EQ(s3["ended"]["step"], s3["phases"].back()["steps"].back()["name"]);
         EXPECT_EQ(s3["software_smis"].size(), 2u);
       }},
      {"smi 0xB4 --esi 0x1234" + keyboard, 0, "reset (0x64 0xFE)", "/smi/ended_inside",
       "after:  none, the platform ended the run inside the SMI: reset (0x64 0xFE)",
       [](const nlohmann::json& report) {
         EXPECT_EQ(report["smi"]["before"]["esi"], "0x00001234");
         // The registers before the SMI are kept, while those after it are present as null, since
         // the handler never came back.
         EXPECT_TRUE(report["smi"]["after"].is_null());
       }},
      {"smi 0xB4" + powerCycle, 0, "power cycle (RTC alarm)", "/smi/ended_inside",
       "after:  none, the platform ended the run inside the SMI: power cycle (RTC alarm)", nullptr},
      {"run smi:0x8A sleep:s3 smi:0x8A" + fullReset, 0, "reset (0xCF9 0x0E)", "/run/steps/1/ended_by",
       "ENDED by reset (0xCF9 0x0E) in ResumeLatePhase / reset request",
       [](const nlohmann::json& report) {
         const nlohmann::json& run = report["run"];
         EXPECT_EQ(run["end"], "reset (0xCF9 0x0E)");
         EXPECT_EQ(run["steps"][1]["s3"]["ended"]["phase"], "ResumeLatePhase");
         // The step that was under way when the reset came stays among the steps with its S3
         // section; only the step behind it is listed as not run.
         EXPECT_EQ(run["not_run"], nlohmann::json::array({"smi:0x8A"}));
       }},
      {"run smi:0x8A sleep:s3 smi:0x8A" + watchdog, 3, "watchdog", "/run/steps/1/ended_by",
       "Not run (the watchdog stopped the run): smi:0x8A",
       [](const nlohmann::json& report) {
         const nlohmann::json& run = report["run"];
         EXPECT_EQ(run["end"], "watchdog");
         EXPECT_EQ(run["steps"][0]["smis"][0]["smi"], "software 0x8A");
         EXPECT_EQ(run["steps"][1]["s3"]["ended"]["by"], "watchdog");
         EXPECT_EQ(run["not_run"], nlohmann::json::array({"smi:0x8A"}));
       }},
      {"ahci identify --port 0" + hang, 3, "watchdog", "/ahci/ended_inside",
       "ENDED by watchdog inside the service call; no answer",
       [](const nlohmann::json& report) {
         EXPECT_EQ(report["ahci"]["owner_before"]["PxCMD"], "0x0000C013");
         // The AHCI section leaves the missing half out entirely, where the SMI section above
         // shows it as null.
         EXPECT_FALSE(report["ahci"].contains("owner_after"));
       }},
  };
  // --fresh matters here, because each case runs twice and both runs must start from the same
  // state to end in the same way.
  const std::string options = std::string(" --fresh --images ") + DELIVERABLE_SIM_IMAGES + State();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const BoardsimResult json = Run(c.arguments + " --json" + options);
    ASSERT_EQ(json.exit_status, c.exitStatus) << json.err;
    const nlohmann::json report = json.Json();
    EXPECT_EQ(report["run_end"], c.end);
    // The pointer leads to the command's own section, for example /run/steps/1/ended_by for the
    // second step of a run. It must name the same end as the report's top-level run_end.
    EXPECT_EQ(report[nlohmann::json::json_pointer(c.endedAt)], c.end) << report.dump().substr(0, 2000);
    if (c.check) c.check(report);
    // The same case again without --json: the exit status has to be the same in either format, and
    // the text has to carry both the section's mark and the run-end line.
    const BoardsimResult text = Run(c.arguments + options);
    EXPECT_EQ(text.exit_status, c.exitStatus);
    EXPECT_NE(text.out.find(c.textMark), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("Run end: " + c.end), std::string::npos);
  }
}
