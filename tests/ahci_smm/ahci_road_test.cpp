// AhciSmm's image on the board, called as the platform's other SMM code calls it, and the same
// road through boardsim: the disk's model string, a block written and read back, and the
// owner's registers as before.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "sim/board/ahci_client.h"
#include "sim/board/board.h"
#include "tests/support/boardsim_runner.h"

namespace {

namespace fs = std::filesystem;

using test_support::BoardsimResult;
using test_support::TempDir;

// The AhciSmm image alone in an image folder.
class AhciRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_.path() / "images");
    fs::copy_file(fs::path(SIM_IMAGES) / "AhciSmm.efi", dir_.path() / "images" / "AhciSmm.efi");
  }
  BoardsimResult Run(const std::string& arguments) {
    return test_support::RunBoardsim(
        arguments + " --images " + (dir_.path() / "images").string() + " --state " + (dir_.path() / "state").string(),
        dir_);
  }
  std::vector<uint8_t> Sectors(size_t count) {
    std::mt19937 random(7);
    std::vector<uint8_t> bytes(count * 512);
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
    return bytes;
  }

  TempDir dir_;
};

TEST_F(AhciRoadTest, TheImageServesIdentifyAndABlockRoundTripOnTheDefaultBoard) {
  sim::Board board(sim::DefaultBoardConfig(), dir_.path() / "images");
  board.PowerOn(std::nullopt);
  board.Boot();
  sim::AhciServiceClient client(board);
  ASSERT_NE(client.service(), nullptr) << "the record is in the SMM configuration table";
  EXPECT_TRUE(board.firmware().log().diagnostics().empty());

  const sim::AhciPortRegisters owner0 = client.Registers(0);
  const sim::AhciPortRegisters owner1 = client.Registers(1);
  sim::AhciCallResult identify = client.Identify(0, kAhciDirectPort);
  ASSERT_EQ(identify.status, EFI_SUCCESS);
  EXPECT_EQ(sim::AhciServiceClient::ModelString(identify.data), "SIM SATA DISK");
  sim::AhciCallResult drive = client.Identify(1, kAhciDirectPort);
  ASSERT_EQ(drive.status, EFI_SUCCESS);
  EXPECT_EQ(sim::AhciServiceClient::ModelString(drive.data), "SIM ATAPI DRIVE");

  const std::vector<uint8_t> block = Sectors(3);
  ASSERT_EQ(client.Write(0, kAhciDirectPort, 4000, block).status, EFI_SUCCESS);
  sim::AhciCallResult back = client.Read(0, kAhciDirectPort, 4000, 3);
  ASSERT_EQ(back.status, EFI_SUCCESS);
  EXPECT_EQ(back.data, block);
  EXPECT_EQ(client.Registers(0), owner0);
  EXPECT_EQ(client.Registers(1), owner1);
  EXPECT_TRUE(board.firmware().log().diagnostics().empty()) << "the service calls no table outside SMRAM";
}

TEST_F(AhciRoadTest, BoardsimWritesABlockThatTheNextRunReadsBack) {
  BoardsimResult identify = Run("ahci identify --port 0 --fresh --json");
  ASSERT_EQ(identify.exit_status, 0) << identify.err;
  EXPECT_EQ(identify.Json()["ahci"]["model"], "SIM SATA DISK");
  EXPECT_EQ(identify.Json()["ahci"]["owner_restored"], true);

  const std::vector<uint8_t> block = Sectors(2);
  {
    std::ofstream out(dir_.path() / "block.bin", std::ios::binary);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
  }
  BoardsimResult write = Run("ahci write --port 0 --lba 21 --file " + (dir_.path() / "block.bin").string());
  ASSERT_EQ(write.exit_status, 0) << write.err;
  EXPECT_NE(write.out.find("(as before)"), std::string::npos) << write.out;

  BoardsimResult read = Run("ahci read --port 0 --lba 21 --count 2 --out " + (dir_.path() / "back.bin").string());
  ASSERT_EQ(read.exit_status, 0) << read.err;
  const std::string back = test_support::ReadFile(dir_.path() / "back.bin");
  EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.end()), block);

  BoardsimResult fresh = Run("ahci read --port 0 --lba 21 --count 1 --fresh --json");
  ASSERT_EQ(fresh.exit_status, 0) << fresh.err;
  EXPECT_EQ(fresh.Json()["ahci"]["data"], std::string(1024, '0')) << "--fresh starts from blank disks";
}

TEST_F(AhciRoadTest, BoardsimAnswersWithoutAServiceOrForBadInput) {
  {
    std::ofstream board(dir_.path() / "ide.json");
    board << R"({"sata": {"sub_class": "0x01"}})";
  }
  BoardsimResult ide = Run("ahci identify --port 0 --fresh --board " + (dir_.path() / "ide.json").string());
  EXPECT_EQ(ide.exit_status, 1);
  EXPECT_NE(ide.out.find("AhciSmm published no service record"), std::string::npos) << ide.out;

  const struct {
    const char* arguments;
    const char* message;
  } bad[] = {
      {"ahci identify --port 40", "--port"},
      {"ahci write --port 1 --file /nonexistent", "--file"},
      {"ahci read --port 0 --count 0", "--count"},
  };
  for (const auto& c : bad) {
    BoardsimResult run = Run(std::string(c.arguments) + " --fresh");
    EXPECT_EQ(run.exit_status, 2) << c.arguments;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.arguments << ": " << run.err;
  }
}

}  // namespace
