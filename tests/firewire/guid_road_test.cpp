// The road of a GUID change, end to end through boardsim: an OS tool writes the GUID through
// software SMI 0x8A; the next boot loads it into the controller and mirrors it into CMOS.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/support/boardsim_runner.h"

namespace {

namespace fs = std::filesystem;

using test_support::BoardsimResult;
using test_support::TempDir;

// The two images of the 1394 identity, alone in an image folder.
class GuidRoadTest : public ::testing::Test {
 protected:
  // Each test gets its own temporary folder holding just these two images, so runs of different
  // tests share neither images nor state.
  void SetUp() override {
    fs::create_directories(dir_.path() / "images");
    for (const char* name : {"FirewireDxe.efi", "FirewireGuidSmm.efi"}) {
      fs::copy_file(fs::path(SIM_IMAGES) / name, dir_.path() / "images" / name);
    }
  }
  // Every run of one test uses the same state folder. This is how the boot finds the variable
  // written by the earlier guid command, and how the later get sees it too.
  BoardsimResult Run(const std::string& arguments) {
    return test_support::RunBoardsim(
        arguments + " --images " + (dir_.path() / "images").string() + " --state " + (dir_.path() / "state").string(),
        dir_);
  }

  TempDir dir_;
};

TEST_F(GuidRoadTest, GuidSetThenBootLoadsTheControllerAndRewritesTheMirror) {
  BoardsimResult set = Run("guid set 0123456789ABCDEF --fresh --json");
  ASSERT_EQ(set.exit_status, 0) << set.err;
  EXPECT_EQ(set.Json()["guid"]["set"], "0123456789ABCDEF");

  BoardsimResult boot = Run("boot --json");
  ASSERT_EQ(boot.exit_status, 0) << boot.err;
  nlohmann::json report = boot.Json();
  EXPECT_EQ(report["firewire_guid"], "0x0123456789ABCDEF");
  // The mirror: record byte k in token 0x82B8 + 8k, the checksum last.
  const char* tokens[] = {"0x82B8", "0x82C0", "0x82C8", "0x82D0", "0x82D8", "0x82E0", "0x82E8", "0x82F0", "0x82F8"};
  const char* bytes[] = {"0x01", "0x23", "0x45", "0x67", "0x89", "0xAB", "0xCD", "0xEF", "0xC1"};
  // Exactly nine changed tokens are expected: the mirror did not hold this record before, so the
  // boot wrote all of it. The last byte is 0xC1 because the GUID bytes sum to 0x3C0 and the
  // checksum adds one.
  ASSERT_EQ(report["cmos"].size(), 9u);
  for (size_t k = 0; k < 9; ++k) {
    EXPECT_EQ(report["cmos"][k]["token"], tokens[k]);
    EXPECT_EQ(report["cmos"][k]["new"], bytes[k]);
  }

  BoardsimResult get = Run("guid get --json");
  ASSERT_EQ(get.exit_status, 0) << get.err;
  EXPECT_EQ(get.Json()["guid"]["guid"], "0123456789ABCDEF");
  EXPECT_EQ(get.Json()["guid"]["checksum"], "0xC1");
}

TEST_F(GuidRoadTest, SmiPrintsTheRegisterImagesAfterTheSmi) {
  // ESI is compared as a whole, so 0x0001A010 does not count as the read code 0xA010. The handler
  // therefore leaves the registers alone, and ECX must still hold 5 afterwards.
  BoardsimResult smi = Run("smi 0x8A --esi 0x0001A010 --ecx 5 --cpu 1 --fresh --json");
  ASSERT_EQ(smi.exit_status, 0) << smi.err;
  nlohmann::json section = smi.Json()["smi"];
  EXPECT_EQ(section["value"], "0x8A");
  EXPECT_EQ(section["cpu"], 1);
  EXPECT_EQ(section["after"]["ecx"], "0x00000005");
  EXPECT_EQ(section["after"], section["before"]);
}

TEST_F(GuidRoadTest, BadValuesAreOneLineOnStderrAndExitStatus2) {
  // The GUID values are one digit short, one digit long, the right length with a non-hex G, and
  // the right length only because 0x takes up two characters. The numbers sit just past their
  // limits: 0x100 for a byte, 0x100000000 for 32 bits, and CPU 4 where the indexes are 0 to 3.
  const struct {
    const char* arguments;
    const char* message;
  } cases[] = {
      {"guid set 0123456789ABCDE", "expected 16 hex digits"},
      {"guid set 0123456789ABCDEF0", "expected 16 hex digits"},
      {"guid set 0123456789ABCDEG", "expected 16 hex digits"},
      {"guid set 0x23456789ABCDEF", "expected 16 hex digits"},
      {"guid set", "missing the 16 hex digits"},
      {"guid get 00", "takes no value"},
      {"guid frob", "expected get or set"},
      {"smi 0x100", "VALUE: expected a number from 0 to 0xFF"},
      {"smi 0x8A --esi 0x100000000", "--esi: expected a number"},
      {"smi 0x8A --cpu 4", "--cpu: the board has 4 CPUs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    // The option goes after the arguments, so "guid set" is followed by --fresh, which must not be
    // taken for the missing digits.
    BoardsimResult result = Run(std::string(c.arguments) + " --fresh");
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    // Exactly one newline means the message stands alone, with no usage text after it.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_TRUE(result.out.empty());
  }
}

}  // namespace
