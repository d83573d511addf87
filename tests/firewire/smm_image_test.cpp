// The simulator image of FirewireGuidSmm on the board: the boot-time copy registers its file with
// the SMM base protocol, which loads a second, independent copy into SMRAM and enters it there.
#include <gtest/gtest.h>

#include <filesystem>

#include "firewire/guid_smm.h"
#include "platform/guids.h"
#include "sim/board/board.h"
#include "sim/board/board_file.h"

namespace {

namespace fs = std::filesystem;

// Gives each test its own image directory and a powered-on board that has not booted, so a test
// can arrange failures before calling Boot.
class SmmImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test name in the path keeps tests running in parallel from deleting each other's images.
    dir_ = fs::path(::testing::TempDir()) /
           ("smm_image_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Clears what an aborted run left behind; a missing directory is not an error here.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::copy_file(fs::path(SIM_IMAGES) / "FirewireGuidSmm.efi", dir_ / "FirewireGuidSmm.efi");
    board_.emplace(sim::DefaultBoardConfig(), dir_);
    board_->PowerOn(std::nullopt);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
  // Optional because the board needs dir_, which is known only in SetUp; it is destroyed with the
  // fixture, after TearDown has removed the directory.
  std::optional<sim::Board> board_;
};

TEST_F(SmmImageTest, RegisterLoadsASecondCopyIntoSmramThatServesTheSmi) {
  sim::Board& board = *board_;
  board.Boot();
  // An assertion rather than an expectation, since the next line indexes the first run.
  ASSERT_EQ(board.runs().size(), 1u);
  EXPECT_EQ(board.runs()[0].status, EFI_SUCCESS);

  sim::SmmFoundation& smm = board.smm();
  ASSERT_EQ(smm.images().size(), 1u);
  const sim::SmmImage& copy = *smm.images()[0];
  EXPECT_EQ(copy.name, "FirewireGuidSmm");
  EXPECT_EQ(copy.entryStatus, EFI_SUCCESS);
  EXPECT_TRUE(smm.smram().Contains(copy.image.base));
  EXPECT_NE(copy.image.address(), board.runs()[0].base);
  ASSERT_EQ(smm.registry().all().size(), 1u);
  sim::SmiHandlerRegistry::Handlers found = smm.registry().SoftwareSmi(kGuidSwSmiValue);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_STREQ(sim::DispatcherName(found[0]->context), "EFI_SMM_SW_DISPATCH_PROTOCOL");
  EXPECT_EQ(found[0]->owner, "FirewireGuidSmm (SMM)");
  // The handler's address lies in SMRAM, so the SMI enters the second copy's code and not the
  // boot-time copy's.
  EXPECT_TRUE(smm.smram().Contains(found[0]->function));

  // The write goes through the SMRAM copy's own tables: the SMM runtime table.
  board.RaiseSoftwareSmi(
      {.value = 0x8A, .registers = {.ebx = 0xEFCDAB89, .ecx = 0x67452301, .esi = kGuidWriteFunction}});
  // The read starts with ecx zero, so the value must come from what the write stored: the half
  // passed in ebx returns in edx, the other in ecx, and the low byte of ebx holds 0xC1.
  sim::SmiRegisters after = board.RaiseSoftwareSmi({.value = 0x8A, .registers = {.esi = kGuidReadFunction}});
  EXPECT_EQ(after.ecx, 0x67452301u);
  EXPECT_EQ(after.edx, 0xEFCDAB89u);
  EXPECT_EQ(after.ebx & 0xFF, 0xC1u);
  EXPECT_EQ(board.firmware().log().CallsOf("SmmRuntime.SetVariable").size(), 1u);
  EXPECT_TRUE(board.firmware().log().CallsOf("SetVariable").empty());
  EXPECT_TRUE(board.firmware().diagnostics().empty());
}

TEST_F(SmmImageTest, RegisterFailureIsTheBootCopysResultAndLoadsNothing) {
  // Must precede Boot, which is when the image registers.
  board_->smm().FailRegister(1, EFI_OUT_OF_RESOURCES);
  board_->Boot();
  ASSERT_EQ(board_->runs().size(), 1u);
  EXPECT_EQ(board_->runs()[0].status, EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(board_->smm().images().empty());
  EXPECT_TRUE(board_->smm().registry().all().empty());
}

TEST(SmmBoardSettingsTest, BoardFileSetsTheSmmFoundationAndRefusesBadValues) {
  sim::BoardConfig config = sim::DefaultBoardConfig();
  sim::ApplyBoardFile(config, nlohmann::json::parse(R"({"smm": {"cpus": 2, "runtime_services": false}})"), "b.json");
  EXPECT_EQ(config.smm.numberOfCpus, 2u);
  EXPECT_FALSE(config.smm.smmRuntimeServices);
  // The JSON leaves this key out, so the default must survive.
  EXPECT_TRUE(config.smm.smiCpuIndexTable);
  // In order: a count below the range, one above it, an unknown key, and a number where a boolean
  // belongs.
  for (const char* bad : {R"({"smm": {"cpus": 0}})", R"({"smm": {"cpus": 65}})", R"({"smm": {"threads": 1}})",
                          R"({"smm": {"cpu_index_table": 1}})"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(sim::ApplyBoardFile(config, nlohmann::json::parse(bad), "b.json"), sim::BoardFileError);
  }
}

}  // namespace
