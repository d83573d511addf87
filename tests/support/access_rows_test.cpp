// The access-row matchers against the real access layer on the bus: each operation's accesses
// match its row, and a fault (wrong value, missing or extra access, wrong order) is refused
// with the row named and the two sides shown.
#include "tests/support/access_rows.h"

#include <gtest/gtest.h>

#include <functional>

#include "foundation/host_bus.h"
#include "foundation/hw_access.h"
#include "sim/bus/bus.h"
#include "sim/chipset/chipset_core.h"

namespace {

using namespace test_support;

// Drives the access layer against a simulated bus and chipset, then compares the recorded trace
// with expected rows. The fixture publishes its bus through the global gHostBus, so access-layer
// calls land on the same bus whose trace Seen reads, and withdraws it before the bus is destroyed.
// The trace keeps growing until cleared, so the tests that seed a register through the bus or run
// several cases clear it before the operation they check.
class AccessRows : public ::testing::Test {
 protected:
  void SetUp() override { gHostBus = bus.Host(); }
  void TearDown() override { gHostBus = nullptr; }

  std::vector<sim::Access> Seen() const { return RegisterAccesses(bus.Trace().All()); }

  sim::Bus bus;
  sim::ChipsetCore core{bus};
};

TEST_F(AccessRows, EachOperationMatchesItsRow) {
  // The 16-bit modify at 0xFF reads 0x12 there and 0x34 at index 0, so 0x3412; AND 0x00FF, OR
  // 0x0100 gives 0x0112, written as 0x12 then 0x01.
  core.Pm().Poke(0xFF, 0x12);
  core.Pm().Poke(0x00, 0x34);
  core.Bridge().Poke({sim::BridgeSpace::Bank::WindowA, 0x12}, 0xF0);
  core.Bridge().Poke({sim::BridgeSpace::Bank::WindowB, 0x07}, 0x0F);
  // A nonzero old byte gives AND 0 something to clear: 0x03 must be written, where keeping the old
  // bits would give 0x5B.
  bus.PciFunction({0, 0x14, 0})->Poke(0x10, 1, 0x5A);
  const struct {
    const char* name;
    std::function<void()> operation;
    std::vector<AccessRow> rows;
  } cases[] = {
      {"PciModify keeps nothing of the old byte with AND 0",
       [] { PciModify(MakePciAddress(0, 0x14, 0, 0x10), kWidth8, 0x00, 0x03); },
       {PciMod(0x00, 0x14, 0x0, 0x10, 8, 0x00, 0x03)}},
      {"MemModify in the configuration window names the function",
       [] { MemModify(0xE00A0010, kWidth8, 0xFF, 0x80); },
       {MemMod(0xE00A0010, 8, 0xFF, 0x80)}},
      {"PmModify of 16 bits at 0xFF wraps to index 0",
       [] { PmModify(0xFF, kWidth16, 0x00FF, 0x0100); },
       {PmMod(0xFF, 16, 0x00FF, 0x0100)}},
      {"AbModify in space 0 goes through window 0x30/0x34",
       [] { AbModify(0x00000012, 0xFFFFFFFE, 0x1); },
       {AbMod(0x00000012, 0xFFFFFFFE, 0x1)}},
      {"AbModify in space 2 goes through window 0x40000038/0x4000003C",
       [] { AbModify(0x40000007, 0xFFFFFFF0, 0x2); },
       {AbMod(0x40000007, 0xFFFFFFF0, 0x2)}},
      {"AbModify in another space reaches the address itself",
       [] { AbModify(0xC0000090, 0xFFFFFFFE, 0x1); },
       {AbMod(0xC0000090, 0xFFFFFFFE, 0x1)}},
      {"Pm2 read then write",
       [] {
         // Two separate calls satisfy one modify row, since only the accesses count: a read, then
         // a write of the read byte OR 0x05.
         UINT8 byte = 0;
         Pm2Read(0x63, kWidth8, &byte);
         byte = static_cast<UINT8>(byte | 0x05);
         Pm2Write(0x63, kWidth8, &byte);
       },
       {Pm2Mod(0x63, 8, 0xFF, 0x05)}},
      {"configuration port bracketed by its keys",
       [] {
         CfgPortEnter();
         CfgPortModify(0x07, 0x00, 0x0A);
         CfgPortExit();
       },
       {CfgPortUnlock(), CfgPortMod(0x07, 0x00, 0x0A), CfgPortLock()}},
      {"route pair and a plain port",
       [] {
         const UINT8 index = 0x09;
         const UINT8 value = 0xFF;
         // This index write is dropped from the seen accesses; it selects the register that the
         // 0xC01 write is then matched under, route:09.
         IoWrite(0xC00, kWidth8, &index);
         IoWrite(0xC01, kWidth8, &value);
         const UINT8 reset = 0x06;
         IoWrite(0xCF9, kWidth8, &reset);
       },
       {RouteWr(0x09, 0xFF), IoWr(0x0CF9, 8, 0x06)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // MatchesRows accepts no extra accesses, so those of the previous case must go first.
    bus.Trace().Clear();
    c.operation();
    EXPECT_TRUE(MatchesRows(Seen(), c.rows));
  }
}

TEST_F(AccessRows, AFaultIsRefusedWithTheRowNamedAndBothSidesShown) {
  // With this seed the modify below writes 0xFF AND 0xBF = 0xBF, while the first case's OR 0x40
  // expects 0xFF.
  bus.MemWrite(0xFED803C9, 1, 0xFF);
  bus.Trace().Clear();
  MemModify(0xFED803C9, kWidth8, 0xBF, 0x00);
  PmModify(0xBE, kWidth8, 0x00, 0x5A);
  const std::vector<sim::Access> seen = Seen();
  // In the last case the row's value 0xBF equals what the modify wrote, so it is the read before
  // that write that breaks the match.
  const struct {
    const char* name;
    std::vector<AccessRow> rows;
    const char* named;   // part of the first line
    const char* marked;  // part of a line marked "!"
  } cases[] = {
      {"wrong OR value",
       {MemMod(0xFED803C9, 8, 0xBF, 0x40), PmMod(0xBE, 8, 0x00, 0x5A)},
       "at row 0 (MemMod(FED803C9, 8, AND 0xBF, OR 0x40))",
       "w mem:FED803C9 1 0xFF"},
      {"a row the code skipped",
       {MemMod(0xFED803C9, 8, 0xBF, 0x00), PciWr(0, 0x14, 0, 0x10, 8, 0x01), PmMod(0xBE, 8, 0x00, 0x5A)},
       "at row 1 (PciWr(00:14.0:010, 8, 0x01))",
       "w pci:00:14.0:010 1 0x01"},
      {"an access no row asked for", {MemMod(0xFED803C9, 8, 0xBF, 0x00)}, "accesses after the last row", "(no row)"},
      {"a plain write where a modify was done",
       {MemWr(0xFED803C9, 8, 0xBF), PmMod(0xBE, 8, 0x00, 0x5A)},
       "at row 0 (MemWr(FED803C9, 8, 0xBF))",
       "| r mem:FED803C9 1 0xFF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ::testing::AssertionResult result = MatchesRows(seen, c.rows);
    ASSERT_FALSE(result);
    const std::string message = result.message();
    EXPECT_NE(message.find(c.named), std::string::npos) << message;
    bool marked = false;
    size_t start = 0;
    while (start < message.size()) {
      size_t end = message.find('\n', start);
      if (end == std::string::npos) end = message.size();
      const std::string line = message.substr(start, end - start);
      // The mark and the text must share a line; searching the whole message would also accept the
      // text on an unmarked line.
      if (line.rfind("! ", 0) == 0 && line.find(c.marked) != std::string::npos) marked = true;
      start = end + 1;
    }
    EXPECT_TRUE(marked) << message;
  }
}

TEST_F(AccessRows, InOrderAllowsAccessesBetweenRowsButNotAnotherOrder) {
  PostCode(0x11);
  // The literal holds the four bytes of 0x00000001, low byte first.
  PciWrite(MakePciAddress(0, 0x14, 0, 0x40), kWidth32, "\x01\x00\x00\x00");
  PostCode(0x12);
  const UINT8 value = 0x20;
  PmWrite(0x10, kWidth8, &value);
  const std::vector<sim::Access> seen = Seen();
  EXPECT_TRUE(ContainsRowsInOrder(seen, {PciWr(0, 0x14, 0, 0x40, 32, 0x1), PmWr(0x10, 8, 0x20)}));
  // The Pm row uses up the last access, leaving none for the Pci row, so row 1, counted from 0, is
  // the one named.
  const ::testing::AssertionResult reversed =
      ContainsRowsInOrder(seen, {PmWr(0x10, 8, 0x20), PciWr(0, 0x14, 0, 0x40, 32, 0x1)});
  ASSERT_FALSE(reversed);
  EXPECT_NE(std::string(reversed.message()).find("row 1 PciWr(00:14.0:040, 32, 0x01)"), std::string::npos)
      << reversed.message();
}

TEST_F(AccessRows, FilterKeepsOnePhaseAndLeavesOutIgnoredTargets) {
  bus.SetPhase("dxe");
  PostCode(0x01);
  bus.SetPhase("smi");
  PostCode(0x02);
  const UINT8 value = 0x01;
  PmWrite(0x10, kWidth8, &value);
  // The phase drops the first post code and the ignored prefix the second, leaving the Pm write
  // alone.
  EXPECT_TRUE(
      MatchesRows(RegisterAccesses(bus.Trace().All(), {.phase = "smi", .ignore = {"io:0080"}}), {PmWr(0x10, 8, 0x01)}));
}

}  // namespace
