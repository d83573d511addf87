// The first resume phase's early steps: the variant and strap gating of the configuration copy,
// the 29 steps of the early setup as one defining sequence, and the settings that branch on the
// block (logical device 5, the bridge-space power-save modes and options, the timing pair, the
// revision-dependent rows).
#include "chipset_smm/early_setup.h"

#include "chipset_fixture.h"
#include "chipset_smm/bridge_space_settings.h"
#include "tests/support/concat.h"

namespace chipset_test {
namespace {

// A bridge-space record as the defining tables write it (space / register / clear / set), as
// the read-modify-write of its register.
AccessRow AbRecord(uint8_t space, uint32_t reg, uint32_t clear, uint32_t set) {
  // The space number fills address bits 31:29, so space 6 with register 0x00010060 becomes
  // 0xC0010060 and space 4 with register 0x04 becomes 0x80000004.
  uint32_t address = uint32_t{space} << 29 | reg;
  if (space == 0) address = reg & 0x00FFFFFF;
  // Table B writes its space 2 register as 0x40000002, with the space already in it. Cutting to 24
  // bits and then adding 0x40000000 gives the same address whether or not a record carries those
  // bits.
  if (space == 2) address = 0x40000000 | (reg & 0x00FFFFFF);
  // A record names the bits to clear, while a row names the bits to keep, hence the inversion. Set
  // bits need not lie inside the clear bits: register 0x94 clears 0x00100000 and sets 0x00100FEE,
  // so its row is AND 0xFFEFFFFF, OR 0x00100FEE, and the low bits are ORed onto what is there.
  return AbMod(address, ~clear, set);
}

const std::vector<AccessRow> kTableA = {
    AbRecord(6, 0x00010060, 0x80000000, 0x80000000), AbRecord(6, 0x0001009C, 0x00000030, 0x00000030),
    AbRecord(6, 0x0000009C, 0x000000FC, 0x000000FC), AbRecord(6, 0x00000090, 0x00E00000, 0x00E00000),
    AbRecord(6, 0x000000F0, 0x00000060, 0x00000060), AbRecord(0, 0x00000002, 0x00000200, 0x00000200),
    AbRecord(6, 0x00010090, 0x00001E00, 0x00001E00), AbRecord(6, 0x00000058, 0x00000400, 0x00000400),
    AbRecord(6, 0x000000F0, 0x00000018, 0x00000018), AbRecord(6, 0x00000054, 0x00000002, 0x00000002),
};
// Expected in each of the four tested power-save modes. The options that follow rework some of its
// registers: it sets bit 24 of 0xC0010054 through 0x010407FF, and with AbOption54 at 0 the next
// access clears that bit again, so the order matters. The last record, on 0xC0000000, is also how
// a test below finds the end of the walk.
const std::vector<AccessRow> kTableB = {
    AbRecord(6, 0x00010090, 0x00010100, 0x00010100), AbRecord(4, 0x00000004, 0x00000004, 0x00000004),
    AbRecord(6, 0x00010060, 0x00100000, 0x00100000), AbRecord(6, 0x00010064, 0x00100000, 0x00100000),
    AbRecord(6, 0x00000080, 0x00060001, 0x00060001), AbRecord(6, 0x00000090, 0x00210000, 0x00210000),
    AbRecord(6, 0x0000009C, 0x00000001, 0x00000001), AbRecord(6, 0x00000094, 0x00100000, 0x00100FEE),
    AbRecord(6, 0x00010054, 0x00FFFFFF, 0x010407FF), AbRecord(6, 0x00000098, 0xFFFC00FF, 0x00034700),
    AbRecord(6, 0x00000054, 0x00FF0000, 0x00040000), AbRecord(0, 0x00000010, 0x00000200, 0x00000200),
    AbRecord(0, 0x00000002, 0x00000001, 0x00000001), AbRecord(2, 0x40000002, 0x00008000, 0x00008000),
    AbRecord(6, 0x00000000, 0x00000000, 0x000000FF),
};
// The settings after table B with every option of the block off.
const std::vector<AccessRow> kOptionsOff = {
    AbMod(0xC0010054, 0xFEFFFFFF, 0),
    AbMod(0xC0000054, 0xFEFFFFFF, 0),
    AbMod(0xC0000098, 0xFFFFF0FF, 0),
    AbMod(0xC0000090, 0xFFFFFFFE, 0),
};

// GoogleTest builds a new fixture object for each test, but the cases of a loop inside one test
// share it, so settings made in one case last into the next unless overwritten.
class EarlySetup : public ChipsetFixture {};

TEST_F(EarlySetup, GatingAppliesTheVariantAndTheStrapsAndItsClearsPersist) {
  const struct {
    const char* what;
    uint8_t variant, strap18, strap14;
    // What the block must hold afterwards. Before each call the last four are 1, 2, 1 and 1, so a
    // 0 marks a field the step cleared; NetDisable starts at 0 and is set instead.
    uint8_t netDisable, fan, cfg5, xhci, gen2;
  } cases[] = {
      {"nothing applies", 0, 0x00, 0x00, 0, 1, 2, 1, 1},
      {"reduced chip", 7, 0x00, 0x00, 1, 0, 0, 1, 1},
      {"variant 6 is not reduced", 6, 0x00, 0x00, 0, 1, 2, 1, 1},
      {"xHCI strapped off", 0, 0x03, 0x00, 0, 1, 2, 0, 1},
      {"one xHCI strap bit is not enough", 0, 0x02, 0x00, 0, 1, 2, 1, 1},
      {"GPP strapped to first generation", 0, 0x00, 0x01, 0, 1, 2, 1, 0},
  };
  for (const auto& c : cases) {
    // The step edits the block it is given. Without this, NetDisable would still be 1 from the
    // variant 7 case when variant 6 is tried.
    std::memset(&config, 0, sizeof(config));
    config.ChipsetVariant = c.variant;
    config.FanControlEnable = 1;
    config.CfgDevice5Mode = 2;
    config.XhciEnable = 1;
    config.GppGen2Enable = 1;
    core.Chipset().Straps()[0x18] = c.strap18;
    core.Chipset().Straps()[0x14] = c.strap14;
    StartTrace();
    ApplyVariantAndStrapGating(&config);
    // The same eight accesses are expected in each case, so both straps are read whatever the
    // variant. Each read sets bit 5 of 0xFED803C8, writes the strap number to 0xFED803D8, takes
    // the value from 0xFED803D9 and clears bit 5 again.
    EXPECT_TRUE(
        MatchesRows(Seen(), {MemMod(0xFED803C8, 8, 0xDF, 0x20), MemWr(0xFED803D8, 8, 0x18), MemRd(0xFED803D9, 8),
                             MemMod(0xFED803C8, 8, 0xDF, 0x00), MemMod(0xFED803C8, 8, 0xDF, 0x20),
                             MemWr(0xFED803D8, 8, 0x14), MemRd(0xFED803D9, 8), MemMod(0xFED803C8, 8, 0xDF, 0x00)}))
        << c.what;
    EXPECT_EQ(config.NetDisable, c.netDisable) << c.what;
    EXPECT_EQ(config.FanControlEnable, c.fan) << c.what;
    EXPECT_EQ(config.CfgDevice5Mode, c.cfg5) << c.what;
    EXPECT_EQ(config.XhciEnable, c.xhci) << c.what;
    EXPECT_EQ(config.GppGen2Enable, c.gen2) << c.what;
  }

  // The copy keeps what a resume cleared, even once the variant and the straps have changed.
  std::memset(&config, 0, sizeof(config));
  config.ChipsetVariant = 7;
  config.XhciEnable = 1;
  core.Chipset().Straps()[0x18] = 0x03;
  ApplyVariantAndStrapGating(&config);
  // The block is not zeroed between the two calls. On the second one nothing applies any more, and
  // a step that derived its fields afresh would put NetDisable back to 0.
  config.ChipsetVariant = 0;
  core.Chipset().Straps()[0x18] = 0x00;
  ApplyVariantAndStrapGating(&config);
  EXPECT_EQ(config.NetDisable, 1);
  EXPECT_EQ(config.XhciEnable, 0);
}

TEST_F(EarlySetup, TheTwentyNineStepsInOrder) {
  // Revision 0x11, the default processor (family 0x14), no options set.
  config.ThermalSensorArmed = 1;
  config.PmReg5BValue = 0x02;
  // The inverted mask is split by nibble: from 0xA5 the low 5 goes to 0x42 shifted left by two,
  // giving 0x14, and the high 0xA goes to 0x4A unshifted.
  config.PciClockEnableMask = 0x5A;  // disabled outputs 0xA5: 0x42 gets 0x14, 0x4A gets 0x0A
  // The step reads a port number from this register and then modifies that I/O port, so the preset
  // has to reappear in the IoMod row.
  core.Chipset().Poke(0x36C, 2, 0x0C50);
  StartTrace();
  RunEarlyChipsetSetup(&config);
  // Order counts as much as content. Logical device 5 is handled between the unlock and the lock
  // of the configuration port, and bit 6 of 0xFED803C9 is cleared before the first PCI write and
  // set again after the writes to device 0x11. The bridge tables come after the I/O port write.
  const std::vector<AccessRow> expected = Concat({
      {MemMod(0xFED8035B, 8, 0xF0, 0x06),
       CfgPortUnlock(),
       CfgPortMod(0x07, 0x00, 0x05),
       CfgPortMod(0x30, 0x00, 0x00),
       CfgPortLock(),
       MemMod(0xFED803C9, 8, 0xBF, 0x00),
       PciMod(0, 0x14, 0, 0x10, 8, 0x00, 0x01),
       PciMod(0, 0x14, 0, 0x11, 8, 0x00, 0x10),
       PciMod(0, 0x14, 1, 0x63, 8, 0xFE, 0x20),
       PciMod(0, 0x14, 2, 0x4C, 8, 0xFE, 0x01),
       PciMod(0, 0x14, 3, 0x40, 8, 0xFB, 0x04),
       PciMod(0, 0x14, 3, 0x48, 8, 0x00, 0x07),
       PciMod(0, 0x14, 3, 0x78, 8, 0xFC, 0x00),
       PciMod(0, 0x14, 3, 0xBB, 8, 0xFE, 0x39),
       PciMod(0, 0x14, 4, 0x40, 8, 0xFF, 0x20),
       PciMod(0, 0x14, 4, 0x4B, 8, 0xFF, 0x80),
       PciMod(0, 0x14, 4, 0x66, 8, 0xFF, 0x10),
       PciMod(0, 0x14, 4, 0x65, 8, 0xFF, 0x80),
       PciMod(0, 0x14, 4, 0x0D, 8, 0x00, 0x40),
       PciMod(0, 0x14, 4, 0x1B, 8, 0x00, 0x40),
       PciMod(0, 0x14, 4, 0x67, 8, 0xFF, 0x02),
       PciMod(0, 0x11, 0, 0x44, 8, 0xFF, 0x01),
       PciMod(0, 0x11, 0, 0x46, 8, 0x00, 0x20),
       MemMod(0xFED803C9, 8, 0xBF, 0x40),
       PciMod(0, 0x14, 4, 0x42, 8, 0xC3, 0x14),
       PciMod(0, 0x14, 4, 0x4A, 8, 0xF0, 0x0A),
       MemMod(0xFED80E40, 8, 0xFD, 0x00),
       MemRd(0xFED8036C, 16, 0x0C50),
       IoMod(0x0C50, 8, 0x00, 0x00)},
      kTableB,
      kOptionsOff,
      {MemMod(0xFED803BB, 8, 0xFFFFBFFF, 0),
       MemMod(0xFED80377, 8, 0xF4, 0x0C),
       MemMod(0xFED802B0, 8, 0xF3, 0x04),
       MemMod(0xFED803BE, 8, 0xDF, 0x00),
       MemMod(0xFED8030B, 8, 0xFC, 0x02),
       MemMod(0xFED8029B, 8, 0x7F, 0x00),
       MemMod(0xFED80381, 8, 0xE7, 0x18),
       MemMod(0xFED80394, 8, 0x00, 0x01),
       MemMod(0xFED80383, 8, 0xFE, 0x20),
       PciRd(0, 0x14, 0, 0x08, 8, 0x11),  // revision 0x12 or later? no
       MemMod(0xFED80E2E, 8, 0xFE, 0x00),
       MemMod(0xFED80E2E, 8, 0xFD, 0x00),
       MemMod(0xFED80E13, 8, 0xFC, 0x01),
       MemMod(0xFED803BF, 8, 0xFE, 0x00),
       MemMod(0xFED80E50, 32, 0xDFFFFFFF, 0x20000000),
       MemWr(0xFED8023C, 8, 0x40),
       MemWr(0xFED80286, 8, 0x80),
       PciRd(0, 0x14, 0, 0x08, 8, 0x11),  // revision 0x13 or later? no
       MemRd(0xFED80E80, 8),
       PciRd(0, 0x14, 0, 0x08, 8, 0x11)},
  });
  EXPECT_TRUE(MatchesRows(Seen(), expected));
  // The flag was 1 before the run, so this shows that early setup clears it.
  EXPECT_EQ(config.ThermalSensorArmed, 0);
}

TEST_F(EarlySetup, LogicalDevice5OnSetsItsWindowModeAndRouting) {
  config.CfgDevice5Mode = 0x02;
  // The data port must receive 0x66: bits 1:0 of 0x47 are replaced by mode 2 and bit 5 is set,
  // while bits 2 and 6 are kept.
  device5.Poke(0xAB, 0x47);
  StartTrace();
  RunEarlyChipsetSetup(&config);
  // Registers 0x60 and 0x61 place the window at 0x0550, and the step uses that window at once,
  // index at 0x0550 and data at 0x0551, after switching the device on through 0x30. The 5 written
  // to register 0x70 returns in the routing row.
  EXPECT_TRUE(ContainsRowsInOrder(
      Seen(),
      {CfgPortUnlock(), CfgPortMod(0x07, 0x00, 0x05), CfgPortMod(0x60, 0x00, 0x05), CfgPortMod(0x61, 0x00, 0x50),
       CfgPortMod(0x70, 0xF0, 0x05), CfgPortMod(0x30, 0x00, 0x01), IoWr(0x0550, 8, 0xAB), IoRd(0x0551, 8),
       IoWr(0x0551, 8, 0x66), CfgPortLock(), RouteWr(0xA0, 0x05), MemMod(0xFED803C9, 8, 0xBF, 0x00)}));
  EXPECT_EQ(device5.Peek(0xAB), 0x66);
}

TEST_F(EarlySetup, PowerSaveModeChoosesTableAOrTheSingleSettingsBeforeTableB) {
  // clang-format off
  const std::vector<AccessRow> single = {AbMod(0xC0010090, 0xFFFFE3FF, 0x1C00),
                                         AbMod(0xC0000058, 0xFFFF07FF, 0xE000),
                                         AbMod(0xC00000B4, 0xFFFFFFFC, 0x3)};
  // clang-format on
  const struct {
    uint8_t mode;
    std::vector<AccessRow> rows;
  } cases[] = {
      {0, Concat({kTableB, kOptionsOff})},
      {1, Concat({kTableA, kTableB, kOptionsOff})},
      {2, Concat({single, kTableB, kOptionsOff})},
      {3, Concat({kTableB, kOptionsOff})},
  };
  for (const auto& c : cases) {
    config.AbPowerSaveMode = c.mode;
    StartTrace();
    ApplyBridgeSpaceSettings(&config);
    EXPECT_TRUE(MatchesRows(Seen(), c.rows)) << "mode " << int{c.mode};
  }
}

TEST_F(EarlySetup, BridgeTableWalkEndsWithTheIndexPortZeroed) {
  StartTrace();
  ApplyBridgeSpaceSettings(&config);
  // Every bridge access leaves 0 in 0xCD8; after table B's last record the walk writes it once
  // more, so two zero writes follow that record's data write.
  const auto& all = bus.Trace().All();
  // 0 doubles as not found: a data write cannot be the first entry of the trace, because the index
  // port is written before it. The raw trace is searched, as the rows used elsewhere do not list
  // the index port.
  size_t lastDataWrite = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i].op == 'w' && all[i].target == "ab:C0000000") lastDataWrite = i;
  }
  ASSERT_GT(lastDataWrite, 0u);
  ASSERT_GT(all.size(), lastDataWrite + 2);
  // The next bridge access would begin by writing its own nonzero address to 0xCD8, so a walk
  // without the extra zero fails at the second entry.
  for (size_t i = lastDataWrite + 1; i <= lastDataWrite + 2; ++i) {
    EXPECT_EQ(all[i].target, "io:0CD8");
    EXPECT_EQ(all[i].value, 0u);
  }
}

TEST_F(EarlySetup, BridgeOptionsAddTheirModificationsInOrder) {
  config.AbOption50 = 1;
  config.AbOption54 = 1;
  config.AbOption98 = 1;
  // Gives two rows: 5 << 12 is 0x5000 in bits 14:12, and bit 15 is set by an access of its own
  // afterwards.
  config.AbOption90 = 5;
  config.AbOptionA4 = 1;
  // The value is stored less one, so 1 gives 0 in bits 19:18 of 0xC00000A8, while a setting of 0
  // means that the option is off. The row is still expected, and bit 8 of 0xC00000A0 is set after
  // it.
  config.AbOptionA8 = 1;
  StartTrace();
  ApplyBridgeSpaceSettings(&config);
  EXPECT_TRUE(
      MatchesRows(Seen(), Concat({kTableB,
                                  {AbMod(0xC0010050, 0xFFFFFFFB, 0x4), AbMod(0xC0010054, 0xFF00FFFF, 0x40000),
                                   AbMod(0xC0000054, 0xFF00FFFF, 0x40000), AbMod(0xC0010054, 0xFEFFFFFF, 0x1000000),
                                   AbMod(0xC0000054, 0xFEFFFFFF, 0x1000000), AbMod(0xC0000098, 0xFFFF0FFF, 0x4000),
                                   AbMod(0xC0000098, 0xFFFFF0FF, 0x700), AbMod(0xC0000090, 0xFFFFFFFE, 0x1),
                                   AbMod(0xC0000090, 0xFFFF8FFF, 0x5000), AbMod(0xC0000090, 0xFFFF7FFF, 0x8000),
                                   AbMod(0x400000A4, 0xFFFFFFFE, 0x1), AbMod(0x80000088, 0xFFFFFFF0, 0x2),
                                   AbMod(0x400000A4, 0xFFFBFFFF, 0x40000), AbMod(0xC00000A8, 0xFFF3FFFF, 0x0),
                                   AbMod(0xC00000A0, 0xFFFFFEFF, 0x100)}})));
}

// Unmasked, 0x1D << 12 would be 0x1D000 and set bit 16, and 5 << 18 would be 0x140000 and set bit
// 20.
TEST_F(EarlySetup, OutOfRangeBridgeOptionsStayInsideTheirFields) {
  config.AbOption90 = 0x1D;  // field bits 14:12 take 5
  config.AbOptionA8 = 6;     // field bits 19:18 take (6 - 1) AND 3 = 1
  StartTrace();
  ApplyBridgeSpaceSettings(&config);
  EXPECT_TRUE(
      ContainsRowsInOrder(Seen(), {AbMod(0xC0000090, 0xFFFF8FFF, 0x5000), AbMod(0xC00000A8, 0xFFF3FFFF, 0x40000)}));
}

TEST_F(EarlySetup, TimingPairFollowsTheOverrideOrTheProcessorSignature) {
  // clang-format off
  const struct {
    // The signature drops the base family nibble, bits 11:8, so 0x00100F90 compares as 0x00100090.
    // Signatures 0x00100080, 0x00100090 and 0x001000A0 choose the long pair; 0x001000B0 does not.
    uint32_t eax;
    uint8_t override;
    bool longPair;
  } cases[] = {
      {0x00500F20, 0, false},  // the default processor
      {0x00100F90, 0, true},   // signature 0x00100090
      {0x00100F80, 0, true},   {0x00100FA0, 0, true},
      {0x00100FB0, 0, false},
      {0x00500F20, 1, true},
  };
  // clang-format on
  for (const auto& c : cases) {
    bus.SetCpuId(1, {c.eax, 0, 0, 0});
    config.PmTimingOverride = c.override;
    StartTrace();
    RunEarlyChipsetSetup(&config);
    const std::vector<AccessRow> pair =
        c.longPair ? std::vector<AccessRow>{MemMod(0xFED80394, 8, 0x00, 10), MemMod(0xFED80383, 8, 0xFE, 0x28)}
                   : std::vector<AccessRow>{MemMod(0xFED80394, 8, 0x00, 1), MemMod(0xFED80383, 8, 0xFE, 0x20)};
    std::vector<AccessRow> rows = {MemMod(0xFED80381, 8, 0xE7, 0x18)};
    rows.insert(rows.end(), pair.begin(), pair.end());
    rows.push_back(PciRd(0, 0x14, 0, 0x08, 8));
    EXPECT_TRUE(ContainsRowsInOrder(Seen(), rows)) << std::hex << c.eax << " override " << int{c.override};
  }
}

TEST_F(EarlySetup, LaterRevisionsAndClockOptionsAddTheirRows) {
  bus.PciFunction({0, 0x14, 0})->Poke(0x08, 1, 0x13);
  config.MiscClockOptionA = 1;
  config.MiscClockOptionB = 1;
  config.PmReg77Bit0 = 1;
  config.MiscE40Option = 1;
  // Each register preset to the complement of what its rows set, so every AND mask shows too.
  const struct {
    // Register 0xE50 shows how these are formed: the rows set 0x20000000 and 0x00080000 in it, and
    // the complement of 0x20080000 is 0xDFF7FFFF.
    uint32_t offset;
    uint8_t bytes;
    uint32_t value;
  } presets[] = {{0xE40, 1, 0xFD}, {0x377, 1, 0xF2},       {0x306, 1, 0xFE}, {0xE2E, 1, 0xFC}, {0xE13, 1, 0xFE},
                 {0x3BF, 1, 0xFF}, {0xE50, 4, 0xDFF7FFFF}, {0x3C1, 1, 0xFB}, {0x3BE, 1, 0xFE}, {0x3D2, 1, 0xF7}};
  for (const auto& preset : presets) core.Chipset().Poke(preset.offset, preset.bytes, preset.value);
  StartTrace();
  RunEarlyChipsetSetup(&config);
  // clang-format off
  EXPECT_TRUE(ContainsRowsInOrder(Seen(), {
      MemMod(0xFED80E40, 8, 0xFD, 0x02), MemMod(0xFED80377, 8, 0xF4, 0x0D),
      PciRd(0, 0x14, 0, 0x08, 8, 0x13), MemMod(0xFED80306, 8, 0xFE, 0x01),
      MemMod(0xFED80E2E, 8, 0xFE, 0x01),
      PciRd(0, 0x14, 0, 0x08, 8, 0x13),  // not revision 0x11: no 0xFED80E2D
      MemMod(0xFED80E2E, 8, 0xFD, 0x02), MemMod(0xFED80E13, 8, 0xFC, 0x01),
      MemMod(0xFED803BF, 8, 0xFE, 0x00), MemMod(0xFED80E50, 32, 0xDFFFFFFF, 0x20000000),
      MemWr(0xFED8023C, 8, 0x40), MemWr(0xFED80286, 8, 0x80),
      PciRd(0, 0x14, 0, 0x08, 8, 0x13),
      MemMod(0xFED803C1, 8, 0xFF, 0x04), MemMod(0xFED803BE, 8, 0xFE, 0x01),
      MemMod(0xFED80E50, 32, 0xFFF7FFFF, 0x80000),
      MemRd(0xFED80E80, 8), PciRd(0, 0x14, 0, 0x08, 8, 0x13), MemMod(0xFED803D2, 8, 0xFF, 0x08)}));
  // clang-format on
}

// PciClockEnableMask is not set here, and the rows show the result of a 0: the inverse 0xFF gives
// 0x3C in 0x42 and 0x0F in 0x4A.
TEST_F(EarlySetup, SubsystemIdsAndFunctionOptionsWhenSet) {
  config.SmbusSsid = 0x12345678;
  config.LpcSsid = 0x9ABCDEF0;
  config.LpcOption78 = 1;
  config.BridgeOption40 = 1;
  config.AbOption94 = 1;
  StartTrace();
  RunEarlyChipsetSetup(&config);
  // clang-format off
  EXPECT_TRUE(ContainsRowsInOrder(Seen(), {
      PciMod(0, 0x11, 0, 0x46, 8, 0x00, 0x20), PciMod(0, 0x14, 0, 0x2C, 32, 0, 0x12345678),
      MemMod(0xFED803C9, 8, 0xBF, 0x40), PciMod(0, 0x14, 3, 0x2C, 32, 0, 0x9ABCDEF0),
      PciMod(0, 0x14, 3, 0x78, 32, 0xFFFFFFFD, 0x2), PciMod(0, 0x14, 4, 0x42, 8, 0xC3, 0x3C),
      PciMod(0, 0x14, 4, 0x4A, 8, 0xF0, 0x0F), PciMod(0, 0x14, 4, 0x40, 8, 0xF7, 0x08)}));
  // clang-format on
  EXPECT_TRUE(ContainsRowsInOrder(Seen(), {AbMod(0xC0000090, 0xFFFFFFFE, 0), AbMod(0xC0000094, 0xFFFFFFFF, 0x100000),
                                           MemMod(0xFED803BB, 8, 0xFFFFBFFF, 0)}));
}

}  // namespace
}  // namespace chipset_test
