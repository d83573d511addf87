// AhciSmm's image on the board, called as the platform's other SMM code calls it, and the same
// road through boardsim: the disk's model string, a block written and read back, and the
// owner's registers as before.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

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
  // SetUp runs before each test on a new fixture object. copy_file throws when the built image is
  // missing, so the test then fails here and not later with a confusing missing-service message.
  void SetUp() override {
    fs::create_directories(dir_.path() / "images");
    fs::copy_file(fs::path(SIM_IMAGES) / "AhciSmm.efi", dir_.path() / "images" / "AhciSmm.efi");
  }
  // The same image and state folders go into every call, so sectors written by one Run are there
  // for the next Run of the same test unless its arguments carry --fresh.
  BoardsimResult Run(const std::string& arguments) {
    return test_support::RunBoardsim(
        arguments + " --images " + (dir_.path() / "images").string() + " --state " + (dir_.path() / "state").string(),
        dir_);
  }
  // The generator is reseeded with 7 on each call, so the bytes repeat from run to run, and a
  // shorter request equals the start of a longer one. Patterned data keeps a blank or misplaced
  // sector from passing for the block.
  std::vector<uint8_t> Sectors(size_t count) {
    std::mt19937 random(7);
    std::vector<uint8_t> bytes(count * 512);
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
    return bytes;
  }

  // Holds the images, the state that links successive runs, and the scratch files the tests pass
  // by path.
  TempDir dir_;
};

TEST_F(AhciRoadTest, TheImageServesIdentifyAndABlockRoundTripOnTheDefaultBoard) {
  sim::Board board(sim::DefaultBoardConfig(), dir_.path() / "images");
  board.PowerOn(std::nullopt);
  board.Boot();
  sim::AhciServiceClient client(board);
  ASSERT_NE(client.service(), nullptr) << "the record is in the SMM configuration table";
  EXPECT_TRUE(board.firmware().log().diagnostics().empty());

  // Both snapshots must come before the first service call: the comparisons at the end then cover
  // the identify, write and read together, and show that work on port 0 leaves port 1 alone too.
  const sim::AhciPortRegisters owner0 = client.Registers(0);
  const sim::AhciPortRegisters owner1 = client.Registers(1);
  sim::AhciCallResult identify = client.Identify(0, kAhciDirectPort);
  ASSERT_EQ(identify.status, EFI_SUCCESS);
  EXPECT_EQ(sim::DecodeIdentify(identify.data).model, "SIM SATA DISK");
  sim::AhciCallResult drive = client.Identify(1, kAhciDirectPort);
  ASSERT_EQ(drive.status, EFI_SUCCESS);
  EXPECT_EQ(sim::DecodeIdentify(drive.data).model, "SIM ATAPI DRIVE");

  // Three sectors are 1536 bytes and cover LBA 4000 to 4002, so the transfer has to advance over
  // more than one sector.
  const std::vector<uint8_t> block = Sectors(3);
  ASSERT_EQ(client.Write(0, kAhciDirectPort, 4000, block).status, EFI_SUCCESS);
  sim::AhciCallResult back = client.Read(0, kAhciDirectPort, 4000, 3);
  ASSERT_EQ(back.status, EFI_SUCCESS);
  EXPECT_EQ(back.data, block);
  EXPECT_EQ(client.Registers(0), owner0);
  EXPECT_EQ(client.Registers(1), owner1);
  EXPECT_TRUE(board.firmware().log().diagnostics().empty()) << "the service calls no table outside SMRAM";
}

// The order of the runs matters. The first clears the state with --fresh, the write and the read
// leave it out so that the disk survives between them, and the last clears it again to show that
// the data goes.
TEST_F(AhciRoadTest, BoardsimWritesABlockThatTheNextRunReadsBack) {
  BoardsimResult identify = Run("ahci identify --port 0 --fresh --json");
  ASSERT_EQ(identify.exit_status, 0) << identify.err;
  EXPECT_EQ(identify.Json()["ahci"]["model"], "SIM SATA DISK");
  EXPECT_EQ(identify.Json()["ahci"]["owner_restored"], true);

  const std::vector<uint8_t> block = Sectors(2);
  {
    // The inner scope closes the stream, which flushes the file before boardsim opens it.
    std::ofstream out(dir_.path() / "block.bin", std::ios::binary);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
  }
  BoardsimResult write = Run("ahci write --port 0 --lba 21 --file " + (dir_.path() / "block.bin").string());
  ASSERT_EQ(write.exit_status, 0) << write.err;
  EXPECT_NE(write.out.find("(as before)"), std::string::npos) << write.out;

  BoardsimResult read = Run("ahci read --port 0 --lba 21 --count 2 --out " + (dir_.path() / "back.bin").string());
  ASSERT_EQ(read.exit_status, 0) << read.err;
  const std::string back = test_support::ReadFile(dir_.path() / "back.bin");
  // Comparing whole vectors checks the length as well: 2 sectors must give exactly 1024 bytes.
  EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.end()), block);

  BoardsimResult fresh = Run("ahci read --port 0 --lba 21 --count 1 --fresh --json");
  ASSERT_EQ(fresh.exit_status, 0) << fresh.err;
  // One sector of 512 bytes prints as 1024 hex digits, so a blank sector is 1024 zeros.
  EXPECT_EQ(fresh.Json()["ahci"]["data"], std::string(1024, '0')) << "--fresh starts from blank disks";
}

// A disk of 2048 sectors at the second link generation, a packet drive, a disk the OS does not
// own and an empty port.
constexpr const char* kFourPorts =
    R"({"sata": {"ports": [{"device": "ata", "bytes": 1048576, "model": "TEST DISK 7", "speed": 2},)"
    R"( {"device": "atapi"}, {"device": "ata", "owner": null}, {"device": "none"}]}})";

TEST_F(AhciRoadTest, IdentifyDecodesTheDeviceItsCapacityAndItsLink) {
  // The string starts with a space because it is appended to the arguments. Its --fresh makes each
  // run build the four ports anew.
  const std::string board = " --fresh --board " + dir_.Write("four.json", kFourPorts).string();
  const BoardsimResult disk = Run("ahci identify --port 0 --json" + board);
  ASSERT_EQ(disk.exit_status, 0) << disk.err;
  const nlohmann::json answer = disk.Json()["ahci"];
  EXPECT_EQ(answer["model"], "TEST DISK 7");
  EXPECT_EQ(answer["serial"], "SIM0000000000001");
  EXPECT_EQ(answer["firmware"], "1.0");
  // The configured 1048576 bytes divided by 512 bytes a sector give 2048.
  EXPECT_EQ(answer["sectors"], 2048);
  EXPECT_EQ(answer["capacity_bytes"], 1048576);
  EXPECT_EQ(answer["lba48_supported"], true);
  EXPECT_EQ(answer["link"], "Gen2, 3.0 Gb/s");
  EXPECT_EQ(answer["signature"], "0x00000101");
  const BoardsimResult text = Run("ahci identify --port 0" + board);
  // rfind with position 0 can match only at the start, so it returns 0 when the output begins with
  // this text and npos otherwise. Whatever follows these lines is left unchecked.
  EXPECT_EQ(text.out.rfind("AHCI identify on port 0: EFI_SUCCESS, 512 bytes moved\n"
                           "  model \"TEST DISK 7\", serial \"SIM0000000000001\", firmware \"1.0\"\n"
                           "  capacity 2048 sectors (1048576 bytes)\n"
                           "  LBA48 supported and enabled\n"
                           "  link Gen2, 3.0 Gb/s, port signature 0x00000101 (ATA device)\n",
                           0),
            0u)
      << text.out;

  const BoardsimResult drive = Run("ahci identify --port 1" + board);
  ASSERT_EQ(drive.exit_status, 0) << drive.err;
  EXPECT_NE(drive.out.find("  capacity: not stated (a packet device)\n"), std::string::npos) << drive.out;
  EXPECT_NE(drive.out.find("port signature 0xEB140101 (ATAPI device)"), std::string::npos) << drive.out;
}

TEST(DecodeIdentify, TakesTheCapacityFromTheWordsTheAddressingModeNames) {
  // Builds a 512-byte IDENTIFY block from (word, value) pairs, low byte first, with the words not
  // named left zero. Word 83 = 0x4400 puts 0x00 in byte 166 and 0x44 in byte 167.
  const auto answer = [](std::initializer_list<std::pair<size_t, uint16_t>> words) {
    std::vector<uint8_t> identify(512);
    for (const auto& [word, value] : words) {
      identify[2 * word] = static_cast<uint8_t>(value);
      identify[2 * word + 1] = static_cast<uint8_t>(value >> 8);
    }
    return sim::DecodeIdentify(identify);
  };
  // 48-bit addressing: words 100-103, low word first; words 60-61 hold the 28-bit limit.
  const sim::IdentifyFields large =
      answer({{83, 0x4400}, {86, 0x0400}, {60, 0xFFFF}, {61, 0x0FFF}, {100, 0x5678}, {101, 0x1234}, {102, 0x0002}});
  // Words 102, 101 and 100 join as 0x0002, 0x1234, 0x5678. The 28-bit words would have given
  // 0x0FFFFFFF. Bit 10 is set in word 83 (supported) and in word 86 (enabled).
  EXPECT_EQ(large.sectors, 0x000212345678u);
  EXPECT_TRUE(large.lba48Supported && large.lba48Enabled);
  // 28-bit only: words 60-61.
  const sim::IdentifyFields small = answer({{60, 0x0800}, {61, 0x0001}, {100, 0x9999}});
  // 0x0001 shifted left by 16 plus 0x0800 is 0x10800. Word 100 is filled on purpose: with words 83
  // and 86 zero it must be ignored.
  EXPECT_EQ(small.sectors, 0x00010800u);
  EXPECT_FALSE(small.lba48Supported);
  // A packet device states no capacity; its strings lose the padding on both sides.
  const sim::IdentifyFields drive = answer({{0, 0x8580}, {60, 0x0800}, {10, 0x2020}, {11, 0x4142}, {12, 0x4320}});
  EXPECT_TRUE(drive.packetDevice);
  // Word 60 holds 0x0800, so reading it regardless of the device type would give 2048 here.
  EXPECT_EQ(drive.sectors, 0u);
  // ATA strings carry the first character in the high byte: 0x2020 is two spaces, 0x4142 is "AB"
  // and 0x4320 is "C" with a space.
  EXPECT_EQ(drive.serial, "ABC");
}

TEST_F(AhciRoadTest, ReadPrintsAHexDumpWithOffsetsAndTheTextColumn) {
  std::string sectors(1024, '\0');
  sectors.replace(0, 16, "0123456789abcdef");
  // Bytes 0 to 15 are control characters, so the second row's text column must show dots.
  for (int i = 0; i < 16; ++i) sectors[16 + i] = static_cast<char>(i);
  // A last byte that is not zero makes the final row differ from the zero rows before it, so the
  // dump has to resume after the "*".
  sectors[1023] = '~';
  const std::string file = dir_.Write("two.bin", sectors).string();
  ASSERT_EQ(Run("ahci write --port 0 --lba 3 --fresh --file " + file).exit_status, 0);
  const BoardsimResult read = Run("ahci read --port 0 --lba 3 --count 2");
  ASSERT_EQ(read.exit_status, 0) << read.err;
  // The first zero row, 0x20, is printed, and the equal rows 0x30 to 0x3e0 fold into "*". The
  // closing offset 0x400 is the total length, 1024.
  EXPECT_EQ(read.out.rfind("AHCI read on port 0: EFI_SUCCESS, 1024 bytes moved\n"
                           "  00000000  30 31 32 33 34 35 36 37  38 39 61 62 63 64 65 66  |0123456789abcdef|\n"
                           "  00000010  00 01 02 03 04 05 06 07  08 09 0a 0b 0c 0d 0e 0f  |................|\n"
                           "  00000020  00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00  |................|\n"
                           "  *\n"
                           "  000003f0  00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 7e  |...............~|\n"
                           "  00000400\n",
                           0),
            0u)
      << read.out;
}

TEST_F(AhciRoadTest, AFailedCallMovesNoBytesAndShowsWhyFromThePort) {
  const std::string board = " --fresh --board " + dir_.Write("four.json", kFourPorts).string();
  // The first case reads LBA 5000 on a disk of 2048 sectors. In PxTFD 0x00001051 the low byte is
  // the status, 0x51, and the next byte the error, 0x10. Exit status 1 marks a failed call, 0 a
  // successful one.
  const struct {
    std::string arguments;
    int exitStatus;
    std::vector<std::string> lines;  // parts of the answer
  } cases[] = {
      {"read --port 0 --lba 5000",
       1,
       {": EFI_DEVICE_ERROR, 0 bytes moved\n", "  PxTFD 0x00001051: status 0x51 (DRDY DSC ERR), error 0x10 (IDNF)\n",
        "  PxIS 0x40000001 (TFES DHRS), PxSERR 0x00000000"}},
      {"read --port 1 --lba 99999", 1, {": EFI_DEVICE_ERROR, 0 bytes moved\n", ", sense key 0x5 ILLEGAL REQUEST\n"}},
      {"identify --port 3",
       1,
       {": EFI_DEVICE_ERROR, 0 bytes moved (the service's ByteCount says 512)\n",
        "  warning: no device is attached to the port\n", "status 0x7F (no device has answered)"}},
      {"read --port 0 --pm 2", 1, {"  warning: the port has no port multiplier: --pm 2 addresses no device\n"}},
      // The OS leaves port 2 alone: the service starting it is no change to anyone's port.
      {"identify --port 2",
       0,
       {": EFI_SUCCESS, 512 bytes moved\n", "(no owner: addresses as the board set them, the port left running)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const BoardsimResult run = Run("ahci " + c.arguments + board);
    EXPECT_EQ(run.exit_status, c.exitStatus) << run.err;
    // Keeps the text up to the first blank line, so a match further down cannot satisfy a case.
    // Without a blank line find returns npos and substr keeps the whole output.
    const std::string answer = run.out.substr(0, run.out.find("\n\n"));
    for (const std::string& line : c.lines) EXPECT_NE(answer.find(line), std::string::npos) << line << "\n" << answer;
    // This holds for the failing cases too: an error must not cost the owner its register values.
    EXPECT_EQ(answer.find("(CHANGED)"), std::string::npos) << answer;
  }
}

TEST_F(AhciRoadTest, BoardsimAnswersWithoutAServiceOrForBadInput) {
  {
    std::ofstream board(dir_.path() / "ide.json");
    board << R"({"sata": {"sub_class": "0x01"}})";
  }
  BoardsimResult ide = Run("ahci identify --port 0 --fresh --board " + (dir_.path() / "ide.json").string());
  // Status 1 means the command line was accepted but no service answered; rejected arguments give
  // 2, as the cases below expect.
  EXPECT_EQ(ide.exit_status, 1);
  EXPECT_NE(ide.out.find("AhciSmm published no service record"), std::string::npos) << ide.out;

  // Each message is just the name of the option at fault, so the wording around it may change
  // freely. Port 40 is out of range because an AHCI controller has at most 32 ports, numbered 0 to
  // 31.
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
