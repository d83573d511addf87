// The chipset support routines: the two compact table interpreters (unit counting, signature,
// end block, and the SMRAM refusal of an outside table), the GPP reset pulse, the xHCI indirect
// access and the two single-register sequences.
#include "chipset_smm/support_routines.h"

#include "chipset_fixture.h"

namespace chipset_test {
namespace {

class SupportRoutines : public ChipsetFixture {};

TEST_F(SupportRoutines, PciTableWalksForTheCountAndASeparatorAlwaysTakesTheHeaderAfterIt) {
  // header 00:14.0, one register, separator, header 00:14.1, one register.
  const UINT8 table[] = {0x00, 0xA0, 0x00, 0x10, 0x00, 0x01, 0xFF, 0xFF, 0xFF,
                         0x00, 0xA1, 0x00, 0x20, 0xF0, 0x02, 0x21, 0x00, 0x03};
  bus.PciFunction({0, 0x14, 0})->Poke(0x10, 1, 0x5A);  // AND 0 still reads before it writes
  const struct {
    UINT16 count;
    std::vector<AccessRow> rows;
  } cases[] = {
      {1, {}},
      {2, {PciMod(0, 0x14, 0, 0x10, 8, 0x00, 0x01)}},
      // The separator is the last counted unit: it consumes the header and nothing more runs.
      {3, {PciMod(0, 0x14, 0, 0x10, 8, 0x00, 0x01)}},
      {5, {PciMod(0, 0x14, 0, 0x10, 8, 0x00, 0x01), PciMod(0, 0x14, 1, 0x20, 8, 0xF0, 0x02)}},
      {6,
       {PciMod(0, 0x14, 0, 0x10, 8, 0x00, 0x01), PciMod(0, 0x14, 1, 0x20, 8, 0xF0, 0x02),
        PciMod(0, 0x14, 1, 0x21, 8, 0x00, 0x03)}},
  };
  for (const auto& c : cases) {
    StartTrace();
    ApplyPciRegisterTable(table, c.count);
    EXPECT_TRUE(MatchesRows(Seen(), c.rows)) << "count " << c.count;
  }
}

class MmioTable : public SupportRoutines {
 protected:
  // The table's bytes at Where, read back by the routine one 4-byte unit at a time.
  std::vector<AccessRow> Units(uint64_t where, size_t units) {
    std::vector<AccessRow> rows;
    for (size_t i = 0; i < units; ++i) rows.push_back(MemRd(static_cast<uint32_t>(where + 4 * i), 32));
    return rows;
  }
};

TEST_F(MmioTable, ModifiesTheNamedBytesUntilABlockOf0x1DOrMore) {
  // clang-format off
  const UINT8 bytes[] = {0x00, 0x00, 0xB0, 0xAC,  0x03, 0xBF, 0xEF, 0x10,
                         0x1C, 0xFF, 0x00, 0x5A,  0x1D, 0x00, 0x00, 0x00,  0x00, 0x10, 0x00, 0x01};
  // clang-format on
  uint8_t* table = OutsideSmram(sizeof(bytes));
  std::memcpy(table, bytes, sizeof(bytes));
  core.Chipset().Poke(0x3BF, 1, 0xA1);
  const uint64_t at = AddressOf(table);
  StartTrace();
  ApplyMmioRegisterTable(at);
  std::vector<AccessRow> expected = Units(at, 2);
  expected.push_back(MemMod(0xFED803BF, 8, 0xEF, 0x10));  // bits other than 4 kept, 4 set
  expected.push_back(MemRd(static_cast<uint32_t>(at + 8), 32));
  expected.push_back(MemMod(0xFED81CFF, 8, 0x00, 0x5A));
  expected.push_back(MemRd(static_cast<uint32_t>(at + 12), 32));  // block 0x1D ends it
  EXPECT_TRUE(MatchesRows(Seen(), expected));
  EXPECT_EQ(core.Chipset().Peek(0x3BF, 1), 0xB1u);
}

TEST_F(MmioTable, WithoutItsSignatureOrWithAnEndFirstNothingIsModified) {
  const struct {
    const char* what;
    std::vector<UINT8> bytes;
    size_t unitsRead;
  } cases[] = {
      {"signature bytes reversed", {0x00, 0x00, 0xAC, 0xB0, 0x03, 0xBF, 0xEF, 0x10, 0xFF, 0, 0, 0}, 1},
      {"first unit has block 0x1D", {0x00, 0x00, 0xB0, 0xAC, 0x1D, 0xBF, 0xEF, 0x10}, 2},
  };
  for (const auto& c : cases) {
    uint8_t* table = OutsideSmram(c.bytes.size());
    std::memcpy(table, c.bytes.data(), c.bytes.size());
    StartTrace();
    ApplyMmioRegisterTable(AddressOf(table));
    EXPECT_TRUE(MatchesRows(Seen(), Units(AddressOf(table), c.unitsRead))) << c.what;
  }
  StartTrace();
  ApplyMmioRegisterTable(0);
  EXPECT_TRUE(MatchesRows(Seen(), {}));
}

TEST_F(MmioTable, ATableInSmramIsNotReadAndOneRunningIntoSmramStopsAtItsEdge) {
  const UINT8 bytes[] = {0x00, 0x00, 0xB0, 0xAC, 0x03, 0xBF, 0xEF, 0x10, 0xFF, 0, 0, 0};
  uint8_t* inside = InsideSmram(sizeof(bytes));
  std::memcpy(inside, bytes, sizeof(bytes));
  StartTrace();
  ApplyMmioRegisterTable(AddressOf(inside));
  EXPECT_TRUE(MatchesRows(Seen(), {}));

  // Signature and one unit in the last 8 bytes below SMRAM; the next unit would be SMRAM's first.
  const uint64_t edge = smm.smram().base() - 8;
  bus.MemWrite(edge, 4, 0xACB00000);
  bus.MemWrite(edge + 4, 4, 0x10EFBF03);
  StartTrace();
  ApplyMmioRegisterTable(edge);
  // clang-format off
  EXPECT_TRUE(MatchesRows(Seen(), {MemRd(static_cast<uint32_t>(edge), 32),
                                   MemRd(static_cast<uint32_t>(edge + 4), 32),
                                   MemMod(0xFED803BF, 8, 0xEF, 0x10)}));
  // clang-format on
}

TEST_F(SupportRoutines, GppResetPulseAssertsWaitsAndReleasesInOrder) {
  config.GppResetPulseEnable = 1;
  StartTrace();
  const uint64_t start = bus.Now();
  GppResetPulse(&config);
  // clang-format off
  EXPECT_TRUE(ContainsRowsInOrder(Seen(), {
      MemMod(0xFED80D64, 8, 0xFC, 0x02), MemMod(0xFED80164, 8, 0xDF, 0x00),
      MemMod(0xFED803BF, 8, 0xFF, 0x10),
      MemRd(0xFED80364, 16),  // the 500 us wait on the PM timer
      MemMod(0xFED80D64, 8, 0xFC, 0x02), MemMod(0xFED803BF, 8, 0xEF, 0x00),
      MemMod(0xFED80164, 8, 0xFF, 0x20)}));
  // clang-format on
  EXPECT_GE(bus.Now() - start, 500'000u);

  config.GppResetPulseEnable = 0;
  StartTrace();
  GppResetPulse(&config);
  EXPECT_TRUE(MatchesRows(Seen(), {}));
}

TEST_F(SupportRoutines, XhciIndirectModifyUpdatesFunctionZeroThenOne) {
  StartTrace();
  XhciIndirectModify(0x40000008, 0xFFFF00FF, 0x1500);
  EXPECT_TRUE(
      MatchesRows(Seen(), {PciWr(0, 0x10, 0, 0x48, 32, 0x40000008), PciMod(0, 0x10, 0, 0x4C, 32, 0xFFFF00FF, 0x1500),
                           PciWr(0, 0x10, 1, 0x48, 32, 0x40000008), PciMod(0, 0x10, 1, 0x4C, 32, 0xFFFF00FF, 0x1500)}));
}

TEST_F(SupportRoutines, ReassertFed803EdBit4OnlyWhenTheBitIsSet) {
  core.Chipset().Poke(0x3ED, 1, 0x13);
  StartTrace();
  ReassertFed803EdBit4();
  EXPECT_TRUE(MatchesRows(
      Seen(), {MemRd(0xFED803ED, 8, 0x13), MemMod(0xFED803ED, 8, 0xEF, 0x00), MemMod(0xFED803ED, 8, 0xFF, 0x10)}));
  EXPECT_EQ(core.Chipset().Peek(0x3ED, 1), 0x13u);

  core.Chipset().Poke(0x3ED, 1, 0x03);
  StartTrace();
  ReassertFed803EdBit4();
  EXPECT_TRUE(MatchesRows(Seen(), {MemRd(0xFED803ED, 8, 0x03)}));
}

TEST_F(SupportRoutines, SetPmReg5BKeepsTheHighNibbleAndSetsBit2WithTheValuesBits1To0) {
  const struct {
    UINT8 value;
    uint32_t stored;
  } cases[] = {{0xFF, 0xA7}, {0x00, 0xA4}, {0x02, 0xA6}};
  for (const auto& c : cases) {
    core.Chipset().Poke(0x35B, 1, 0xA9);
    StartTrace();
    SetPmReg5B(c.value);
    EXPECT_TRUE(MatchesRows(Seen(), {MemMod(0xFED8035B, 8, 0xF0, 0x04 | (c.value & 3))}));
    EXPECT_EQ(core.Chipset().Peek(0x35B, 1), c.stored) << int{c.value};
  }
}

}  // namespace
}  // namespace chipset_test
