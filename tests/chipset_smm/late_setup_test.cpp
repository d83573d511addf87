// The late setup of the second and third resume phases: its sequence for a processor that has
// the control register and for one that takes the fixed list, register 0x4C's arithmetic on both
// sides of revision 0x12, the family/model test, the xHCI save and the HPET base.
#include "chipset_smm/late_setup.h"

#include "chipset_fixture.h"
#include "tests/support/concat.h"

namespace chipset_test {
namespace {

// clang-format off
const std::vector<AccessRow> kFixedPmList = {
    MemMod(0xFED80388, 8, 0xDF, 0x20),     MemMod(0xFED80380, 16, 0xFFFB, 0x0004),
    MemMod(0xFED80380, 16, 0xFFFD, 0x0002), MemMod(0xFED8037E, 8, 0xBF, 0x40),
    MemMod(0xFED80394, 8, 0x00, 0x01),     MemMod(0xFED80389, 8, 0xEF, 0x10),
    MemMod(0xFED80388, 8, 0xEF, 0x10),     MemMod(0xFED8039B, 8, 0x8F, 0x10),
    MemMod(0xFED8039B, 8, 0xFC, 0x00),     MemMod(0xFED80396, 8, 0x00, 0x10),
    MemMod(0xFED80399, 8, 0x00, 0x10),     MemMod(0xFED8038E, 8, 0x00, 0x80),
    MemMod(0xFED80397, 8, 0xFC, 0x00),     MemMod(0xFED80380, 16, 0xFFEF, 0x0010),
    MemMod(0xFED80380, 16, 0xFDFF, 0x0200), MemMod(0xFED80380, 16, 0xFF7F, 0x0000),
};
// clang-format on

class LateSetup : public ChipsetFixture {};

TEST_F(LateSetup, ControlRegisterProcessorSequence) {
  // The default processor is family 0x14: the processor-control step, not the fixed list.
  config.BridgeReg4cEnable = 1;
  config.BridgeReg50Value = 0x3FF;
  config.CpuCtlOption[0] = 1;
  config.CpuCtlOption[5] = 1;
  config.PmOption7A = 1;
  core.Chipset().Poke(0x354, 1, 0xEF);  // bits 7:6 are not part of the value
  core.Chipset().Poke(0x3A0, 4, 0xFFFFFFFF);
  core.Chipset().Poke(0x37A, 2, 0xFFFF);  // every bit set, so the AND masks show
  StartTrace();
  RunLateChipsetSetup(&config);
  // clang-format off
  EXPECT_TRUE(MatchesRows(Seen(), {
      PciWr(0, 0x14, 4, 0x0D, 8, 0x40), PciWr(0, 0x14, 4, 0x1B, 8, 0x40),
      MemRd(0xFED80354, 8, 0xEF), PciRd(0, 0x14, 0, 0x08, 8, 0x11),
      PciWr(0, 0x14, 4, 0x4C, 32, 0x63),  // (3 x 11 + 2 x 3 + 59) OR 1
      PciMod(0, 0x14, 4, 0x50, 16, 0x003F, 0xFFC0), PciMod(0, 0x14, 3, 0xBB, 8, 0xBF, 0x38),
      MemRd(0xFED803A0, 32, 0xFFFFFFFF), MemWr(0xFED803A0, 32, 0xC07F00A0 | 0x1 | 0x0080005C),
      MemMod(0xFED8037A, 16, 0x7FFF, 0x8000), MemMod(0xFED8037A, 16, 0xFFF0, 0x0001),
      MemMod(0xFED80380, 16, 0xDFFF, 0x2000), MemMod(0xFED80380, 16, 0xFF7F, 0x0080),
      PciMod(0, 0x18, 1, 0xBC, 8, 0x7F, 0x80)}));
  // clang-format on
}

// Each CpuCtlOption flag on its own sets its bits of the processor-control register over what
// the register keeps (0xC07F00A0 of all ones); all six together set all of them.
TEST_F(LateSetup, EachProcessorControlFlagSetsItsBits) {
  const uint32_t kBits[6] = {0x00000001, 0x00000002, 0x00000400, 0x00002000, 0x00008000, 0x0080005C};
  for (int flags = 0; flags <= 6; ++flags) {
    SCOPED_TRACE(flags);
    uint32_t expected = 0xC07F00A0;
    for (int i = 0; i < 6; ++i) {
      const bool on = flags == 6 || i == flags;
      config.CpuCtlOption[i] = on ? 1 : 0;
      if (on) expected |= kBits[i];
    }
    core.Chipset().Poke(0x3A0, 4, 0xFFFFFFFF);
    RunLateChipsetSetup(&config);
    EXPECT_EQ(core.Chipset().Peek(0x3A0, 4), expected);
  }
}

TEST_F(LateSetup, OtherProcessorsTakeTheFixedListAndRevision12On0x4cTakes9) {
  bus.SetCpuId(1, {0x00600F10, 0, 0, 0});  // family 0x15 model 0x01
  bus.PciFunction({0, 0x14, 0})->Poke(0x08, 1, 0x12);
  config.BridgeReg4cEnable = 1;
  core.Chipset().Poke(0x354, 1, 0x2F);
  // The list's registers with every bit set, so its AND masks show.
  for (uint32_t offset : {0x37E, 0x388, 0x389, 0x38E, 0x394, 0x396, 0x397, 0x399, 0x39B}) {
    core.Chipset().Poke(offset, 1, 0xFF);
  }
  core.Chipset().Poke(0x380, 2, 0xFFFF);
  StartTrace();
  RunLateChipsetSetup(&config);
  const std::vector<AccessRow> start = {
      PciWr(0, 0x14, 4, 0x0D, 8, 0x40),       PciWr(0, 0x14, 4, 0x1B, 8, 0x40), MemRd(0xFED80354, 8, 0x2F),
      PciRd(0, 0x14, 0, 0x08, 8, 0x12),       PciWr(0, 0x14, 4, 0x4C, 32, 9),   PciMod(0, 0x14, 4, 0x50, 16, 0x003F, 0),
      PciMod(0, 0x14, 3, 0xBB, 8, 0xBF, 0x38)};
  EXPECT_TRUE(MatchesRows(Seen(), Concat({start, kFixedPmList, {PciMod(0, 0x18, 1, 0xBC, 8, 0x7F, 0x80)}})));
}

TEST_F(LateSetup, FamilyAndModelTest) {
  const struct {
    uint32_t eax;
    bool passes;
  } cases[] = {
      {0x00500F20, true},   // family 0xF + 0x05 = 0x14
      {0x00300F00, true},   // 0x12
      {0x00700F00, true},   // 0x16
      {0x00610F00, true},   // 0x15, model 0 + 16 x 1 = 0x10
      {0x00630F00, true},   // 0x15, model 0x30
      {0x00620F00, false},  // 0x15, model 0x20
      {0x00610F10, false},  // 0x15, model 0x11
      {0x00400F00, false},  // 0x13
      {0x00000F00, false},  // 0x0F
  };
  for (const auto& c : cases) {
    bus.SetCpuId(1, {c.eax, 0, 0, 0});
    EXPECT_EQ(PassesProcessorFamilyTest(), c.passes) << std::hex << c.eax;
  }
}

TEST_F(LateSetup, XhciRegistersAreSavedOnlyWithXhciEnable1) {
  sim::XhciFunction& function0 = xhci.Function(0);
  sim::XhciFunction& function1 = xhci.Function(1);
  function0.Poke(0x10, 4, 0xFEB04004);
  function0.Poke(0x04, 1, 0x06);
  function0.Poke(0x0C, 1, 0x10);
  function0.Poke(0x3C, 1, 0x0B);
  function1.Poke(0x10, 4, 0xFEB06004);
  function1.Poke(0x04, 1, 0x02);
  function1.Poke(0x0C, 1, 0x08);
  function1.Poke(0x3C, 1, 0x0A);
  config.XhciEnable = 1;
  StartTrace();
  RunLateChipsetSetup(&config);
  std::vector<AccessRow> save;
  // clang-format off
  const struct {
    uint8_t function, reg, index, value;
  } rows[] = {
      {0, 0x10, 0xD0, 0x04}, {0, 0x11, 0xD1, 0x40}, {0, 0x12, 0xD2, 0xB0}, {0, 0x13, 0xD3, 0xFE},
      {0, 0x04, 0xD4, 0x06}, {0, 0x0C, 0xD5, 0x10}, {0, 0x3C, 0xD6, 0x0B},
      {1, 0x10, 0xE0, 0x04}, {1, 0x11, 0xE1, 0x60}, {1, 0x12, 0xE2, 0xB0}, {1, 0x13, 0xE3, 0xFE},
      {1, 0x04, 0xE4, 0x02}, {1, 0x0C, 0xE5, 0x08}, {1, 0x3C, 0xE6, 0x0A},
  };
  // clang-format on
  for (const auto& r : rows) {
    save.push_back(PciRd(0, 0x10, r.function, r.reg, 8, r.value));
    save.push_back(Cd4Wr(r.index, r.value));
  }
  save.insert(save.begin(), PciMod(0, 0x18, 1, 0xBC, 8, 0x7F, 0x80));
  EXPECT_TRUE(ContainsRowsInOrder(Seen(), save));
  EXPECT_EQ(core.Cd4().Peek(0xD3), 0xFE);
  EXPECT_EQ(core.Cd4().Peek(0xE6), 0x0A);

  config.XhciEnable = 2;
  StartTrace();
  RunLateChipsetSetup(&config);
  const auto seen = Seen();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().target, "pci:00:18.1:0BC");  // nothing after the northbridge bit
}

TEST_F(LateSetup, HpetBaseWithBothModesAndOnlyWithHpetEnable1) {
  // clang-format off
  const struct {
    uint8_t enable, mode;
    std::vector<AccessRow> rows;
    uint32_t stored;
  } cases[] = {
      {1, 0, {MemMod(0xFED80350, 32, 0xFFFFF800, 0xFED00000), MemMod(0xFED80350, 32, 0xFFFFF800, 0x1F)},
       0xFED0001F},
      {1, 3, {MemMod(0xFED80350, 32, 0xFFFFF800, 0xFED00000), MemMod(0xFED80350, 32, 0xFFFFF800, 0x03)},
       0xFED00003},
      {2, 0, {}, 0x000007FF},
  };
  // clang-format on
  for (const auto& c : cases) {
    core.Chipset().Poke(0x350, 4, 0x000007FF);
    config.HpetEnable = c.enable;
    config.HpetMode = c.mode;
    config.HpetAddress = 0xFED00000;
    StartTrace();
    ProgramHpetBase(&config);
    EXPECT_TRUE(MatchesRows(Seen(), c.rows)) << "enable " << int{c.enable} << " mode " << int{c.mode};
    EXPECT_EQ(core.Chipset().Peek(0x350, 4), c.stored);
  }
}

}  // namespace
}  // namespace chipset_test
