// The register-table applier: each row becomes the access its space and op name, in table
// order, and a row whose condition fails makes no access at all.
#include <gtest/gtest.h>

#include <vector>

#include "foundation/host_bus.h"
#include "foundation/register_table.h"
#include "sim/bus/bus.h"
#include "sim/chipset/chipset_core.h"
#include "tests/support/access_rows.h"

namespace {

using namespace test_support;

// ApplyRegisterRows is given no bus, so the fixture lends it the simulated one through the global
// gHostBus. Each test then compares the trace of that bus with the expected rows.
class RegisterTable : public ::testing::Test {
 protected:
  void SetUp() override { gHostBus = bus.Host(); }
  // Cleared here because bus is destroyed with the fixture, and the global would otherwise point
  // at a dead object.
  void TearDown() override { gHostBus = nullptr; }

  std::vector<sim::Access> Reached() const { return RegisterAccesses(bus.Trace().All()); }

  // Must stay declared before core, which is constructed from it and has to be destroyed first.
  sim::Bus bus;
  sim::ChipsetCore core{bus};
};

// The context is the pointer handed to ApplyRegisterRows, here the address of a live bool. It is
// dereferenced unchecked, so rows with this condition need a non-null context.
bool FlagSet(const void* context) {
  return *static_cast<const bool*>(context);
}
bool FlagClear(const void* context) {
  return !*static_cast<const bool*>(context);
}

TEST_F(RegisterTable, RowsApplyInOrderWithTheirSpaceAndOp) {
  bus.MemWrite(0xFED803C9, 1, 0xFF);
  bus.IoWrite(0x0550, 1, 0x0F);
  // The two seeding writes go through the same bus, so without this they would show up ahead of
  // the applier's accesses.
  bus.Trace().Clear();

  static constexpr RegisterRow kRows[] = {
      ModifyRow(RegisterSpace::kMem, 0xFED803C9, kWidth8, 0xBF, 0x00),
      WriteRow(RegisterSpace::kMem, 0xFED8023C, kWidth8, 0x40),
      ModifyRow(RegisterSpace::kIo, 0x0550, kWidth8, 0xFC, 0x20),
      ModifyRow(RegisterSpace::kPci, MakePciAddress(0, 0x14, 0, 0x10), kWidth8, 0x00, 0x01),
      WriteRow(RegisterSpace::kPm, 0xBE, kWidth8, 0x5A),
      ModifyRow(RegisterSpace::kAb, 0xC0000090, kWidth32, 0xFFFFFFFE, 0x1),
  };
  ApplyRegisterRows(kRows);

  EXPECT_TRUE(MatchesRows(Reached(), {
                                         MemMod(0xFED803C9, 8, 0xBF, 0x00),
                                         MemWr(0xFED8023C, 8, 0x40),
                                         IoMod(0x0550, 8, 0xFC, 0x20),
                                         PciMod(0x00, 0x14, 0x0, 0x10, 8, 0x00, 0x01),
                                         PmWr(0xBE, 8, 0x5A),
                                         AbMod(0xC0000090, 0xFFFFFFFE, 0x1),
                                     }));
}

TEST_F(RegisterTable, ConditionDecidesPerRowFromTheContext) {
  static constexpr RegisterRow kRows[] = {
      WriteRow(RegisterSpace::kMem, 0xFED80E2E, kWidth8, 0x01, FlagSet),
      WriteRow(RegisterSpace::kMem, 0xFED80E2E, kWidth8, 0x00, FlagClear),
  };
  // Both rows name the same address with opposite conditions, so exactly one write may appear per
  // pass: 0x01 for true, 0x00 for false. Clearing the trace keeps the first pass's write out of
  // the second comparison.
  for (bool flag : {true, false}) {
    bus.Trace().Clear();
    ApplyRegisterRows(kRows, &flag);
    EXPECT_TRUE(MatchesRows(Reached(), {MemWr(0xFED80E2E, 8, flag ? 0x01 : 0x00)}));
  }
}

TEST_F(RegisterTable, SecondPowerManagementSpaceIsReadThenWritten) {
  core.Pm2().Poke(0x63, 0xF0);
  static constexpr RegisterRow kRows[] = {ModifyRow(RegisterSpace::kPm2, 0x63, kWidth8, 0x0F, 0x05)};
  ApplyRegisterRows(kRows);
  // The modify shows up here as a separate read and write. The value written is (0xF0 & 0x0F) |
  // 0x05 = 0x05, so both the mask and the set bits are visible in it.
  EXPECT_TRUE(MatchesRows(Reached(), {Pm2Rd(0x63, 8), Pm2Wr(0x63, 8, 0x05)}));
}

}  // namespace
