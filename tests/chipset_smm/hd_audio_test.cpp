// The HD audio steps against the simulated controller and its codecs.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "chipset_fixture.h"
#include "chipset_smm/hd_audio.h"
#include "sim/chipset/chipset_core.h"
#include "sim/chipset/hd_audio_controller.h"
#include "tests/support/concat.h"
#include "tests/support/held_before_sleep.h"

namespace chipset_test {
namespace {

// The register constants are this base plus an offset, and Controller() forces the simulated BAR
// to the same value, so changing the base here moves both sides together.
constexpr uint32_t kBar = 0xFEB00000;
constexpr uint32_t kGctl = kBar + 0x08;
constexpr uint32_t kCommand = kBar + 0x60;
// Tests that check the stored result reach this same byte as offset 0x3EB of core.Chipset(). Bit 0
// is the controller enable; the expected AND mask 0xFE keeps the other seven bits.
constexpr uint32_t kEnableRegister = 0xFED803EB;

using PinConfigs = std::map<uint8_t, uint32_t>;

// Built-in list A (codecs 0x10EC0880/82/83/85), in list order.
const std::vector<std::pair<uint8_t, uint32_t>> kListA = {
    {0x14, 0x01014010}, {0x15, 0x01011012}, {0x16, 0x01016011}, {0x17, 0x01012014},
    {0x18, 0x01A19030}, {0x19, 0x411111F0}, {0x1A, 0x01813080}, {0x1B, 0x411111F0},
    {0x1C, 0x411111F0}, {0x1D, 0x411111F0}, {0x1E, 0x01441150}, {0x1F, 0x01C46160},
};
// Keyed by node so that it compares directly with a codec's pin_configs(), where only the final
// value per node counts. The expected access rows walk kListA instead, because there the order
// matters.
const PinConfigs kListAPins(kListA.begin(), kListA.end());

class HdAudio : public ChipsetFixture {
 protected:
  HdAudio() {
    config.AudioSdinConfig = 0x02;  // a codec on SDIN 0
    config.CodecInitEnable = 1;
  }

  // The controller at kBar; by default with one codec, 0x10EC0880 on SDIN 0.
  sim::HdAudioController& Controller(sim::HdAudioOptions options = OneCodec()) {
    // This overwrites whatever base the caller passed, so a test that needs the BAR elsewhere has
    // to create the controller itself.
    options.bar = kBar;
    return bus.Make<sim::HdAudioController>(core, options);
  }
  static sim::HdAudioOptions OneCodec() { return {.codecs = {{0, 0x10EC0880}}}; }

  // Register accesses without the timer reads of Stall and of the bounded waits.
  std::vector<sim::Access> Seen() const {
    // Polling reads vary with the length of a wait, so leaving them in would break the exact row
    // comparisons.
    return RegisterAccesses(bus.Trace().All(), {.ignore = {"io:0808", "mem:FED80364"}});
  }
  // Searches the unfiltered trace for one write with exactly this address and value, whatever its
  // width. It suits proving that a command was not sent, where a row comparison would need the
  // whole sequence.
  bool Wrote(uint32_t address, uint64_t value) const {
    for (const sim::Access& access : bus.Trace().All()) {
      if (access.op == 'w' && access.addr == address && access.value == value) return true;
    }
    return false;
  }

  // The verb-list rows of one entry: wait for the interface, then byte k of the value.
  static void AddVerbRows(std::vector<AccessRow>& rows, uint8_t sdin, uint8_t node, uint32_t value) {
    // Node 1 takes the subsystem ID through verbs 0x720 to 0x723; other nodes take their pin
    // configuration through 0x71C to 0x71F. Both sets carry one byte per verb, lowest byte first.
    const uint32_t verb = node == 1 ? 0x720 : 0x71C;
    for (uint32_t k = 0; k < 4; ++k) {
      rows.push_back(MemRd(kBar + 0x68, 32));
      rows.push_back(MemWr(
          kCommand, 32, uint32_t{sdin} << 28 | uint32_t{node} << 20 | (verb + k) << 8 | ((value >> (8 * k)) & 0xFF)));
    }
  }
};

TEST_F(HdAudio, ControllerEnablePerAudioMode) {
  struct Case {
    const char* what;
    uint8_t mode;
    uint8_t extra;
    std::vector<AccessRow> rows;
  };
  // The last two arguments of a Mod row are the AND mask and the OR value, so 0xFFFFFEFF with
  // 0x100 sets bit 8 and keeps the rest. The disabled case also sets AudioExtraEnable, which shows
  // that mode 2 leaves the extra PCI bits alone.
  const Case cases[] = {
      {"disabled", 2, 1, {MemMod(kEnableRegister, 8, 0xFE, 0x00)}},
      {"enabled", 0, 0, {MemMod(kEnableRegister, 8, 0xFE, 0x01)}},
      {"enabled with the extra bits",
       1,
       1,
       {MemMod(kEnableRegister, 8, 0xFE, 0x01), PciMod(0, 0x14, 2, 0x44, 32, 0xFFFFFEFF, 0x100),
        PciMod(0, 0x14, 2, 0x60, 32, 0xFFFEFFFF, 0x10000)}},
  };
  for (const Case& c : cases) {
    StartTrace();
    config.AudioMode = c.mode;
    config.AudioExtraEnable = c.extra;
    EnableAudioController(&config);
    EXPECT_TRUE(MatchesRows(Seen(), c.rows)) << c.what;
  }
}

// Pins down the complete access sequence of a successful run, so an added, dropped or reordered
// register access fails here even when the codec ends up configured correctly.
TEST_F(HdAudio, CodecSetupIdentifiesTheCodecSendsItsListAndPutsTheControllerBackIntoReset) {
  sim::HdAudioController& controller = Controller();
  config.AudioSsid = 0x12345678;
  config.AudioReg42Option = 1;
  StartTrace();
  SetupAudioCodecs(&config);

  // Bit 1 of the PCI command register turns on memory decoding. It has to be set before the first
  // access through the BAR, or the register block would not answer.
  std::vector<AccessRow> rows = {
      PciMod(0, 0x14, 2, 0x04, 8, 0xFD, 0x02),
      PciMod(0, 0x14, 2, 0x2C, 32, 0x00000000, 0x12345678),
      PciRd(0, 0x14, 2, 0x10, 32, kBar),
  };
  for (uint32_t i = 0; i < 4; ++i) {
    rows.push_back(MemMod(0xFED801A7 + i, 8, 0x00, i == 0 ? 0x3E : 0x00));
    rows.push_back(MemMod(0xFED80DA7 + i, 8, 0x00, i == 0 ? 0x00 : 0x01));
  }
  rows.push_back(RouteWr(0x93, 0x10));
  rows.push_back(MemMod(kGctl, 8, 0xFF, 0x01));
  rows.push_back(MemRd(kGctl, 8, 0x01));
  rows.push_back(MemRd(kBar + 0x0E, 16, 0x0001));
  // Verb 0xF00 with parameter 0 asks the root node for its vendor ID, and the answer comes back at
  // offset 0x64. No status read comes before this request, unlike the verbs of a list.
  rows.push_back(MemWr(kCommand, 32, 0x000F0000));
  rows.push_back(MemRd(kBar + 0x64, 32, 0x10EC0880));
  for (const auto& [node, value] : kListA) AddVerbRows(rows, 0, node, value);
  // The wind-down goes in this order: clear the register at offset 0x0C, clear the reset bit, read
  // back 0, and only then set bits 1:0 of PCI register 0x42.
  rows.push_back(MemWr(kBar + 0x0C, 16, 0x0000));
  rows.push_back(MemMod(kGctl, 8, 0xFE, 0x00));
  rows.push_back(MemRd(kGctl, 8, 0x00));
  rows.push_back(PciMod(0, 0x14, 2, 0x42, 8, 0xFF, 0x03));
  EXPECT_TRUE(MatchesRows(Seen(), rows));

  EXPECT_EQ(controller.Codec(0)->pin_configs(), kListAPins);
  EXPECT_EQ(config.AudioSdinPin[0], 2);
  EXPECT_EQ(config.AudioSdinPin[1], 0);
}

TEST_F(HdAudio, NodeOneCarriesTheSubsystemIdOnTheCodecsOwnLine) {
  sim::HdAudioController& controller = Controller({.codecs = {{1, 0x10EC0861}}});
  config.AudioSdinConfig = 0x08;  // SDIN 1
  // Mode 1 never sends the front-panel list, so what the codec holds afterwards comes from its own
  // list alone.
  config.FrontPanelMode = 1;
  StartTrace();
  SetupAudioCodecs(&config);

  // clang-format off
  EXPECT_TRUE(ContainsRowsInOrder(
      Seen(), {MemWr(kCommand, 32, 0x100F0000), MemRd(kBar + 0x64, 32, 0x10EC0861),
               MemWr(kCommand, 32, 0x10172001), MemWr(kCommand, 32, 0x101721C6),
               MemWr(kCommand, 32, 0x10172286), MemWr(kCommand, 32, 0x10172380),
               MemWr(kCommand, 32, 0x10B71C10)}));
  // clang-format on
  EXPECT_EQ(controller.Codec(1)->subsystem_id(), 0x8086C601u);
  // Node 0x23 has the highest number in list E, so finding it shows that the transfer did not stop
  // after node 1.
  EXPECT_EQ(controller.Codec(1)->pin_configs().at(0x23), 0x411111F0u);
  EXPECT_EQ(controller.Codec(1)->pin_configs().count(0x01), 0u);
}

// Built-in lists B to F, as the board's codec table gives them (list E's node 1 entry is the
// subsystem ID, not a pin).
const PinConfigs kListBPins = {{0x11, 0x411111F0}, {0x14, 0x01014010}, {0x15, 0x01011012}, {0x16, 0x01016011},
                               {0x17, 0x01013014}, {0x18, 0x01A19030}, {0x19, 0x411111F0}, {0x1A, 0x411111F0},
                               {0x1B, 0x411111F0}, {0x1C, 0x411111F0}, {0x1D, 0x411111F0}, {0x1E, 0x01442150},
                               {0x1F, 0x01C42160}};
const PinConfigs kListCPins = {{0x14, 0x01014010}, {0x15, 0x411111F0}, {0x16, 0x411111F0}, {0x18, 0x01A19830},
                               {0x19, 0x02A19C40}, {0x1A, 0x01813031}, {0x1B, 0x02014C20}, {0x1C, 0x411111F0},
                               {0x1D, 0x411111F0}, {0x1E, 0x0144111E}, {0x1F, 0x01C46150}};
// Node 0x11 stands after 0x1E here. The map sorts the entries, so this table says nothing about
// the order in which they are sent.
const PinConfigs kListDPins = {{0x12, 0x99A308F0}, {0x14, 0x99130010}, {0x15, 0x0121101F}, {0x16, 0x99036120},
                               {0x18, 0x01A19850}, {0x19, 0x99A309F0}, {0x1A, 0x01813051}, {0x1B, 0x0181405F},
                               {0x1D, 0x40134601}, {0x1E, 0x01442130}, {0x11, 0x99430140}, {0x20, 0x0030FFFF}};
const PinConfigs kListEPins = {{0x0B, 0x01014110}, {0x0C, 0x01813140}, {0x0D, 0x01A19941}, {0x0E, 0x411111F0},
                               {0x0F, 0x02214420}, {0x10, 0x02A1994E}, {0x11, 0x99330142}, {0x12, 0x01451130},
                               {0x1F, 0x411111F0}, {0x20, 0x411111F0}, {0x23, 0x411111F0}};
const PinConfigs kListFPins = {{0x11, 0x0221401F}, {0x12, 0x90170110}, {0x13, 0x511301F0}, {0x14, 0x02A15020},
                               {0x15, 0x50A301F0}, {0x16, 0x593301F0}, {0x17, 0x55A601F0}, {0x18, 0x55A601F0},
                               {0x1A, 0x91F311F0}, {0x1B, 0x014511A0}, {0x1C, 0x599301F0}};

// A controller has four SDIN lines, so the codecs are spread over three runs of at most four.
// Codec 0x10EC0888 is in no table and must end up without any pin configuration.
TEST_F(HdAudio, EachBuiltInCodecGetsItsOwnList) {
  struct Case {
    uint32_t codec;
    const PinConfigs* pins;  // null: in no table
    uint32_t subsystem = 0;  // what node 1 receives, 0 for none
  };
  const std::vector<std::vector<Case>> runs = {
      {{0x10EC0880, &kListAPins}, {0x10EC0882, &kListAPins}, {0x10EC0883, &kListAPins}, {0x10EC0885, &kListAPins}},
      {{0x10EC0889, &kListBPins}, {0x10EC0262, &kListCPins}, {0x10EC0269, &kListDPins}, {0x11D41984, &kListFPins}},
      {{0x10EC0861, &kListEPins, 0x8086C601}, {0x10EC0888, nullptr}},
  };
  config.AudioSdinConfig = 0xAA;  // a codec on every line
  config.FrontPanelMode = 1;
  for (const std::vector<Case>& run : runs) {
    sim::HdAudioOptions options;
    // The position in the run is the SDIN line, which is also how the check loop below finds each
    // codec again.
    for (uint8_t sdin = 0; sdin < run.size(); ++sdin) options.codecs[sdin] = run[sdin].codec;
    sim::HdAudioController& controller = Controller(options);
    SetupAudioCodecs(&config);
    for (uint8_t sdin = 0; sdin < run.size(); ++sdin) {
      const Case& c = run[sdin];
      const sim::HdAudioCodec& codec = *controller.Codec(sdin);
      EXPECT_EQ(codec.pin_configs(), c.pins != nullptr ? *c.pins : PinConfigs{}) << std::hex << c.codec;
      if (c.subsystem != 0) {
        EXPECT_EQ(codec.subsystem_id(), c.subsystem) << std::hex << c.codec;
      }
    }
    // The next run creates another controller at the same PCI location and base address, so both
    // the function and its memory mapping have to go first.
    bus.RemovePciFunction(sim::HdAudioController::kLocation);
    bus.UnmapMemory(kBar);
  }
}

TEST_F(HdAudio, OnlyTheConfiguredSdinLinesAreServed) {
  sim::HdAudioController& controller = Controller({.codecs = {{0, 0x10EC0880}, {1, 0x10EC0880}}});
  config.AudioSdinConfig = 0x02;  // STATESTS shows both; only SDIN 0 is configured
  SetupAudioCodecs(&config);
  EXPECT_FALSE(Wrote(kCommand, 0x100F0000));
  EXPECT_EQ(controller.Codec(0)->pin_configs(), kListAPins);
  EXPECT_TRUE(controller.Codec(1)->pin_configs().empty());
}

TEST_F(HdAudio, FrontPanelListPerMode) {
  struct Case {
    uint8_t mode;
    uint8_t present;
    bool sent;
  };
  // Only mode 0 looks at the presence flag. Modes 1 and 2 are each paired with the flag value that
  // would give the opposite result, so a wrong use of the flag shows up.
  const Case cases[] = {{0, 0, false}, {0, 1, true}, {1, 1, false}, {2, 0, true}};
  sim::HdAudioController& controller = Controller();
  for (const Case& c : cases) {
    controller.LoseStateForS3();  // each case starts from a codec without configuration
    config.FrontPanelMode = c.mode;
    config.FrontPanelPresent = c.present;
    SetupAudioCodecs(&config);
    // The front-panel list goes out after the codec's own list and replaces two of its entries;
    // nodes 0x19 and 0x1B otherwise hold 0x411111F0 from list A.
    PinConfigs expected = kListAPins;
    if (c.sent) {
      expected[0x19] = 0x02A19040;
      expected[0x1B] = 0x02214020;
    }
    EXPECT_EQ(controller.Codec(0)->pin_configs(), expected) << "mode " << int{c.mode} << " present " << int{c.present};
  }
}

// The producer's tables in memory: a verb list of {node, u32 value} ending with node 0xFF, a codec
// table of {u32 codec ID, u64 list address} ending with ID 0xFFFFFFFF.
void PutVerbList(uint8_t* at, const std::vector<std::pair<uint8_t, uint32_t>>& entries) {
  for (const auto& [node, value] : entries) {
    *at++ = node;
    // Entries are packed into five bytes, so the value usually sits at an unaligned address and
    // has to be copied bytewise.
    std::memcpy(at, &value, 4);
    at += 4;
  }
  *at = 0xFF;
}
// Writes a table with a single entry: the ID at offset 0, the list address at offset 4 without
// padding, and the end marker at offset 12, 16 bytes in all.
void PutCodecTable(uint8_t* at, uint32_t codec, uint64_t list) {
  std::memcpy(at, &codec, 4);
  std::memcpy(at + 4, &list, 8);
  const uint32_t end = 0xFFFFFFFF;
  std::memcpy(at + 12, &end, 4);
}

// Both pointers come from the configuration, and so do the list addresses inside a codec table.
// Each is checked on its own: a rejected codec table falls back to the built-in one, while a
// rejected list sends nothing.
TEST_F(HdAudio, ProducerTablesAreUsedOnlyWhenTheyLieOutsideSmram) {
  uint8_t* list_outside = OutsideSmram(64);
  uint8_t* list_inside = InsideSmram(64);
  PutVerbList(list_outside, {{0x14, 0xAABBCCDD}});
  // Both lists have the same content, so any difference between the cases comes from their
  // location alone.
  PutVerbList(list_inside, {{0x14, 0xAABBCCDD}});
  uint8_t* table_outside = OutsideSmram(64);
  uint8_t* table_inside = InsideSmram(64);
  uint8_t* table_naming_smram = OutsideSmram(64);
  uint8_t* table_of_another_codec = OutsideSmram(64);
  PutCodecTable(table_outside, 0x10EC0880, AddressOf(list_outside));
  PutCodecTable(table_inside, 0x10EC0880, AddressOf(list_outside));
  PutCodecTable(table_naming_smram, 0x10EC0880, AddressOf(list_inside));
  PutCodecTable(table_of_another_codec, 0x10EC0262, AddressOf(list_outside));

  struct Case {
    const char* what;
    uint64_t codec_table;
    std::optional<uint64_t> front_panel;  // nullopt: the front-panel list is never sent
    PinConfigs pins;
  };
  // The supplied front-panel list has only node 0x14, so it changes that one entry of list A and
  // leaves 0x19 and 0x1B as they were.
  PinConfigs list_a_with_own_front_panel = kListAPins;
  list_a_with_own_front_panel[0x14] = 0xAABBCCDD;
  const Case cases[] = {
      {"0x00000000FFFFFFFF is the built-in table", 0x00000000FFFFFFFF, {}, kListAPins},
      {"a table outside SMRAM", AddressOf(table_outside), {}, {{0x14, 0xAABBCCDD}}},
      {"a table in SMRAM is no table", AddressOf(table_inside), {}, kListAPins},
      {"a table above 4 GiB is no table", 0x100000000ull, {}, kListAPins},
      {"a listed verb list in SMRAM sends nothing", AddressOf(table_naming_smram), {}, {}},
      {"a table without the codec sends nothing", AddressOf(table_of_another_codec), {}, {}},
      {"a front-panel list outside SMRAM", 0, AddressOf(list_outside), list_a_with_own_front_panel},
      {"a front-panel list in SMRAM sends nothing", 0, AddressOf(list_inside), kListAPins},
  };
  sim::HdAudioController& controller = Controller();
  for (const Case& c : cases) {
    // Without this, pins from the previous case would remain in the codec and hide a case that
    // sends nothing.
    controller.LoseStateForS3();
    config.CodecTablePointer = c.codec_table;
    config.FrontPanelTablePointer = c.front_panel.value_or(0);
    // Mode 2 forces the front-panel list whenever a case supplies one; mode 1 keeps it out of the
    // codec-table cases.
    config.FrontPanelMode = c.front_panel ? 2 : 1;
    SetupAudioCodecs(&config);
    EXPECT_EQ(controller.Codec(0)->pin_configs(), c.pins) << c.what;
  }
}

TEST_F(HdAudio, ABarOfZeroDisablesTheControllerTwiceUnlessAudioIsOff) {
  Controller({.bar_reads_zero = true, .codecs = {{0, 0x10EC0880}}});
  for (uint8_t mode : {0, 1}) {
    // Bit 7 is set along with the enable bit, so the expected 0x80 afterwards shows that disabling
    // clears bit 0 only.
    core.Chipset().Poke(0x3EB, 1, 0x81);
    StartTrace();
    config.AudioMode = mode;
    SetupAudioCodecs(&config);
    // Disabling first clears the whole PCI command register, which ends memory decoding, and then
    // clears the enable bit. The full sequence is expected twice in a row.
    const std::vector<AccessRow> disable = {PciMod(0, 0x14, 2, 0x04, 16, 0x0000, 0x0000),
                                            MemMod(kEnableRegister, 8, 0xFE, 0x00)};
    const std::vector<AccessRow> rows =
        Concat({{PciMod(0, 0x14, 2, 0x04, 8, 0xFD, 0x02), PciRd(0, 0x14, 2, 0x10, 32, 0)}, disable, disable});
    EXPECT_TRUE(MatchesRows(Seen(), rows)) << "mode " << int{mode};
    EXPECT_EQ(core.Chipset().Peek(0x3EB, 1), 0x80u);
  }
  StartTrace();
  // With audio off the step returns before its first register access, so not even the BAR is read.
  config.AudioMode = 2;
  SetupAudioCodecs(&config);
  EXPECT_TRUE(Seen().empty());
}

TEST_F(HdAudio, ABarMovedIntoSmramIsNeverTouchedAndTheControllerIsDisabled) {
  // Rounds up to the next 16 KiB boundary, for example an address ending in 0x1234 to one ending
  // in 0x4000. At most 0x3FFF of the 0x8000 bytes are skipped, so a full 16 KiB block still lies
  // inside SMRAM.
  const uint32_t smram_bar = static_cast<uint32_t>(AddressOf(InsideSmram(0x8000)) + 0x3FFF) & 0xFFFFC000;
  // Controller() would replace the base with kBar, so the controller is created directly.
  bus.Make<sim::HdAudioController>(core, sim::HdAudioOptions{.bar = smram_bar, .codecs = {{0, 0x10EC0880}}});
  StartTrace();
  SetupAudioCodecs(&config);
  const std::vector<AccessRow> disable = {PciMod(0, 0x14, 2, 0x04, 16, 0x0000, 0x0000),
                                          MemMod(kEnableRegister, 8, 0xFE, 0x00)};
  const std::vector<AccessRow> rows =
      Concat({{PciMod(0, 0x14, 2, 0x04, 8, 0xFD, 0x02), PciRd(0, 0x14, 2, 0x10, 32, smram_bar)}, disable, disable});
  EXPECT_TRUE(MatchesRows(Seen(), rows));  // not one access reaches the register block
}

TEST_F(HdAudio, WithoutAnAnsweringCodecModeZeroDisablesAndModeOneKeepsTheController) {
  // No codec is given, so the presence register reads 0 once the controller is out of reset.
  Controller({});
  core.Chipset().Poke(0x3EB, 1, 0x01);
  config.AudioMode = 0;
  SetupAudioCodecs(&config);
  EXPECT_EQ(core.Chipset().Peek(0x3EB, 1), 0x00u);

  // The mode 0 run has just cleared the enable bit; it is set again so that the mode 1 run can
  // show that it survives.
  core.Chipset().Poke(0x3EB, 1, 0x01);
  StartTrace();
  config.AudioMode = 1;
  SetupAudioCodecs(&config);
  // Even when the controller is kept, it goes back into reset at the end, as after a successful
  // run.
  EXPECT_TRUE(ContainsRowsInOrder(Seen(), {MemRd(kBar + 0x0E, 16, 0x0000), MemWr(kBar + 0x0C, 16, 0),
                                           MemMod(kGctl, 8, 0xFE, 0x00), MemRd(kGctl, 8, 0x00)}));
  EXPECT_EQ(core.Chipset().Peek(0x3EB, 1), 0x01u);
}

// An attempt sets the reset bit and reads it back once. After the eleventh failure the step gives
// up without looking for codecs and without clearing the enable bit.
TEST_F(HdAudio, AControllerThatNeverLeavesResetIsLeftEnabledAfterElevenAttempts) {
  Controller({.reset = sim::HdAudioOptions::Reset::kNeverLeaves, .codecs = {{0, 0x10EC0880}}});
  core.Chipset().Poke(0x3EB, 1, 0x01);
  StartTrace();
  SetupAudioCodecs(&config);
  std::vector<AccessRow> attempts;
  for (int i = 0; i < 11; ++i) {
    attempts.push_back(MemMod(kGctl, 8, 0xFF, 0x01));
    attempts.push_back(MemRd(kGctl, 8, 0x00));
  }
  // The eleven attempts follow the routing write and end the step.
  std::vector<sim::Access> seen = Seen();
  // An attempt is three accesses, the read and write of the modify plus the read back, so eleven
  // make 33, and the routing write before them makes 34. The assertion also keeps the index below
  // from wrapping around on a short trace.
  ASSERT_GE(seen.size(), 34u);
  EXPECT_EQ(seen[seen.size() - 34].target, "route:93");
  EXPECT_TRUE(MatchesRows(std::vector<sim::Access>(seen.end() - 33, seen.end()), attempts));
  EXPECT_EQ(core.Chipset().Peek(0x3EB, 1), 0x01u);
  // The eleven attempts count as one bounded wait, so a single expiry is reported.
  EXPECT_EQ(test_support::ExpiredWaits(bus.Trace()),
            std::vector<std::string>{"HD audio controller out of reset at 0xFEB00008"});
}

// Once a wait has expired, the rest of that list is dropped. List A has 12 entries of four verbs,
// and waiting out the bound for each of those 48 verbs would take far longer than the upper limit
// below.
TEST_F(HdAudio, AStuckCommandInterfaceCostsOneWaitBoundPerList) {
  sim::HdAudioController& controller = Controller({.stuck_busy = true, .codecs = {{0, 0x10EC0880}}});
  // Mode 2 adds the front-panel list, so two lists meet the busy interface and two waits expire.
  config.FrontPanelMode = 2;
  const uint64_t start = bus.Now();
  SetupAudioCodecs(&config);
  // The vendor-ID request is taken; every verb after it finds the interface busy.
  EXPECT_TRUE(controller.Codec(0)->pin_configs().empty());
  const uint64_t took = bus.Now() - start;
  EXPECT_GT(took, 200'000'000u);
  EXPECT_LT(took, 300'000'000u);
  // The failed lists do not cut the step short: the controller still goes back into reset.
  EXPECT_TRUE(ContainsRowsInOrder(Seen(), {MemMod(kGctl, 8, 0xFE, 0x00), MemRd(kGctl, 8, 0x00)}));
  EXPECT_EQ(test_support::ExpiredWaits(bus.Trace()),
            std::vector<std::string>(2, "HD audio verb interface idle at 0xFEB00068"));  // one per list
}

TEST_F(HdAudio, AControllerThatNeverEntersResetIsLeftRunningAfterTheWaitBound) {
  Controller({.reset = sim::HdAudioOptions::Reset::kNeverEnters, .codecs = {{0, 0x10EC0880}}});
  config.AudioReg42Option = 1;
  StartTrace();
  SetupAudioCodecs(&config);
  // The reset bit still reads 1 after the request, and the final write to PCI register 0x42
  // happens all the same.
  EXPECT_TRUE(ContainsRowsInOrder(
      Seen(), {MemMod(kGctl, 8, 0xFE, 0x00), MemRd(kGctl, 8, 0x01), PciMod(0, 0x14, 2, 0x42, 8, 0xFF, 0x03)}));
  EXPECT_EQ(test_support::ExpiredWaits(bus.Trace()),
            std::vector<std::string>{"HD audio controller in reset at 0xFEB00008"});
}

// Runs the step, records what the codecs hold, drops it as S3 does, and runs the step again with
// the same configuration. The second run has to restore everything that was recorded.
TEST_F(HdAudio, AfterS3TheCodecsHoldTheirConfigurationAgainOnceTheStepHasRun) {
  sim::HdAudioController& controller = Controller();
  SetupAudioCodecs(&config);
  const test_support::HeldBeforeSleep before(controller);
  controller.LoseStateForS3();
  const std::vector<std::string> lost = before.NotHeldAgain();
  // One lost value per entry of list A proves that the simulated sleep really cleared the pins;
  // otherwise the empty result after the second run would mean nothing.
  ASSERT_EQ(lost.size(), kListA.size());
  EXPECT_EQ(lost[0], "HD audio codecs: SDIN 0 node 0x14 pin configuration holds 0x00000000, before sleep 0x01014010");

  SetupAudioCodecs(&config);
  EXPECT_TRUE(before.NotHeldAgain().empty());
  const nlohmann::json section = controller.Section()->json();
  EXPECT_EQ(section["codecs"][0]["vendor_id"], "0x10EC0880");
  EXPECT_EQ(section["codecs"][0]["pin_configs"]["0x1F"], "0x01C46160");
  // The step ends with the controller in reset, and the codecs keep their pin configuration there.
  EXPECT_EQ(section["out_of_reset"], false);
}

}  // namespace
}  // namespace chipset_test
