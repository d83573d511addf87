// The simulated bus with the chipset core on it: routing, the chipset spaces, clock, watchdog and trace.
#include <gtest/gtest.h>

#include <sstream>

#include "sim/bus/bus.h"
#include "sim/chipset/chipset_core.h"

namespace {

using sim::Bus;
using sim::ChipsetCore;

// Reduces the trace to its target names in access order; comparing the whole list also catches an
// access too many or too few.
std::vector<std::string> Targets(const Bus& bus) {
  std::vector<std::string> targets;
  for (const sim::Access& access : bus.Trace().All()) targets.push_back(access.target);
  return targets;
}

// --- PCI configuration -----------------------------------------------------------------------

TEST(BusPci, BothMechanismsReachTheSameSpace) {
  Bus bus;
  ChipsetCore core{bus};
  bus.AddPciFunction({2, 0x1F, 7});
  bus.IoWrite(0xCF8, 4, 0x8002FF40);  // bus 2, device 0x1F, function 7, register 0x40
  bus.IoWrite(0xCFE, 2, 0xBEEF);      // register 0x42
  // The memory-mapped form of the same address: 2 << 20 is 0x200000, 0x1F << 15 is 0xF8000 and 7
  // << 12 is 0x7000, which together give offset 0x2FF000 from the base.
  uint64_t ecam = Bus::kEnhancedConfigBase | (2u << 20) | (0x1Fu << 15) | (7u << 12);
  // The word written at 0x42 is the upper half of the dword at 0x40; the lower half was never
  // written and reads 0.
  EXPECT_EQ(bus.MemRead(ecam + 0x40, 4), 0xBEEF0000u);
  bus.MemWrite(ecam + 0x1A4, 4, 0x12345678);  // beyond the first 256 bytes
  bus.IoWrite(0xCF8, 4, 0x8102FFA4);          // bits 27:24 carry register bits 11:8
  EXPECT_EQ(bus.IoRead(0xCFC, 4), 0x12345678u);
  // A write to the address port is traced as the port itself, while a data access is traced as the
  // register it reaches, whichever mechanism carried it.
  EXPECT_EQ(Targets(bus), (std::vector<std::string>{"io:0CF8", "pci:02:1F.7:042", "pci:02:1F.7:040", "pci:02:1F.7:1A4",
                                                    "io:0CF8", "pci:02:1F.7:1A4"}));
}

// The first 256 bytes and the extended space are held apart: an access across the boundary, one
// that wraps from the last register to the first, and a reset (Clear) reach both.
TEST(BusPci, AccessesSpanTheCompatibleAndExtendedSpaces) {
  sim::ConfigSpace function;
  EXPECT_EQ(function.Peek(0x200, 4), 0u);
  // Bytes go in lowest first: 0x11 and 0x22 land at 0xFE and 0xFF, 0x33 and 0x44 at 0x100 and
  // 0x101. The dword at 0xFC therefore has its upper half filled and the one at 0x100 its lower
  // half.
  function.Poke(0xFE, 4, 0x44332211);
  EXPECT_EQ(function.Peek(0xFC, 4), 0x22110000u);
  EXPECT_EQ(function.Peek(0x100, 4), 0x00004433u);
  // 0xAA and 0xBB fill the last two registers, 0xFFE and 0xFFF; 0xCC and 0xDD wrap round to 0x000
  // and 0x001.
  function.Poke(0xFFE, 4, 0xDDCCBBAA);
  EXPECT_EQ(function.Peek(0xFFE, 2), 0xBBAAu);
  EXPECT_EQ(function.Peek(0x000, 2), 0xDDCCu);
  function.Clear();
  EXPECT_EQ(function.Peek(0xFE, 4) | function.Peek(0xFFE, 4), 0u);
}

// No function is added at device 0x11, so both mechanisms must find nothing there: the written 0
// is lost, and narrower reads give all ones in their own width.
TEST(BusPci, AbsentFunctionsReadAllOnesAndIgnoreWrites) {
  Bus bus;
  ChipsetCore core{bus};
  uint64_t ecam = Bus::kEnhancedConfigBase | (0x11u << 15);
  bus.MemWrite(ecam, 4, 0);
  EXPECT_EQ(bus.MemRead(ecam, 4), 0xFFFFFFFFu);
  EXPECT_EQ(bus.MemRead(ecam + 2, 2), 0xFFFFu);
  // 0x8800 >> 11 is 0x11, the same absent device as above, now through the ports.
  bus.IoWrite(0xCF8, 4, 0x80008800);
  EXPECT_EQ(bus.IoRead(0xCFD, 1), 0xFFu);
  EXPECT_EQ(bus.PciFunction({0, 0x11, 0}), nullptr);
}

TEST(BusPci, DataPortWithoutEnableBitReadsAllOnes) {
  Bus bus;
  ChipsetCore core{bus};
  // Bit 31 is clear, so the data port selects no register and its access is traced as the plain
  // port. The write further down differs in that bit alone and reaches register 8 of device 0x14.
  bus.IoWrite(0xCF8, 4, 0x0000A008);
  EXPECT_EQ(bus.IoRead(0xCFC, 1), 0xFFu);
  EXPECT_EQ(bus.Trace().All().back().target, "io:0CFC");
  bus.IoWrite(0xCF8, 4, 0x8000A008);
  EXPECT_EQ(bus.IoRead(0xCFC, 1), 0x11u);  // default revision
}

// A model that overrides one register: a write-one-to-clear status byte.
class StatusFunction : public sim::ConfigSpace {
 public:
  // The first identifier is the low word of register 0, the second the high word, as the
  // 0x56781234 read in the test below shows. The status byte starts with bits 4 and 5 set.
  StatusFunction() : ConfigSpace(0x1234, 0x5678) { Poke(0x06, 1, 0x30); }
  // A byte-wide write to 0x06 clears the bits that are set in the value: 0x30 written with 0x10
  // leaves 0x20. It stores through Poke, which does not come back into this override; other writes
  // go to the base class.
  void Write(uint16_t reg, uint8_t bytes, uint32_t value) override {
    if (reg == 0x06 && bytes == 1) {
      Poke(0x06, 1, Peek(0x06, 1) & ~value);
      return;
    }
    ConfigSpace::Write(reg, bytes, value);
  }
};

TEST(BusPci, ModelsOverrideTheirRegisters) {
  Bus bus;
  ChipsetCore core{bus};
  // The bus builds the model itself and hands back a reference, through which the test reads the
  // register without a traced bus access.
  StatusFunction& model = bus.AddPciFunction<StatusFunction>({0, 5, 0});
  uint64_t ecam = Bus::kEnhancedConfigBase | (5u << 15);
  EXPECT_EQ(bus.MemRead(ecam, 4), 0x56781234u);
  bus.MemWrite(ecam + 6, 1, 0x10);
  EXPECT_EQ(model.Peek(0x06, 1), 0x20u);
}

// --- Index/data spaces ---------------------------------------------------------------------------

struct PairCase {
  uint16_t index_port;
  uint16_t data_port;
  // The trace name expected for the data port while the index port holds 0xBE.
  const char* data_target;
};

// GoogleTest finds this function by its name and argument types and uses it to print the
// parameter; without it a struct is shown as raw bytes.
void PrintTo(const PairCase& c, std::ostream* out) {
  *out << c.data_target;
}

class BusIndexedPairs : public ::testing::TestWithParam<PairCase> {};

// The index moves to 0x01 and back before the read, so 0x20 can only come back if the value is
// held under its index and not in the data port.
TEST_P(BusIndexedPairs, DataAccessesAreNamedByTheIndex) {
  const PairCase& c = GetParam();
  Bus bus;
  ChipsetCore core{bus};
  bus.IoWrite(c.index_port, 1, 0xBE);
  bus.IoWrite(c.data_port, 1, 0x20);
  bus.IoWrite(c.index_port, 1, 0x01);
  bus.IoWrite(c.index_port, 1, 0xBE);
  EXPECT_EQ(bus.IoRead(c.data_port, 1), 0x20u);
  std::string index_target = "io:" + sim::HexDigits(c.index_port, 4);
  EXPECT_EQ(Targets(bus),
            (std::vector<std::string>{index_target, c.data_target, index_target, index_target, c.data_target}));
}

INSTANTIATE_TEST_SUITE_P(Pairs, BusIndexedPairs,
                         ::testing::Values(PairCase{0xCD6, 0xCD7, "pm:BE"}, PairCase{0xCD0, 0xCD1, "pm2:BE"},
                                           PairCase{0xC00, 0xC01, "route:BE"}, PairCase{0xCD4, 0xCD5, "cd4:BE"},
                                           PairCase{0x3E, 0x3F, "mbox:BE"}));

// 0x30 and 0x40000038 each set the index of a window, 0x34 and 0x4000003C carry its data, and a
// plain index reaches the direct registers. The three banks each keep their own value under the
// same index 0x12.
TEST(BusBridge, WindowsReachTheirOwnRegisterSets) {
  Bus bus;
  ChipsetCore core{bus};
  auto write = [&](uint32_t index, uint32_t value) {
    bus.IoWrite(0xCD8, 4, index);
    bus.IoWrite(0xCDC, 4, value);
  };
  write(0x30, 0x12);
  write(0x34, 0xAAAA0001);
  write(0x40000038, 0x12);
  write(0x4000003C, 0xBBBB0002);
  write(0x12, 0xCCCC0003);
  using Bank = sim::BridgeSpace::Bank;
  EXPECT_EQ(core.Bridge().Peek({Bank::WindowA, 0x12}), 0xAAAA0001u);
  EXPECT_EQ(core.Bridge().Peek({Bank::WindowB, 0x12}), 0xBBBB0002u);
  EXPECT_EQ(core.Bridge().Peek({Bank::Direct, 0x12}), 0xCCCC0003u);
  // Each call of the lambda makes two accesses, so entry 3 is the data half of the second call and
  // entry 7 that of the fourth. The name carries the full 32-bit index, window bits included.
  EXPECT_EQ(bus.Trace().All()[3].target, "ab:00000034");
  EXPECT_EQ(bus.Trace().All()[7].target, "ab:4000003C");
  bus.IoWrite(0xCD8, 4, 0x34);
  // 0xCDE is the data port plus 2, so the read gives the upper half of 0xAAAA0001.
  EXPECT_EQ(bus.IoRead(0xCDE, 2), 0xAAAAu);
}

// Writing 0x5A to the index port unlocks it and 0xA5 locks it again. While it is locked, neither
// the index nor the data write takes effect, which is why the same 0x07 and 0x05 are sent twice.
TEST(BusConfigPort, LockedPortReadsFFAndIgnoresWrites) {
  Bus bus;
  ChipsetCore core{bus};
  bus.IoWrite(0x2E, 1, 0x07);
  bus.IoWrite(0x2F, 1, 0x05);
  EXPECT_EQ(bus.IoRead(0x2F, 1), 0xFFu);
  EXPECT_EQ(core.CfgPort().Peek(0, 0x07), 0u);
  bus.IoWrite(0x2E, 1, 0x5A);
  bus.IoWrite(0x2E, 1, 0x07);
  // Register 0x07 selects the logical device, so the write to 0x60 that follows lands in the bank
  // of device 5 and leaves bank 0 untouched.
  bus.IoWrite(0x2F, 1, 0x05);
  bus.IoWrite(0x2E, 1, 0x60);
  bus.IoWrite(0x2F, 1, 0x05);
  bus.IoWrite(0x2E, 1, 0xA5);
  EXPECT_EQ(bus.IoRead(0x2E, 1), 0xFFu);
  EXPECT_EQ(core.CfgPort().Peek(5, 0x60), 0x05u);  // banked by logical device 5
  EXPECT_EQ(core.CfgPort().Peek(0, 0x60), 0x00u);
  // Peek makes no bus access, so the trace counts port accesses alone: entry 1 is the refused data
  // write, entries 5 and 7 the two accepted ones.
  EXPECT_EQ(bus.Trace().All()[1].target, "cfgport:00");  // the locked port kept no index
  EXPECT_EQ(bus.Trace().All()[5].target, "cfgport:07");
  EXPECT_EQ(bus.Trace().All()[7].target, "cfgport:60");
}

TEST(BusConfigPort, FollowsRegisterA4OnEveryAccess) {
  Bus bus;
  ChipsetCore core{bus};
  // The default 0x002F puts the port at 0x2E, and 0x004F moves it to 0x4E. Poke changes the stored
  // value without a bus write, so the chipset has to look the register up at the time of each
  // access.
  bus.PciFunction({0, 0x14, 3})->Poke(0xA4, 2, 0x004F);
  bus.IoWrite(0x4E, 1, 0x5A);
  EXPECT_FALSE(core.CfgPort().Locked());
  bus.IoWrite(0x2E, 1, 0xA5);  // the old base is plain storage now
  EXPECT_FALSE(core.CfgPort().Locked());
}

TEST(BusPostCodes, WideWritesKeepEveryLane) {
  Bus bus;
  ChipsetCore core{bus};
  bus.IoWrite(0x80, 1, 0x11);
  // The low byte 0x55 goes to port 0x80 and joins the list of codes; the high byte 0xA0 goes to
  // lane 1, is not listed as a code, and reads back at port 0x81.
  bus.IoWrite(0x80, 2, 0xA055);
  EXPECT_EQ(core.PostCodes().Codes(), (std::vector<uint8_t>{0x11, 0x55}));
  EXPECT_EQ(core.PostCodes().Lane(1), 0xA0);
  EXPECT_EQ(bus.IoRead(0x81, 1), 0xA0u);
}

TEST(BusChipset, StrapWindowFollowsBit5) {
  sim::ChipsetDefaults board;
  // The strap has to be set before the core is built, since the core receives the defaults in its
  // constructor.
  board.identity.straps[0x14] = 0x01;
  Bus bus;
  ChipsetCore core{bus, board};
  // 0xFED803D8 holds the strap index and 0xFED803D9 shows the strap. Bit 5 of 0xFED803C8 switches
  // the second between storage and strap, so the 0x77 stored there gives way to the strap's 0x01.
  bus.MemWrite(0xFED803D8, 1, 0x14);
  bus.MemWrite(0xFED803D9, 1, 0x77);
  EXPECT_EQ(bus.MemRead(0xFED803D9, 1), 0x77u);  // plain storage while bit 5 is clear
  bus.MemWrite(0xFED803C8, 1, 0x20);
  EXPECT_EQ(bus.MemRead(0xFED803D9, 1), 0x01u);
  bus.MemWrite(0xFED803D9, 1, 0xFF);  // straps are fixed
  EXPECT_EQ(bus.MemRead(0xFED803D9, 1), 0x01u);
}

TEST(BusChipset, DefaultBoardValues) {
  Bus bus;
  ChipsetCore core{bus};
  EXPECT_EQ(bus.MemRead(0xFED80364, 2), 0x0808u);
  // The 16-bit values in this space lie in two byte registers, low byte first, so they are put
  // together here.
  EXPECT_EQ(core.Pm().Peek(0x26) | (core.Pm().Peek(0x27) << 8), 0xFED8);
  EXPECT_EQ(core.Pm().Peek(0x60) | (core.Pm().Peek(0x61) << 8), 0x0800);
  EXPECT_EQ(bus.PciFunction({0, 0x14, 3})->Peek(0xA4, 2), 0x002Fu);
  EXPECT_EQ(bus.CpuId(1)[0], 0x00500F20u);
  // This leaf comes back as four zeros on the default board, not as an error.
  EXPECT_EQ(bus.CpuId(0x80000001), (std::array<uint32_t, 4>{}));
}

// --- Unmodelled space and host memory ----------------------------------------------------------

TEST(BusStorage, UnmodelledPortsAndMemoryKeepTheLastValue) {
  Bus bus;
  ChipsetCore core{bus};
  EXPECT_EQ(bus.IoRead(0x1234, 2), 0xFFFFu);
  EXPECT_EQ(bus.MemRead(0xD0000000, 4), 0xFFFFFFFFu);
  bus.IoWrite(0x1234, 2, 0xABCD);
  bus.MemWrite(0xD0000000, 2, 0x0102);
  EXPECT_EQ(bus.IoRead(0x1235, 1), 0xABu);
  EXPECT_EQ(bus.MemRead(0xD0000000, 4), 0xFFFF0102u);
  bus.SetUnmodelledMemoryValue(0x00);
  bus.SetUnmodelledPortValue(0x00);
  EXPECT_EQ(bus.MemRead(0xD0000000, 4), 0x00000102u);
  EXPECT_EQ(bus.IoRead(0x1234, 4), 0x0000ABCDu);
}

// The mapping is checked in both directions: a bus write shows in the array, lowest byte first,
// and a direct store shows on the bus. Once unmapped, the same address reads as unmodelled memory
// again.
TEST(BusStorage, HostMemoryIsRealMemoryAndNewestMappingWins) {
  Bus bus;
  ChipsetCore core{bus};
  alignas(8) uint8_t cells[16] = {};
  auto base = reinterpret_cast<uint64_t>(cells);
  bus.MapHostMemory(base, sizeof cells);
  bus.MemWrite(base + 4, 4, 0xDDCCBBAA);
  EXPECT_EQ(cells[4], 0xAA);
  EXPECT_EQ(cells[7], 0xDD);
  cells[8] = 0x5A;
  EXPECT_EQ(bus.MemRead(base + 8, 1), 0x5Au);
  bus.UnmapMemory(base);
  EXPECT_EQ(bus.MemRead(base + 8, 1), 0xFFu);
}

// A device answering each port with its own number, so a read shows which device answered.
struct PortEcho : sim::IoDevice {
  // The width is ignored, so the answer is the full port number even for a device reached at its
  // last port.
  uint32_t IoRead(uint16_t port, uint8_t) override { return port; }
  void IoWrite(uint16_t, uint8_t, uint32_t) override {}
};

TEST(BusStorage, MappedPortsAnswerAcrossTableBoundariesUntilUnmapped) {
  Bus bus;
  ChipsetCore core{bus};
  PortEcho echo;
  // 0x10FE..0x1101 straddles two 256-port pages of the port table; 0xFFFF is the last port.
  bus.MapIo(0x10FE, 4, echo);
  bus.MapIo(0xFFFF, 1, echo);
  // A 2-byte read is answered whole by the device at its first port, so 0xFFFF works although no
  // port follows it.
  for (uint16_t port : {0x10FE, 0x10FF, 0x1100, 0x1101, 0xFFFF}) EXPECT_EQ(bus.IoRead(port, 2), port) << port;
  EXPECT_EQ(bus.IoRead(0x1102, 2), 0xFFFFu);  // the next port is nobody's
  // This frees 0x10FF and 0x1100, one port on each side of the page boundary, while the outer two
  // must go on answering.
  bus.UnmapIo(0x10FF, 2);
  bus.UnmapIo(0x2000, 4);  // ports nothing ever mapped
  EXPECT_EQ(bus.IoRead(0x10FE, 2), 0x10FEu);
  EXPECT_EQ(bus.IoRead(0x10FF, 1), 0xFFu);
  EXPECT_EQ(bus.IoRead(0x1100, 1), 0xFFu);
  EXPECT_EQ(bus.IoRead(0x1101, 2), 0x1101u);
}

// --- Clock and PM timer ------------------------------------------------------------------------

TEST(BusClock, AccessesCostTheirDocumentedTime) {
  Bus bus;
  ChipsetCore core{bus};
  bus.IoRead(0x1234, 1);
  bus.MemRead(0xFED80000, 4);
  EXPECT_EQ(bus.Now(), Bus::kIoCostNs + Bus::kDeviceMemoryCostNs);
  // An access is stamped with the time at which it starts, before its own cost is added, so the
  // second one carries the cost of the first.
  EXPECT_EQ(bus.Trace().All()[1].t_ns, Bus::kIoCostNs);
}

TEST(BusClock, PmTimerCountsAt3579545HzAndWraps) {
  Bus bus;
  ChipsetCore core{bus};
  bus.SetTime(1'000'000'000);
  // The timer is read at the start of the access: exactly one second gives exactly 3579545 ticks,
  // without the cost of this read.
  EXPECT_EQ(bus.IoRead(0x808, 4), 3'579'545u);
  bus.MemWrite(0xFED80364, 2, 0x4008);  // the named port moves; 0x808 keeps counting
  // The clock now also holds the earlier port read and the memory write that moved the port, so
  // their two costs enter the expected count.
  EXPECT_EQ(bus.IoRead(0x4008, 4), static_cast<uint32_t>((1'000'000'000 + Bus::kIoCostNs + Bus::kDeviceMemoryCostNs) *
                                                         3'579'545ull / 1'000'000'000));
  bus.SetTime(1'200'000'000'000);  // 1200 s: 4295454000 ticks, past 2^32
  // The 32-bit counter keeps the remainder: 4295454000 - 4294967296 = 486704.
  EXPECT_EQ(bus.PmTimer(), static_cast<uint32_t>(4'295'454'000ull - (1ull << 32)));
}

// --- Watchdog ----------------------------------------------------------------------------------

TEST(BusWatchdog, FiresWithTheLastAccesses) {
  Bus bus;
  ChipsetCore core{bus};
  // The bound equals the cost of twenty port accesses. The writes, numbered 0 to 19, use it up
  // exactly, the next read starts on the bound and passes, and the one after starts beyond it and
  // is stopped.
  bus.SetWatchdog(20 * Bus::kIoCostNs);
  for (int i = 0; i < 20; ++i) bus.IoWrite(0xCD6, 1, i);
  bus.IoRead(0xCD7, 1);  // at exactly the bound: still allowed
  try {
    bus.IoRead(0xCD7, 1);
    FAIL() << "no watchdog";
  } catch (const sim::WatchdogExpired& stop) {
    std::string text = stop.what();
    EXPECT_EQ(text.rfind("watchdog:", 0), 0u);
    // The loop leaves the index at 19, which is 0x13, so the read that passed is named pm:13. The
    // space after each number below keeps #4 from matching a longer one.
    EXPECT_NE(text.find("pm:13"), std::string::npos);
    EXPECT_NE(text.find("#20 "), std::string::npos);
    EXPECT_NE(text.find("#5 "), std::string::npos);  // the 16th from last
    EXPECT_EQ(text.find("#4 "), std::string::npos);  // older ones are left out
  }
  EXPECT_TRUE(bus.WatchdogFired());
  EXPECT_EQ(bus.Trace().All().size(), 21u);  // the stopped access did not happen
  EXPECT_NO_THROW(bus.IoRead(0xCD7, 1));     // disarmed: the bus works on
}

// Without a hook the watchdog throws, as in the test above; with one, its return lets the write
// reach the port. The bound of 0 is passed by advancing the clock by 1 ns.
TEST(BusWatchdog, AHookThatReturnsLetsTheAccessProceed) {
  Bus bus;
  ChipsetCore core{bus};
  std::vector<std::string> stops;
  bus.SetStopHook([&](const std::string& diagnostic) { stops.push_back(diagnostic); });
  bus.SetWatchdog(0);
  bus.Advance(1);
  bus.IoWrite(0x80, 1, 0x42);
  EXPECT_EQ(stops.size(), 1u);
  EXPECT_EQ(core.PostCodes().Codes(), std::vector<uint8_t>{0x42});
}

// --- Trace -------------------------------------------------------------------------------------

TEST(BusTrace, JsonLinesMatchTheDocumentedForm) {
  Bus bus;
  ChipsetCore core{bus};
  bus.SetPhase("smi");
  bus.IoWrite(0xCD6, 1, 0xBE);
  bus.IoWrite(0xCD7, 1, 0x20);
  // The value is printed as wide as the access, four digits for two bytes. The address stays the
  // port that was used, while the target names the register behind it.
  bus.MemRead(0xFED80364, 2);
  std::ostringstream out;
  bus.Trace().WriteJsonLines(out);
  EXPECT_EQ(out.str(),
            "{\"seq\":0,\"t_ns\":0,\"phase\":\"smi\",\"op\":\"w\",\"space\":\"io\",\"addr\":\"0x0CD6\","
            "\"width\":1,\"value\":\"0xBE\",\"target\":\"io:0CD6\"}\n"
            "{\"seq\":1,\"t_ns\":1000,\"phase\":\"smi\",\"op\":\"w\",\"space\":\"io\",\"addr\":\"0x0CD7\","
            "\"width\":1,\"value\":\"0x20\",\"target\":\"pm:BE\"}\n"
            "{\"seq\":2,\"t_ns\":2000,\"phase\":\"smi\",\"op\":\"r\",\"space\":\"mem\",\"addr\":"
            "\"0xFED80364\",\"width\":2,\"value\":\"0x0808\",\"target\":\"mem:FED80364\"}\n");
}

TEST(BusTrace, FiltersAndSwitch) {
  Bus bus;
  ChipsetCore core{bus};
  bus.IoWrite(0xCD6, 1, 0x10);
  bus.IoRead(0xCD7, 1);
  bus.SetPhase("os");
  bus.IoWrite(0xCD7, 1, 1);
  bus.Trace().SetEnabled(false);
  bus.IoWrite(0xCD7, 1, 2);
  bus.Trace().SetEnabled(true);
  bus.IoRead(0x80, 1);
  // Criteria left out of a filter match anything, and those given must hold together: pm:10 was
  // both read and written, so adding the write operation leaves one of the two.
  EXPECT_EQ(bus.Trace().Select({.target_prefix = "pm:"}).size(), 2u);
  EXPECT_EQ(bus.Trace().Select({.target = "pm:10", .op = 'w'}).size(), 1u);
  EXPECT_EQ(bus.Trace().Select({.phase = "os"}).size(), 2u);
  EXPECT_EQ(bus.Trace().Select({.space = sim::Space::Mem}).size(), 0u);
  EXPECT_EQ(bus.Trace().All().back().seq, 4u);  // the unrecorded access still counts
}

// Each value is the low byte of its number, so a lost, doubled or swapped entry shows. Clear
// empties the log but does not restart the numbering: the first access after it is number 5000.
TEST(BusTrace, KeepsEveryAccessInOrderPastItsFirstThousandsAndAfterAClear) {
  Bus bus;
  ChipsetCore core{bus};
  constexpr uint32_t kAccesses = 5000;  // several of the log's blocks
  for (uint32_t i = 0; i < kAccesses; ++i) bus.IoWrite(0x80, 1, i & 0xFF);
  const std::vector<sim::Access>& all = bus.Trace().All();
  ASSERT_EQ(all.size(), kAccesses);
  for (uint32_t i = 0; i < kAccesses; ++i) {
    ASSERT_EQ(all[i].seq, i);
    ASSERT_EQ(all[i].value, i & 0xFF);
  }
  EXPECT_EQ(bus.Trace().At(4321).seq, 4321u);
  bus.Trace().Clear();
  EXPECT_EQ(bus.Trace().Size(), 0u);
  for (uint32_t i = 0; i < 1500; ++i) bus.IoWrite(0x80, 1, 0x5A);
  ASSERT_EQ(bus.Trace().Size(), 1500u);
  EXPECT_EQ(bus.Trace().At(0).seq, kAccesses);
  EXPECT_EQ(bus.Trace().At(1499).seq, kAccesses + 1499);
  // Before the clear, entry 1499 held 0xDB, the low byte of 1499, so 0x5A proves that the reused
  // slot was written anew.
  EXPECT_EQ(bus.Trace().At(1499).value, 0x5Au);
}

TEST(BusTrace, StopsGrowingAtItsLimit) {
  Bus bus;
  ChipsetCore core{bus};
  bus.Trace().SetLimit(2);
  // The third read finds the log full: it is not kept, and the log reports itself truncated.
  for (int i = 0; i < 3; ++i) bus.IoRead(0x80, 1);
  EXPECT_EQ(bus.Trace().All().size(), 2u);
  EXPECT_TRUE(bus.Trace().Truncated());
}

// Accepts without looking at the operation, because a stretch offers its filter writes alone; the
// reads between them in the test below never show up.
bool AnyWrite(const sim::AccessRecord&) {
  return true;
}

bool WriteOfOddValue(const sim::AccessRecord& write) {
  return write.value % 2 == 1;
}

// A road reads back the writes of its own stretch: a log that records nothing records only those,
// across its blocks, and drops them after, so the next stretch starts from an empty log again.
TEST(BusTrace, AStretchOfALogThatRecordsNothingKeepsItsWritesAloneUntilItEnds) {
  Bus bus;
  ChipsetCore core{bus};
  sim::TraceLog& trace = bus.Trace();
  trace.SetEnabled(false);
  bus.IoWrite(0x80, 1, 0x11);
  // Starts a recording that lasts until the end of the lambda. The log holds nothing beforehand,
  // so the stretch begins at entry 0. A bus access must have been made earlier, because the
  // numbering is taken from the last recent one.
  auto stretch = [&](uint32_t writes) {
    const sim::WritesRecorded recorded(trace, AnyWrite);
    EXPECT_EQ(recorded.Start(), 0u);
    // The recent accesses are kept even while the log is switched off, so the next sequence number
    // can be worked out from them.
    const uint64_t firstSeq = bus.Trace().Recent().back().seq + 1;
    for (uint32_t i = 0; i < writes; ++i) {
      bus.IoRead(0x80, 1);
      bus.IoWrite(0x80, 1, i & 0xFF);
    }
    const std::vector<sim::Access>& all = trace.All();
    EXPECT_EQ(all.size(), writes);
    for (uint32_t i = 0; i < all.size(); ++i) {
      ASSERT_EQ(all[i].op, 'w');
      // Each turn makes a read and then a write, so write i comes 2 * i + 1 after the first
      // number; the gaps are the reads that were not kept.
      ASSERT_EQ(all[i].seq, firstSeq + 2 * i + 1);
      ASSERT_EQ(all[i].value, i & 0xFF);
    }
    EXPECT_TRUE(recorded.Complete());
  };
  stretch(2500);  // past the log's first blocks
  EXPECT_EQ(trace.Size(), 0u);
  stretch(3);  // fills the kept blocks again: nothing of the first stretch shows through
  bus.IoWrite(0x80, 1, 0x22);
  EXPECT_EQ(trace.Size(), 0u);

  {
    const sim::WritesRecorded recorded(trace, WriteOfOddValue);
    for (uint32_t value = 0; value < 4; ++value) bus.IoWrite(0x80, 1, value);
    // Of the values 0 to 3 the filter lets 1 and 3 through, so entry 1 holds the 3.
    ASSERT_EQ(trace.Size(), 2u);
    EXPECT_EQ(trace.At(1).value, 3u);
  }

  // With room for two entries, the third write does not fit and the stretch must call itself
  // incomplete.
  trace.SetLimit(2);
  {
    const sim::WritesRecorded recorded(trace, AnyWrite);
    for (int i = 0; i < 3; ++i) bus.IoWrite(0x80, 1, i);
    EXPECT_FALSE(recorded.Complete());
  }
  EXPECT_FALSE(trace.Truncated());  // the full log was the stretch's, and went with it
  // A new stretch starts complete again: the overflow of the one before does not carry over.
  const sim::WritesRecorded recorded(trace, AnyWrite);
  bus.IoWrite(0x80, 1, 0);
  EXPECT_TRUE(recorded.Complete());
}

TEST(BusTrace, AStretchOfALogThatRecordsEverythingLeavesItAsItIs) {
  Bus bus;
  ChipsetCore core{bus};
  bus.IoRead(0x80, 1);
  {
    const sim::WritesRecorded recorded(bus.Trace(), WriteOfOddValue);
    // The log already holds one read, so the stretch starts at entry 1 and not at 0.
    EXPECT_EQ(recorded.Start(), 1u);
    bus.IoRead(0x80, 1);
    bus.IoWrite(0x80, 1, 1);
    EXPECT_TRUE(recorded.Complete());
  }
  bus.IoRead(0x80, 1);
  // The filter does not thin out a log that is already recording: the read inside the stretch
  // stays, and so does what came before and after, four accesses in all.
  EXPECT_EQ(bus.Trace().Size(), 4u);
}

TEST(TargetNames, ParseAsTheTraceWritesThemAndRefuseWhatNamesNothing) {
  // Parsing and printing again must give the same text, which pins the number of digits for each
  // space. A shorter number is still accepted and comes out padded, as pm:5 does.
  for (const char* name : {"pci:00:14.0:02C", "pci:FF:1F.7:FFF", "pm:BE", "pm2:EA", "route:09", "cd4:10", "mbox:3F",
                           "cfgport:07", "ab:C00000C0", "io:0CF9", "mem:FED80E1C"}) {
    const std::optional<sim::Target> target = sim::ParseTargetName(name);
    ASSERT_TRUE(target.has_value()) << name;
    EXPECT_EQ(sim::TargetName(*target), name);
  }
  EXPECT_EQ(sim::TargetName(*sim::ParseTargetName("pm:5")), "pm:05");
  // Refused are numbers too large for their space (device 0x20, function 8 and register 0x1000
  // among them), a missing number or separator, a 0x prefix, an unknown space and a name in
  // capitals.
  for (const char* name : {"pm:100", "pm", "pm:", "pm:0x05", "io:10000", "mem:100000000", "pci:00:20.0:000",
                           "pci:00:14.8:000", "pci:00:14.0:1000", "pci:0014.0:000", "disk:00", "PM:BE"}) {
    EXPECT_FALSE(sim::ParseTargetName(name).has_value()) << name;
  }
  // The bus names its accesses the same way.
  sim::Bus bus;
  sim::ChipsetCore core{bus};
  bus.IoWrite(0xCD6, 1, 0xBE);
  bus.IoWrite(0xCD7, 1, 0x20);
  bus.MemWrite(0xFED80E1C, 1, 0x40);
  const std::vector<sim::Access>& trace = bus.Trace().All();
  // The middle field is left empty because these spaces are addressed by the number alone. The
  // last two accesses are the data port write and the memory write.
  EXPECT_EQ(trace[trace.size() - 2].target, sim::TargetName({sim::Target::Space::kPm, {}, 0xBE}));
  EXPECT_EQ(trace.back().target, sim::TargetName({sim::Target::Space::kMem, {}, 0xFED80E1C}));
}

}  // namespace

// A note through the host interface reaches the trace unless the run keeps none; the accesses
// are traced either way.
TEST(BusTrace, NotesAreKeptUnlessTheRunKeepsNone) {
  for (const bool kept : {true, false}) {
    SCOPED_TRACE(kept);
    sim::Bus bus;
    bus.Trace().SetNotesKept(kept);
    HostBus* host = bus.Host();
    // The interface is a table of function pointers, so the caller passes its context back as the
    // first argument.
    host->Note(host->Context, kHostNoteStep, "the first step", 0);
    bus.IoWrite(0x80, 1, 0x12);
    EXPECT_EQ(bus.Trace().Notes().size(), kept ? 1u : 0u);
    // Notes are held apart from the accesses, so the size counts the port write and not the note.
    EXPECT_EQ(bus.Trace().Size(), 1u);
  }
}
