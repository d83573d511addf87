// FirewireDxe against the firmware core, the bus and the simulated PCI world.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "firewire/controller_restore.h"
#include "firewire_fixture.h"
#include "sim/outside/s3_script_replay.h"
#include "sim/parts/text.h"
#include "tests/support/concat.h"

namespace firewire_test {
namespace {

using test_support::Concat;
using Kind = sim::BootScriptEntry::Kind;

// Packs a config address the way the boot script's PCI entries carry it: register in the low byte,
// then function, device and bus, one byte each. PciAddr(0, 0x15, 2, 0x18) gives 0x00150218 and
// PciAddr(1, 0, 0, 0x5F) gives 0x0100005F. Nothing is masked, so dev, fn and reg must each stay
// below 0x100 or they spill into the next field.
constexpr uint64_t PciAddr(uint32_t bus, uint32_t dev, uint32_t fn, uint32_t reg) {
  return (uint64_t{bus} << 24) | (dev << 16) | (fn << 8) | reg;
}

// The 19 values written to register 0x58 for GUID 01 23 45 67 89 AB CD EF.
const std::vector<uint32_t> kLoadValues = {
    0x00004567,
    0x00010123,
    0x0002CDEF,
    0x000389AB,
    0x00040404,
    0x00055532,
    0x000600F8,
    0x000702A2,
    0x000800A1,
    0x00096340,
    0x000A0000 | FIREWIRE_BOARD_VENDOR_ID,
    0x000B3403,
    0x000CDF03,
    0x000DB240,
    0x000E2000,
    0x000F7300,
    0x0010103C,
    0x00110008,
    0x00120000,
};

// Bridge registers restored, in order, with the width code.
struct BridgeRow {
  uint32_t offset;
  // Exponent of the byte count: 0 is one byte, 1 is two, 2 is four. BridgeWalk turns it into a
  // size with 1u << width.
  uint32_t width;
};
// The command register at 0x04 comes last, so the bus numbers and address windows are in place
// before the bridge starts to decode.
const BridgeRow kBridgeRows[] = {{0x18, 2}, {0x1C, 1}, {0x20, 2}, {0x24, 2}, {0x3E, 0}, {0x04, 1}};

// A bridge as the default hierarchy programs it, buses primary/secondary/subordinate.
std::vector<Entry> ProgrammedBridge(uint32_t bus, uint32_t dev, uint32_t fn, uint32_t secondary, uint32_t subordinate) {
  // Parallel to kBridgeRows by index, so both must keep the same order and length. The first value
  // packs the bus numbers with the primary bus in the low byte: bus 0, secondary 1, subordinate 2
  // gives 0x00020100.
  const uint64_t values[] = {
      (subordinate << 16) | (secondary << 8) | bus, 0xE0E0, 0xFE9FFE90, 0x0001FFF1, 0x00, 0x0007};
  std::vector<Entry> entries;
  // The bound matches the six rows of kBridgeRows; a new row needs a new value above and a higher
  // bound here.
  for (size_t i = 0; i < 6; ++i) {
    entries.push_back({Kind::PciWrite, kBridgeRows[i].width, PciAddr(bus, dev, fn, kBridgeRows[i].offset), values[i]});
  }
  return entries;
}

// Start's controller entries: 19 words, set bit 0, poll bit 1 (unless the load never
// completed), clear bit 0.
std::vector<Entry> ControllerLoad(uint32_t bus, uint32_t dev, uint8_t set_value, uint8_t clear_value,
                                  bool with_poll = true) {
  std::vector<Entry> entries;
  // All the words go to the one register 0x58, so the upper half of each carries its index, 0x00
  // to 0x12: 0x0002CDEF is word 2 with data 0xCDEF. The order of kLoadValues is therefore the
  // order of the entries.
  for (uint32_t value : kLoadValues) {
    entries.push_back({Kind::PciWrite, 2, PciAddr(bus, dev, 0, 0x58), value});
  }
  // The handshake entries use width code 0 because only the byte at 0x5F is touched. The caller
  // supplies whole byte values, since the other bits depend on what the driver read from the
  // register.
  entries.push_back({Kind::PciWrite, 0, PciAddr(bus, dev, 0, 0x5F), set_value});
  if (with_poll) entries.push_back({Kind::PciPoll, 0, PciAddr(bus, dev, 0, 0x5F), 0x02});
  entries.push_back({Kind::PciWrite, 0, PciAddr(bus, dev, 0, 0x5F), clear_value});
  return entries;
}

// Picks the writes to one register out of the bus trace. The target is spelled as
// bus:device.function:register in hex, such as "pci:01:00.0:05F", and any register will do: the
// skip test passes 0x58.
std::vector<sim::Access> ControlWrites(sim::Bus& bus, const std::string& target) {
  sim::TraceFilter filter;
  filter.target = target;
  filter.op = 'w';
  return bus.Trace().Select(filter);
}

// Supported has to give back what it opens whether it accepts or rejects the handle. The
// controller has already been through Start when it is asked here, so its empty open lists also
// show that Start kept nothing open.
TEST(FirewireSupported, AcceptsOnlyTheControllerAndLeavesNothingOpen) {
  FirewireBoard board;
  ASSERT_EQ(board.Enter(), EFI_SUCCESS);
  struct Case {
    sim::PciLocation at;
    EfiStatus status;
  };
  const Case cases[] = {
      {{1, 0, 0}, EFI_SUCCESS},         // 0x34031106
      {{0, 0x15, 2}, EFI_UNSUPPORTED},  // the port above it
      {{0, 0x11, 0}, EFI_UNSUPPORTED},
  };
  board.pci.ConnectControllers();  // publishes the handles (and starts the controller)
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.at.bus) + ":" + std::to_string(c.at.device));
    EFI_HANDLE handle = board.pci.HandleOf(c.at);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(gFirewireDriverBinding.Supported(&gFirewireDriverBinding, handle, nullptr), c.status);
    EXPECT_TRUE(board.fw.protocols().OpenRecords(handle, kPciIoProtocolGuid).empty());
    EXPECT_TRUE(board.fw.protocols().OpenRecords(handle, kDevicePathProtocolGuid).empty());
  }
}

// The connect comes first because it publishes the handle. Start has let go of the PCI I/O
// protocol by then, so another agent can still take it.
TEST(FirewireSupported, ReturnsTheOpenFailureWhenAnotherAgentHoldsTheController) {
  FirewireBoard board;
  ASSERT_EQ(board.Enter(), EFI_SUCCESS);
  board.pci.ConnectControllers();
  EFI_HANDLE handle = board.pci.HandleOf({1, 0, 0});
  void* interface = nullptr;
  // The root bridge handle serves only as an agent handle different from the driver's own.
  EFI_HANDLE other_agent = board.pci.rootBridgeHandle();
  // A BY_DRIVER open shuts out a second agent's BY_DRIVER open, which is what Supported and Start
  // run into below. The checks ask for an error status, not for a particular one.
  ASSERT_EQ(board.fw.protocols().OpenProtocol(handle, kPciIoProtocolGuid, &interface, other_agent, handle,
                                              EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_SUCCESS);
  EXPECT_TRUE(EfiError(gFirewireDriverBinding.Supported(&gFirewireDriverBinding, handle, nullptr)));
  EXPECT_TRUE(EfiError(gFirewireDriverBinding.Start(&gFirewireDriverBinding, handle, nullptr)));
}

struct PlacementCase {
  const char* name;
  sim::FirewirePlacement placement;
  std::vector<Entry> expected;
};

// GoogleTest finds this overload by argument type and prints the case name in failures instead of
// the raw bytes of the struct.
void PrintTo(const PlacementCase& c, std::ostream* os) {
  *os << c.name;
}

class FirewireStart : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(FirewireStart, RecordsBridgesRootFirstThenTheLoad) {
  BoardSetup setup;
  // The placement belongs to the setup and has to be chosen before the board is built from it.
  setup.pci.firewire_placement = GetParam().placement;
  FirewireBoard board(setup);
  ASSERT_EQ(board.Enter(), EFI_SUCCESS);
  board.pci.ConnectControllers();
  ExpectScript(board.Script(), GetParam().expected);
  // The script alone would not show that the load ran during boot; the GUID read back from the
  // controller does.
  EXPECT_EQ(board.topology.controller().Guid(), kKnownGuid);
  EXPECT_TRUE(board.fw.diagnostics().empty());
}

// Expected lists run from the root towards the controller, because a bridge deeper down can be
// reached only once those above it have their bus numbers. With two bridges, 00:15.2 spans buses 1
// to 2 (0x00020100), 01:00.0 then spans bus 2 alone (0x00020201), and the controller's entries
// follow on bus 2.
INSTANTIATE_TEST_SUITE_P(
    Placements, FirewireStart,
    ::testing::Values(PlacementCase{"Bus0", sim::FirewirePlacement::Bus0, ControllerLoad(0, 0x0A, 0x01, 0x02)},
                      PlacementCase{"OneBridge", sim::FirewirePlacement::BehindOneBridge,
                                    Concat({ProgrammedBridge(0, 0x15, 2, 1, 1), ControllerLoad(1, 0, 0x01, 0x02)})},
                      PlacementCase{"TwoBridges", sim::FirewirePlacement::BehindTwoBridges,
                                    Concat({ProgrammedBridge(0, 0x15, 2, 1, 2), ProgrammedBridge(1, 0, 0, 2, 2),
                                            ControllerLoad(2, 0, 0x01, 0x02)})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FirewireLoad, HandshakeWritesSetThenClearOfBitZero) {
  // 0x5F reads 0x00 before the load and 0x03 once bit 1 is up: the writes are 0x01, then 0x02.
  FirewireBoard board;
  ASSERT_EQ(board.Enter(), EFI_SUCCESS);
  board.pci.ConnectControllers();
  std::vector<sim::Access> writes = ControlWrites(board.bus, "pci:01:00.0:05F");
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].value, 0x01u);
  // The clear starts from the value read after bit 1 came up, so that bit stays in it: 0x03 & 0xFE
  // is 0x02.
  EXPECT_EQ(writes[1].value, 0x02u);
  EXPECT_FALSE(board.topology.controller().LoadPending());
}

// The bridge path is recorded whether or not the load is skipped, so the expected script is the
// six bridge entries and nothing for the controller.
TEST(FirewireLoad, SkipByteLeavesTheControllerAloneButRecordsTheBridgePath) {
  BoardSetup setup;
  setup.pci.firewire_skip_load_byte = 0x20;
  FirewireBoard board(setup);
  ASSERT_EQ(board.Enter(), EFI_SUCCESS);
  board.pci.ConnectControllers();
  ExpectScript(board.Script(), ProgrammedBridge(0, 0x15, 2, 1, 1));
  EXPECT_EQ(board.topology.controller().Guid(), std::nullopt);
  // Looks at the bus as well as the script, since a word written to the controller but not
  // recorded would not show in the script.
  EXPECT_TRUE(ControlWrites(board.bus, "pci:01:00.0:058").empty());
}

TEST(FirewireLoad, DeadControllerEndsTheWaitAndRecordsNoPoll) {
  BoardSetup setup;
  setup.pci.firewire_dead = true;
  FirewireBoard board(setup);
  board.pci.ConnectControllers();  // publishes the handles; no driver is installed yet
  ASSERT_EQ(board.Enter(), EFI_SUCCESS);
  EFI_HANDLE handle = board.pci.HandleOf({1, 0, 0});
  // Called directly so that its status can be checked. Had Enter come before the connect, the
  // connect would have run Start too and the script would hold the entries of both runs.
  EXPECT_EQ(gFirewireDriverBinding.Start(&gFirewireDriverBinding, handle, nullptr), EFI_SUCCESS);
  // Bit 0 is cleared again even though bit 1 never came up.
  ExpectScript(board.Script(),
               Concat({ProgrammedBridge(0, 0x15, 2, 1, 1), ControllerLoad(1, 0, 0x01, 0x00, /*with_poll=*/false)}));
  EXPECT_FALSE(board.bus.WatchdogFired());
  EXPECT_TRUE(board.fw.protocols().OpenRecords(handle, kPciIoProtocolGuid).empty());

  // Between the set and the clear of bit 0 the controller sees only the bounded reads of 0x5F:
  // no timer, no other port or register.
  const std::vector<sim::Access>& all = board.bus.Trace().All();
  auto is_control_write = [](const sim::Access& a) { return a.op == 'w' && a.target == "pci:01:00.0:05F"; };
  auto set = std::find_if(all.begin(), all.end(), is_control_write);
  ASSERT_NE(set, all.end());
  EXPECT_EQ(set->value, 0x01u);
  // The search resumes one past the set; starting at the set itself would find the same write
  // again.
  auto clear = std::find_if(set + 1, all.end(), is_control_write);
  ASSERT_NE(clear, all.end());
  EXPECT_EQ(clear->value, 0x00u);
  // Counts the accesses strictly between the two writes: with the set at index i, the clear has to
  // sit at i + 100001.
  EXPECT_EQ(clear - set - 1, 100000);  // the bound
  for (auto a = set + 1; a != clear; ++a) {
    // ASSERT rather than EXPECT, so the first stray access ends the test instead of reporting up
    // to 100000 failures.
    ASSERT_TRUE(a->op == 'r' && a->target == "pci:01:00.0:05F") << sim::Describe(*a);
  }

  // The routine itself reports the timeout, which Start does not examine.
  void* pci_io = nullptr;
  ASSERT_EQ(board.fw.protocols().HandleProtocol(handle, kPciIoProtocolGuid, &pci_io), EFI_SUCCESS);
  // Runs after the iterators above are finished with, because this second load adds accesses to
  // the trace and could invalidate them.
  EXPECT_EQ(
      LoadControllerWords(static_cast<EFI_PCI_IO_PROTOCOL*>(pci_io), board.fw.bootScriptSave(), board.RootBridge()),
      EFI_TIMEOUT);
}

// Without the service Start must fail before it loads the controller, hence the missing GUID, and
// must still close the PCI I/O protocol it opened on the way.
TEST(FirewireStart, MissingBootScriptServiceClosesThePciIoAndReturnsTheFailure) {
  BoardSetup setup;
  setup.boot_script = false;
  FirewireBoard board(setup);
  ASSERT_EQ(board.Enter(), EFI_SUCCESS);
  board.pci.ConnectControllers();
  EFI_HANDLE handle = board.pci.HandleOf({1, 0, 0});
  EXPECT_TRUE(EfiError(gFirewireDriverBinding.Start(&gFirewireDriverBinding, handle, nullptr)));
  EXPECT_TRUE(board.fw.protocols().OpenRecords(handle, kPciIoProtocolGuid).empty());
  EXPECT_EQ(board.topology.controller().Guid(), std::nullopt);
}

// The ready-to-boot entries with the controller's bases as the hierarchy assigned them.
std::vector<Entry> ReadyToBootEntries(uint8_t control) {
  // Memory-mapped config space gives each bus 1 MiB, so bus 1 adds 0x100000 to 0xE0000000. These
  // entries are memory writes for that reason, unlike the PCI writes that Start records.
  constexpr uint64_t base = 0xE0100000;  // bus 1 (00:15.2's secondary bus), device 0
  // Eight entries, with the 16-bit command register last so that decoding is enabled only once the
  // bases are set. Offset 0x30 comes before 0x24. PollOnADeadControllerTimesOutInsteadOfHanging
  // counts on this number.
  std::vector<Entry> entries = {
      {Kind::MemWrite, 2, base + 0x10, 0xFE900000}, {Kind::MemWrite, 2, base + 0x14, 0xE001},
      {Kind::MemWrite, 2, base + 0x18, 0},          {Kind::MemWrite, 2, base + 0x1C, 0},
      {Kind::MemWrite, 2, base + 0x20, 0},          {Kind::MemWrite, 2, base + 0x30, 0},
      {Kind::MemWrite, 2, base + 0x24, 0},          {Kind::MemWrite, 1, base + 0x04, 0x0007},
  };
  for (uint32_t value : kLoadValues) entries.push_back({Kind::MemWrite, 2, base + 0x58, value});
  // Both writes derive from the one control value: 0x84 gives 0x85 for the set and 0x84 for the
  // clear. Start differs, as its clear value comes from a fresh read and can contain bit 1.
  entries.push_back({Kind::MemWrite, 0, base + 0x5F, uint64_t{control} | 0x01});
  entries.push_back({Kind::MemPoll, 0, base + 0x5F, 0x02});
  entries.push_back({Kind::MemWrite, 0, base + 0x5F, uint64_t{control} & 0xFE});
  return entries;
}

TEST(FirewireReadyToBoot, RecordsBasesWordsAndHandshakeOnce) {
  BoardSetup setup;
  // A value with bits other than 0 and 1 set shows that the handshake carries them through
  // unchanged.
  setup.load_control = 0x84;
  FirewireBoard board(setup);
  ASSERT_EQ(board.Enter(), EFI_SUCCESS);
  // No connect has happened, so Start has recorded nothing and the script holds the ready-to-boot
  // entries alone.
  board.fw.SignalReadyToBoot();
  ExpectScript(board.Script(), ReadyToBootEntries(0x84));
  board.fw.SignalReadyToBoot();  // the event closed itself
  // Still 8 + 19 + 3 = 30 entries; a second run of the handler would have made it 60.
  EXPECT_EQ(board.Script().size(), ReadyToBootEntries(0x84).size());
}

// The counterpart of the test above: the event may close only after a successful recording. If it
// closed on the first signal, installing the service later would leave the script empty.
TEST(FirewireReadyToBoot, WithoutTheBootScriptServiceStaysArmedForTheNextSignal) {
  BoardSetup setup;
  setup.boot_script = false;
  setup.load_control = 0x84;
  FirewireBoard board(setup);
  ASSERT_EQ(board.Enter(), EFI_SUCCESS);
  board.fw.SignalReadyToBoot();
  EXPECT_TRUE(board.Script().empty());
  board.fw.InstallBootScriptSave();
  board.fw.SignalReadyToBoot();
  ExpectScript(board.Script(), ReadyToBootEntries(0x84));
}

// Needs both recordings. Start's PCI entries come first and bring back the bridge, after which the
// ready-to-boot memory entries can reach the controller on bus 1 and restore its bases.
TEST(FirewireS3, ReplayedScriptRestoresTheGuidOnAFreshlyResetController) {
  FirewireBoard board;
  ASSERT_EQ(board.Enter(), EFI_SUCCESS);
  board.pci.ConnectControllers();
  board.fw.SignalReadyToBoot();
  ASSERT_EQ(board.topology.controller().Guid(), kKnownGuid);

  board.topology.LoseStateForS3();
  // These two checks make sure the state is really gone; otherwise the checks after the replay
  // could pass on what was left from boot.
  ASSERT_EQ(board.topology.controller().Guid(), std::nullopt);
  ASSERT_EQ(board.bus.PciFunction({0, 0x15, 2})->Peek(0x18, 4), 0u);

  sim::S3ReplayResult result = sim::ReplayBootScript(board.bus, board.Script());
  EXPECT_TRUE(result.timeouts.empty());
  EXPECT_EQ(result.entries_run, board.Script().size());
  EXPECT_EQ(board.topology.controller().Guid(), kKnownGuid);
  // Primary bus 0, secondary 1, subordinate 1, as ProgrammedBridge(0, 0x15, 2, 1, 1) packs them.
  EXPECT_EQ(board.bus.PciFunction({0, 0x15, 2})->Peek(0x18, 4), 0x00010100u);
  EXPECT_EQ(board.topology.controller().Peek(0x10, 4), 0xFE900000u);

  // Write entries write without reading first: the only reads of the replay are the polls'.
  sim::TraceFilter reads;
  // Limits the selection to accesses made by the replay; the driver's own reads during boot are in
  // the same trace.
  reads.phase = "s3-script";
  reads.op = 'r';
  for (const sim::Access& access : board.bus.Trace().Select(reads)) {
    EXPECT_TRUE(access.target == "pci:01:00.0:05F") << access.target;
  }
}

TEST(FirewireS3, PollOnADeadControllerTimesOutInsteadOfHanging) {
  BoardSetup setup;
  setup.pci.firewire_dead = true;
  FirewireBoard board(setup);
  ASSERT_EQ(board.Enter(), EFI_SUCCESS);
  board.fw.SignalReadyToBoot();  // records a memory poll for bit 1
  board.topology.LoseStateForS3();
  sim::S3ReplayResult result = sim::ReplayBootScript(board.bus, board.Script());
  ASSERT_EQ(result.timeouts.size(), 1u);
  // The index is zero-based: entries 0 to 7 are the bases and command, 8 to 26 the words, 27 the
  // set of bit 0, and 28 the poll. It holds only because no connect put Start's entries in front.
  EXPECT_EQ(result.timeouts[0].entry, 8u + 19u + 1u);  // the poll after bases, words and set
  // A timeout does not end the replay; the clear of bit 0 after the poll still runs.
  EXPECT_EQ(result.entries_run, board.Script().size());
  EXPECT_FALSE(board.bus.WatchdogFired());
}

// RecordBridgePath on hierarchies the default board does not have.
struct WalkCase {
  const char* name;
  sim::FirewirePlacement placement;
  // The walk starts at bus 0 and looks for the bridges that lead to this bus.
  uint8_t target_bus;
  // Packed like the register: 0x00010100 is primary 0, secondary 1, subordinate 1. Presetting a
  // bridge to 0 takes the board's own bridge off the path.
  std::vector<std::pair<sim::PciLocation, uint32_t>> bus_registers;  // register 0x18 presets
  std::vector<std::pair<sim::PciLocation, uint8_t>> header_types;    // register 0x0E presets
  std::vector<sim::PciLocation> recorded;                            // bridges recorded, in order
  // The default lets the cases that need no extra bridge leave the last initializer out.
  std::vector<sim::PciLocation> added_bridges = {};                  // bridges the board lacks
};

void PrintTo(const WalkCase& c, std::ostream* os) {
  *os << c.name;
}

class BridgeWalk : public ::testing::TestWithParam<WalkCase> {};

// Calls RecordBridgePath directly and never connects the controllers, so the script holds only
// what this one walk records.
TEST_P(BridgeWalk, RecordsExactlyTheBridgesOnThePath) {
  const WalkCase& c = GetParam();
  BoardSetup setup;
  setup.pci.firewire_placement = c.placement;
  FirewireBoard board(setup);
  // Added before the presets are applied, because those look the bridge up by its location.
  for (const sim::PciLocation& at : c.added_bridges) {
    sim::ConfigSpace& bridge = board.bus.AddPciFunction(at, 0x1022, 0x9999);
    bridge.Poke(0x0A, 2, 0x0604);  // PCI-to-PCI bridge
    // Header type 1 marks a bridge. Bit 7 stays clear, so the device counts as having a single
    // function.
    bridge.Poke(0x0E, 1, 0x01);
  }
  for (const auto& [at, value] : c.bus_registers) board.bus.PciFunction(at)->Poke(0x18, 4, value);
  for (const auto& [at, value] : c.header_types) board.bus.PciFunction(at)->Poke(0x0E, 1, value);
  board.Enter();

  // Success is expected in each case, including those where no bridge leads to the target and
  // nothing is recorded.
  EXPECT_EQ(RecordBridgePath(board.fw.bootScriptSave(), board.RootBridge(), 0, c.target_bus), EFI_SUCCESS);

  std::vector<Entry> expected;
  for (const sim::PciLocation& at : c.recorded) {
    for (const BridgeRow& row : kBridgeRows) {
      // The expected value is read from the bridge itself, so the presets need not be repeated
      // here. The width code gives the size: 2 reads four bytes, 1 two bytes, 0 one byte.
      uint32_t value = board.bus.PciFunction(at)->Peek(row.offset, 1u << row.width);
      expected.push_back({Kind::PciWrite, row.width, PciAddr(at.bus, at.device, at.function, row.offset), value});
    }
  }
  ExpectScript(board.Script(), expected);
}

// kPort2 is the bridge on the board's default path and kPort3 another function of the same device.
// kInner is the second bridge in the two-bridge placement, and kLastDevice has the highest device
// number a bus allows, so it tests the end of the scan.
constexpr sim::PciLocation kPort2{0, 0x15, 2};
constexpr sim::PciLocation kPort3{0, 0x15, 3};
constexpr sim::PciLocation kInner{1, 0, 0};
constexpr sim::PciLocation kLastDevice{0, 0x1F, 0};

// A bridge counts only if its secondary bus is above the bus it sits on and the target lies within
// secondary to subordinate. 0x00010000 on bus 0 covers target 1 but has secondary 0, so following
// it would lead back to bus 0. 0x00020101 on bus 1 does the same one level down, where kPort2 is
// already recorded. Target 3 lies beyond subordinate 2. Header type 0x01 on function 0 clears bit
// 7, so function 3 is not looked at even though its range matches.
INSTANTIATE_TEST_SUITE_P(
    Hierarchies, BridgeWalk,
    ::testing::Values(WalkCase{"BridgeInFunction3OfMultiFunctionDevice",
                               sim::FirewirePlacement::BehindOneBridge,
                               1,
                               {{kPort2, 0}, {kPort3, 0x00010100}},
                               {},
                               {kPort3}},
                      WalkCase{"Function3NotExaminedWithoutMultiFunctionBit",
                               sim::FirewirePlacement::BehindOneBridge,
                               1,
                               {{kPort2, 0}, {kPort3, 0x00010100}},
                               {{{0, 0x15, 0}, 0x01}},
                               {}},
                      WalkCase{
                          "BusRegisterZeroSkipped", sim::FirewirePlacement::BehindOneBridge, 1, {{kPort2, 0}}, {}, {}},
                      WalkCase{"SecondaryNotAboveCurrentBusOnBus0",
                               sim::FirewirePlacement::BehindOneBridge,
                               1,
                               {{kPort2, 0x00010000}},
                               {},
                               {}},
                      WalkCase{"SecondaryNotAboveCurrentBusOnBus1",
                               sim::FirewirePlacement::BehindTwoBridges,
                               2,
                               {{kInner, 0x00020101}},
                               {},
                               {kPort2}},
                      WalkCase{"TargetOutsideEveryRange", sim::FirewirePlacement::BehindTwoBridges, 3, {}, {}, {}},
                      WalkCase{"BridgeAtTheLastDevice",
                               sim::FirewirePlacement::BehindOneBridge,
                               1,
                               {{kPort2, 0}, {kLastDevice, 0x00010100}},
                               {},
                               {kLastDevice},
                               {kLastDevice}}),
    [](const auto& info) { return std::string(info.param.name); });

// The first three characters must be exactly "eng", and what follows is ignored: "engl" passes,
// while "en" is too short and "enG" differs in case. A null language is an invalid parameter, not
// an unsupported language.
TEST(FirewireComponentName, DriverNameLanguageChecks) {
  struct Case {
    const char* language;
    EfiStatus status;
  };
  const Case cases[] = {
      {"eng", EFI_SUCCESS},     {"eng-US", EFI_SUCCESS},  {"engl", EFI_SUCCESS},
      {"en", EFI_UNSUPPORTED},  {"e", EFI_UNSUPPORTED},   {"", EFI_UNSUPPORTED},
      {"fra", EFI_UNSUPPORTED}, {"enG", EFI_UNSUPPORTED}, {nullptr, EFI_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language ? c.language : "(null)");
    const CHAR16* name = nullptr;
    EXPECT_EQ(gFirewireComponentName.GetDriverName(&gFirewireComponentName, c.language, &name), c.status);
    // On failure the name may still be null, and building a string from it would be undefined, so
    // it is read only on success.
    if (c.status == EFI_SUCCESS) {
      EXPECT_EQ(std::u16string(name), u"Tarnix Firewire Device Driver");
    }
  }
  EXPECT_EQ(gFirewireComponentName.GetDriverName(&gFirewireComponentName, "eng", nullptr), EFI_INVALID_PARAMETER);
  EXPECT_STREQ(gFirewireComponentName.SupportedLanguages, "eng");
}

// Unlike GetDriverName, this call does not examine the language, so even null succeeds. A null
// name pointer is still refused.
TEST(FirewireComponentName, ControllerNameForAnyLanguage) {
  // The cast gives the null the same type as the literals; a bare nullptr would stop the list's
  // element type from being deduced.
  for (const char* language : {"eng", "fra", "", static_cast<const char*>(nullptr)}) {
    const CHAR16* name = nullptr;
    EXPECT_EQ(gFirewireComponentName.GetControllerName(&gFirewireComponentName, nullptr, nullptr, language, &name),
              EFI_SUCCESS);
    EXPECT_EQ(std::u16string(name), u"Tarnix Firewire Device");
  }
  EXPECT_EQ(gFirewireComponentName.GetControllerName(&gFirewireComponentName, nullptr, nullptr, "eng", nullptr),
            EFI_INVALID_PARAMETER);
}

TEST(FirewireEntry, InstallsBindingAndNameOnTheImageHandle) {
  FirewireBoard board;
  ASSERT_EQ(board.Enter(), EFI_SUCCESS);
  void* binding = nullptr;
  void* name = nullptr;
  EXPECT_EQ(board.fw.protocols().HandleProtocol(board.image, kDriverBindingProtocolGuid, &binding), EFI_SUCCESS);
  EXPECT_EQ(board.fw.protocols().HandleProtocol(board.image, kComponentNameProtocolGuid, &name), EFI_SUCCESS);
  // Compares addresses: the protocol published on the handle is the driver's global object itself,
  // not a copy.
  EXPECT_EQ(binding, &gFirewireDriverBinding);
  EXPECT_EQ(name, &gFirewireComponentName);
  EXPECT_EQ(gFirewireDriverBinding.Version, 1u);
  EXPECT_EQ(gFirewireDriverBinding.ImageHandle, board.image);
  // The binding sits on the image handle, so both handle fields hold the same value.
  EXPECT_EQ(gFirewireDriverBinding.DriverBindingHandle, board.image);
}

// The entry fails with the event's status, and a failed image is unloaded: nothing of it may stay
// installed.
TEST(FirewireEntry, ReturnsTheEventCreationStatusAndLeavesNoProtocolBehind) {
  FirewireBoard board;
  board.fw.FailCall("CreateEventEx", 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(board.Enter(), EFI_OUT_OF_RESOURCES);
  // Both protocols are looked up, because removing only one would leave a pointer into the
  // unloaded image. EFI_UNSUPPORTED is the answer for a handle that does not carry the protocol.
  for (const EFI_GUID* protocol : {&kDriverBindingProtocolGuid, &kComponentNameProtocolGuid}) {
    void* interface = nullptr;
    EXPECT_EQ(board.fw.protocols().HandleProtocol(board.image, *protocol, &interface), EFI_UNSUPPORTED)
        << sim::FormatGuid(*protocol);
  }
}

}  // namespace
}  // namespace firewire_test
