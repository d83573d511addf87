// The register-table applier: each row becomes the access its space and op name, in table
// order, and a row whose condition fails makes no access at all.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/host_bus.h"
#include "foundation/register_table.h"
#include "sim/bus/bus.h"

namespace {

struct Seen {
  char op;
  std::string target;
  uint64_t value;
  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& s) {
  return out << s.op << ' ' << s.target << " 0x" << std::hex << s.value << std::dec;
}

class RegisterTable : public ::testing::Test {
 protected:
  void SetUp() override { gHostBus = bus.Host(); }
  void TearDown() override { gHostBus = nullptr; }

  // Accesses that reach a register, without the index-port writes of the indexed spaces.
  std::vector<Seen> Reached() const {
    std::vector<Seen> seen;
    for (const sim::Access& a : bus.Trace().All()) {
      if (a.target == "io:0CF8" || a.target == "io:0CD6" || a.target == "io:0CD0" ||
          a.target == "io:0CD8")
        continue;
      seen.push_back({a.op, a.target, a.value});
    }
    return seen;
  }

  sim::Bus bus;
};

bool FlagSet(const void* context) { return *static_cast<const bool*>(context); }
bool FlagClear(const void* context) { return !*static_cast<const bool*>(context); }

TEST_F(RegisterTable, RowsApplyInOrderWithTheirSpaceAndOp) {
  bus.MemWrite(0xFED803C9, 1, 0xFF);
  bus.IoWrite(0x0550, 1, 0x0F);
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

  const std::vector<Seen> expected = {
      {'r', "mem:FED803C9", 0xFF}, {'w', "mem:FED803C9", 0xBF}, {'w', "mem:FED8023C", 0x40},
      {'r', "io:0550", 0x0F},      {'w', "io:0550", 0x2C},      {'r', "pci:00:14.0:010", 0x00},
      {'w', "pci:00:14.0:010", 0x01}, {'w', "pm:BE", 0x5A},     {'r', "ab:C0000090", 0x0},
      {'w', "ab:C0000090", 0x1},
  };
  EXPECT_EQ(Reached(), expected);
}

TEST_F(RegisterTable, ConditionDecidesPerRowFromTheContext) {
  static constexpr RegisterRow kRows[] = {
      WriteRow(RegisterSpace::kMem, 0xFED80E2E, kWidth8, 0x01, FlagSet),
      WriteRow(RegisterSpace::kMem, 0xFED80E2E, kWidth8, 0x00, FlagClear),
  };
  for (bool flag : {true, false}) {
    bus.Trace().Clear();
    ApplyRegisterRows(kRows, &flag);
    EXPECT_EQ(Reached(), (std::vector<Seen>{{'w', "mem:FED80E2E", flag ? 0x01u : 0x00u}}));
  }
}

TEST_F(RegisterTable, SecondPowerManagementSpaceIsReadThenWritten) {
  bus.Pm2().Poke(0x63, 0xF0);
  static constexpr RegisterRow kRows[] = {ModifyRow(RegisterSpace::kPm2, 0x63, kWidth8, 0x0F, 0x05)};
  ApplyRegisterRows(kRows);
  EXPECT_EQ(Reached(), (std::vector<Seen>{{'r', "pm2:63", 0xF0}, {'w', "pm2:63", 0x05}}));
}

}  // namespace
