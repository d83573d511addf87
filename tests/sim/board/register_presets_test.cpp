// Board-file key "registers": initial values by trace target name reach their registers before
// power-on, without what a write to them would do; names, values and targets the board cannot
// take are refused naming the key.
#include <gtest/gtest.h>

#include "sim/board/board.h"
#include "sim/board/board_file.h"
#include "sim/chipset/chipset_core.h"
#include "sim/chipset/pm1_block.h"
#include "sim/chipset/reset_logic.h"
#include "sim/chipset/smi_status.h"

namespace {

sim::BoardConfig WithRegisters(const char* registers) {
  sim::BoardConfig config = sim::DefaultBoardConfig();
  sim::ApplyBoardFile(config, nlohmann::json::parse(std::string(R"({"registers": )") + registers + "}"), "b.json");
  return config;
}

TEST(RegisterPresets, EachTargetKindTakesItsValueWithoutAWritesEffect) {
  sim::Board board(WithRegisters(R"({
      "route:09": "0xFF", "pm:BE": "0x20", "cd4:10": "0x0102", "pci:00:14.0:02C": "0x12345678",
      "ab:C00000C0": "0x00F4", "cfgport:07": "0x05", "cfgport:30": "0x01", "mem:FED80E1C": "0x40",
      "mem:00100000": "0x1122334455667788", "io:0C50": 18,
      "io:0CF9": "0x06", "mem:FED80285": "0x80", "pm:60": "0x0A00"})"),
                   COUNTER_IMAGES);
  board.PowerOn(std::nullopt);
  sim::Bus& bus = board.bus();
  sim::ChipsetCore& core = board.core();
  EXPECT_EQ(core.Route().Peek(0x09), 0xFF);
  EXPECT_EQ(core.Pm().Peek(0xBE), 0x20);
  EXPECT_EQ(core.Cd4().Peek(0x10), 0x02);
  EXPECT_EQ(core.Cd4().Peek(0x11), 0x01);  // an index space's registers in a row, low byte first
  EXPECT_EQ(bus.PciFunction({0, 0x14, 0})->Peek(0x2C, 4), 0x12345678u);
  EXPECT_EQ(core.Bridge().Peek({sim::BridgeSpace::Bank::Direct, 0xC00000C0}), 0x000000F4u);
  EXPECT_EQ(core.CfgPort().Peek(0x05, 0x30), 0x01);  // the logical device that 0x07 selects
  EXPECT_EQ(core.Chipset().Peek(0xE1C, 1), 0x40u);
  EXPECT_EQ(bus.MemRead(0x00100000, 8), 0x1122334455667788u);
  EXPECT_EQ(bus.IoRead(0x0C50, 1), 18u);
  // Written, these would reset the board, clear the status bit and raise no SMI of their own;
  // preset, the reset control holds 0x06 and the SMI source stands set with no SMI raised.
  EXPECT_EQ(bus.IoRead(0xCF9, 1), 0x06u);
  EXPECT_EQ(board.component<sim::SmiStatus>().value(), 0x8000u);
  EXPECT_TRUE(board.smm().raised().empty());
  // A claimed register takes it through its model: the PM1 block moves with its base.
  EXPECT_EQ(board.component<sim::Pm1Block>().base(), 0x0A00);
}

TEST(RegisterPresets, RefusedNamingTheKey) {
  const struct {
    const char* registers;
    const char* message;
  } cases[] = {
      {R"({"pm:100": 1})", "b.json: registers.pm:100: unknown register (trace target names: pci:BB:DD.F:RRR"},
      {R"({"disk:00": 1})", "b.json: registers.disk:00: unknown register"},
      {R"({"pci:00:20.0:000": 1})", "b.json: registers.pci:00:20.0:000: unknown register"},
      {R"({"pm:BE": "0x0000000100000000"})", "b.json: registers.pm:BE: expected a value of at most 32 bits"},
      {R"({"ab:C00000C0": "0x100000000"})", "b.json: registers.ab:C00000C0: expected a 32-bit value"},
      {R"({"io:0CF9": -1})", "b.json: registers.io:0CF9: expected an integer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.registers);
    try {
      WithRegisters(c.registers);
      ADD_FAILURE() << "accepted";
    } catch (const sim::BoardFileError& error) {
      EXPECT_EQ(std::string(error.what()).rfind(c.message, 0), 0u) << error.what();
    }
  }
}

TEST(RegisterPresets, TargetsTheBoardCannotPresetAreRefusedAtPowerOn) {
  const struct {
    const char* registers;
    const char* message;
  } cases[] = {
      {R"({"pci:00:1F.7:000": "0x01"})", "registers.pci:00:1F.7:000: the board has no such PCI function"},
      {R"({"pm:FF": "0x0102"})", "registers.pm:FF: a 2-byte value runs past the end of the space"},
      {R"({"io:0CD6": "0x01"})", "registers.io:0CD6: the port is an index or data port"},
      {R"({"io:0808": "0x01"})", "registers.io:0808: the port is the PM timer"},
      {R"({"mem:E0000000": "0x01"})", "registers.mem:E0000000: the address is in the configuration window"},
      {R"({"io:00B0": "0x01"})", "registers.io:00B0: the port's model takes no preset"},
      {R"({"pm2:EA": "0x01"})", "registers.pm2:EA: the register's model does not keep the value"},  // the gain byte
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.registers);
    sim::Board board(WithRegisters(c.registers), COUNTER_IMAGES);
    try {
      board.PowerOn(std::nullopt);
      ADD_FAILURE() << "accepted";
    } catch (const sim::BoardInputError& error) {
      EXPECT_EQ(std::string(error.what()).rfind(c.message, 0), 0u) << error.what();
    }
  }
}

}  // namespace
