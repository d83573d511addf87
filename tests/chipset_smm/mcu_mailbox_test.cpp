// The microcontroller messages of the last two resume phases, against the simulated
// microcontroller behind the mailbox.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "chipset_smm/mcu_mailbox.h"
#include "foundation/host_bus.h"
#include "sim/bus/bus.h"
#include "sim/chipset/chipset_core.h"
#include "sim/chipset/microcontroller.h"
#include "tests/support/access_rows.h"

namespace {

using namespace test_support;
using Message = sim::Microcontroller::Message;

// Gives each test its own bus, chipset and microcontroller. The constructor points the global
// gHostBus at this bus, so only one Board should be in use at a time.
struct Board {
  explicit Board(sim::MicrocontrollerOptions options = {}) : mcu(bus.Make<sim::Microcontroller>(core, options)) {
    gHostBus = bus.Host();
    // The zeroed configuration means ThermalSensorMode 0, the mode in which the parameter download
    // runs.
    std::memset(&config, 0, sizeof(config));
    // Each parameter byte holds its own offset, so the bytes in a message show directly which part
    // of McuParams was sent.
    for (size_t i = 0; i < sizeof(config.McuParams); ++i) config.McuParams[i] = static_cast<uint8_t>(i);
  }
  std::vector<sim::Access> Mailbox() const {
    std::vector<sim::Access> seen;
    for (const sim::Access& access : RegisterAccesses(bus.Trace().All())) {
      if (access.target.rfind("mbox:", 0) == 0) seen.push_back(access);
    }
    return seen;
  }
  // Looks at the raw trace and also counts port 0x3E, so that selecting a mailbox register without
  // any data access is noticed too.
  bool MailboxPortTouched() const {
    for (const sim::Access& access : bus.Trace().All()) {
      if (access.target.rfind("mbox:", 0) == 0 || access.target == "io:003E") return true;
    }
    return false;
  }

  // Members are initialized in declaration order, and mcu is built from bus and core, so it has to
  // stay below them.
  sim::Bus bus;
  sim::ChipsetCore core{bus};
  sim::Microcontroller& mcu;
  ChipsetConfig config;
};

// Parameters to 0x82 onwards, the command, one acknowledged read of 0x82.
std::vector<AccessRow> MessageRows(uint8_t command, const std::vector<uint8_t>& parameters) {
  std::vector<AccessRow> rows;
  // The first parameter goes to 0x82, the same register that later gives the acknowledge, so the
  // read below comes only after the command is written.
  for (size_t b = 0; b < parameters.size(); ++b) rows.push_back(MboxWr(static_cast<uint8_t>(0x82 + b), parameters[b]));
  rows.push_back(MboxWr(0x80, command));
  rows.push_back(MboxRd(0x82));
  return rows;
}

std::vector<uint8_t> Bytes(uint8_t first, uint8_t count) {
  std::vector<uint8_t> bytes(count);
  for (uint8_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(first + i);
  return bytes;
}

// The mask has four bits per group, one per record, so 0x0021 is bit 0 (group 0, record 0) and bit
// 5 (group 1, record 1). An acknowledge on the first read gives each message exactly the one read
// that MessageRows expects.
TEST(McuMessages, EnableMask0x0021SendsGroupOneRecordOneThenGroupZeroRecordZero) {
  Board board({.acknowledge_after_reads = 0});
  board.config.ThermalSensorMode = 0;
  board.config.McuParamEnableMask = 0x0021;
  SendEarlyMcuMessages(&board.config);

  std::vector<AccessRow> rows = MessageRows(0x96, {0x00, 0xB5, 0x00});
  for (auto [command, first, count] : {std::tuple<uint8_t, uint8_t, uint8_t>{0x83, 52, 12}, {0x81, 0, 10}}) {
    const std::vector<AccessRow> record = MessageRows(command, Bytes(first, count));
    rows.insert(rows.end(), record.begin(), record.end());
  }
  EXPECT_TRUE(MatchesRows(board.Mailbox(), rows));
  // clang-format off
  EXPECT_EQ(board.mcu.messages(), (std::vector<Message>{{0x96, {0x00, 0xB5, 0x00}},
                                                        {0x83, Bytes(52, 12)},
                                                        {0x81, Bytes(0, 10)}}));
  // clang-format on
}

// Records lie back to back, four per group, with 10, 12, 10 and 11 bytes each. The groups
// therefore start at 0, 40, 88 and 128, and group 3 record 3 is at 128 + 3 x 11 = 161.
TEST(McuMessages, DownloadRunsInGroupOrderOneTwoThreeZero) {
  Board board;
  board.config.McuParamEnableMask = 0x8421;  // group g, record g
  SendEarlyMcuMessages(&board.config);
  EXPECT_EQ(board.mcu.messages(), (std::vector<Message>{{0x96, {0x00, 0xB5, 0x00}},
                                                        {0x83, Bytes(52, 12)},
                                                        {0x85, Bytes(108, 10)},
                                                        {0x89, Bytes(161, 11)},
                                                        {0x81, Bytes(0, 10)}}));
}

// All mask bits are set, so it is the sensor mode alone that holds back the download. The
// acknowledge flag starts at 1 to show that it gets cleared.
TEST(McuMessages, OtherSensorModesSendTheMessagesWithoutDownload) {
  for (uint8_t mode : {1, 2}) {
    Board board;
    board.config.ThermalSensorMode = mode;
    board.config.McuParamEnableMask = 0xFFFF;
    board.config.McuAckFlag = 1;
    SendEarlyMcuMessages(&board.config);
    SendLateMcuMessage(&board.config);
    EXPECT_EQ(board.mcu.messages(), (std::vector<Message>{{0x96, {0x00, 0xB5, 0x00}}, {0x94, {0x00, 0x01, 0x00}}}))
        << "mode " << int{mode};
    EXPECT_EQ(board.config.McuAckFlag, 0);
  }
}

// The acknowledge flag must be cleared even though no message can be sent.
TEST(McuMessages, WithoutTheMicrocontrollerNoMailboxPortIsTouched) {
  Board board({.present = false});
  board.config.McuParamEnableMask = 0xFFFF;
  board.config.McuAckFlag = 1;
  SendEarlyMcuMessages(&board.config);
  SendLateMcuMessage(&board.config);
  EXPECT_FALSE(board.MailboxPortTouched());
  EXPECT_EQ(board.config.McuAckFlag, 0);
}

// The wait is bounded: a microcontroller that never answers costs 501 reads and the call still
// returns. The message itself was delivered and is recorded once.
TEST(McuMessages, AMissingAcknowledgeEndsAfter501Reads) {
  Board board({.acknowledge_after_reads = std::nullopt});
  board.config.ThermalSensorMode = 1;
  SendEarlyMcuMessages(&board.config);
  size_t reads = 0;
  for (const sim::Access& access : board.Mailbox()) reads += access.op == 'r';
  EXPECT_EQ(reads, 501u);
  EXPECT_EQ(board.mcu.messages().size(), 1u);
}

TEST(McuMessages, TheAcknowledgeIsAwaitedUntilItComes) {
  Board board({.acknowledge_after_reads = 3});
  board.config.ThermalSensorMode = 1;
  SendEarlyMcuMessages(&board.config);
  std::vector<uint64_t> acknowledge_reads;
  for (const sim::Access& access : board.Mailbox()) {
    if (access.op == 'r') acknowledge_reads.push_back(access.value);
  }
  // Three reads without an acknowledge and then 0xFA: the wait ends on that value and reads no
  // further.
  EXPECT_EQ(acknowledge_reads, (std::vector<uint64_t>{0x00, 0x00, 0x00, 0xFA}));
}

}  // namespace
