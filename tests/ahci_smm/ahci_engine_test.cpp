// The AHCI port engine's routines, against a scripted port where the state to show is one the
// controller model would not produce, and against the model otherwise.
#include <vector>

#include "ahci_fixture.h"
#include "tests/support/access_rows.h"

namespace ahci_test {
namespace {

using test_support::IoRd;
using test_support::MemRd;
using test_support::MemWr;

// --- PmTimerDelay ----------------------------------------------------------------------------

// The PM timer readings a delay made.
std::vector<uint32_t> TimerReadings(const sim::Bus& bus) {
  std::vector<uint32_t> readings;
  for (const sim::Access& access : bus.Trace().All()) {
    if (access.target == "io:0808") readings.push_back(static_cast<uint32_t>(access.value));
  }
  return readings;
}

TEST_F(AhciFixture, PmTimerDelayWaitsTheRoundedUpTickCount) {
  const struct {
    uint64_t n;
    uint32_t ticks;
  } cases[] = {{0, 0}, {1, 4}, {3, 10}, {100, 334}, {1000, 3334}};
  for (const auto& c : cases) {
    bus.Trace().Clear();
    PmTimerDelay(c.n);
    std::vector<uint32_t> readings = TimerReadings(bus);
    if (c.ticks == 0) {
      EXPECT_TRUE(readings.empty()) << "n = 0 reads no timer";
      continue;
    }
    ASSERT_GE(readings.size(), 2u) << c.n;
    // The last reading reached the tick count, the one before it did not.
    EXPECT_GE(readings.back() - readings.front(), c.ticks) << c.n;
    EXPECT_LT(readings[readings.size() - 2] - readings.front(), c.ticks) << c.n;
  }
}

TEST_F(AhciFixture, PmTimerDelayIsLengthenedNeverShortenedByAWrap) {
  // The same delay, once far from the wrap and once with the 32-bit timer wrapping inside it.
  PmTimerDelay(3);  // settles the first access cost
  uint64_t start = bus.Now();
  PmTimerDelay(30);
  const uint64_t plain = bus.Now() - start;

  const uint64_t wrapTick = 1ull << 32;
  bus.SetTime((wrapTick - 40) * 1'000'000'000 / sim::Bus::kPmTimerHz);
  bus.Trace().Clear();
  start = bus.Now();
  PmTimerDelay(30);
  const uint64_t wrapped = bus.Now() - start;
  std::vector<uint32_t> readings = TimerReadings(bus);
  ASSERT_GE(readings.size(), 2u);
  EXPECT_LT(readings.back(), readings.front()) << "the timer wrapped during the delay";
  EXPECT_GT(wrapped, plain);
}

// --- Builders ---------------------------------------------------------------------------------

TEST_F(AhciFixture, PrdTableSplitsAtFourMegabytesAndMarksTheLastEntry) {
  AhciSmmService& r = Record();
  struct Entry {
    uint32_t base;
    uint32_t dw3;
  };
  const struct {
    uint32_t bytes;
    std::vector<Entry> entries;
  } cases[] = {
      {9u << 20, {{0x10000000, 0x003FFFFF}, {0x10400000, 0x003FFFFF}, {0x10800000, 0x800FFFFF}}},
      {512, {{0x10000000, 0x800001FF}}},
      {0, {}},
  };
  for (const auto& c : cases) {
    AhciCommand command{};
    command.Buffer = 0x10000000;
    command.ByteCount = c.bytes;
    BuildCommandHeader(&r, r.CommandList, r.CommandTable);
    BuildRegisterFis(&r, &command, r.CommandList, r.CommandTable);
    BuildPrdTable(&r, &command, r.CommandList, r.CommandTable);
    const auto* header = reinterpret_cast<const uint32_t*>(At(r.CommandList));
    EXPECT_EQ(header[0] >> 16, c.entries.size()) << c.bytes;
    const auto* prd = reinterpret_cast<const uint32_t*>(At(r.CommandTable + 0x80));
    for (size_t i = 0; i < c.entries.size(); ++i) {
      EXPECT_EQ(prd[4 * i], c.entries[i].base) << c.bytes << " entry " << i;
      EXPECT_EQ(prd[4 * i + 1], 0u);
      EXPECT_EQ(prd[4 * i + 2], 0u);
      EXPECT_EQ(prd[4 * i + 3], c.entries[i].dw3) << c.bytes << " entry " << i;
    }
    EXPECT_EQ(command.Buffer, 0x10000000u + c.bytes) << "Buffer advances by what the entries carry";
  }
}

TEST_F(AhciFixture, HeaderAndRegisterFisCarryEveryCommandField) {
  AhciSmmService& r = Record();
  AhciCommand command{};
  command.Features = 0x11;
  command.FeaturesExp = 0x12;
  command.SectorCount = 0x1413;
  command.LbaLow = 0x21;
  command.LbaLowExp = 0x22;
  command.LbaMid = 0x23;
  command.LbaMidExp = 0x24;
  command.LbaHigh = 0x25;
  command.LbaHighExp = 0x26;
  command.Device = 0x40;
  command.Command = 0x25;
  command.Control = 0x08;
  std::memset(At(r.CommandTable), 0xEE, 0x100);  // stale bytes the builder must clear
  const uint8_t expected[20] = {0x27, 0x03, 0x25, 0x11, 0x21, 0x23, 0x25, 0x40, 0x22, 0x24,
                                0x26, 0x12, 0x13, 0x14, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00};
  const struct {
    uint8_t pmPort;
    uint32_t deviceType;
    uint32_t dw0;
  } cases[] = {{3, 1, 0x3025}, {kAhciDirectPort, 0, 0x0005}};
  for (const auto& c : cases) {
    r.PmPort = c.pmPort;
    r.DeviceType = c.deviceType;
    BuildCommandHeader(&r, r.CommandList, r.CommandTable);
    BuildRegisterFis(&r, &command, r.CommandList, r.CommandTable);
    std::vector<uint8_t> fis(At(r.CommandTable), At(r.CommandTable) + 20);
    std::vector<uint8_t> want(expected, expected + 20);
    want[1] = c.pmPort == kAhciDirectPort ? 0 : c.pmPort;
    EXPECT_EQ(fis, want);
    EXPECT_EQ(*reinterpret_cast<uint32_t*>(At(r.CommandList)), c.dw0);
    EXPECT_EQ(reinterpret_cast<uint32_t*>(At(r.CommandList))[2], r.CommandTable);
    for (uint32_t i = 20; i < 0x90; ++i) ASSERT_EQ(At(r.CommandTable)[i], 0) << i;
    EXPECT_EQ(At(r.CommandTable)[0x90], 0xEE) << "only the first 0x90 bytes are cleared";
  }
}

// --- WaitCommandDone -------------------------------------------------------------------------

TEST_F(AhciFixture, WaitCommandDoneJudgesWhatTheDeviceSent) {
  struct Case {
    const char* what;
    uint8_t mode;
    std::vector<std::pair<uint32_t, uint8_t>> fisTypes;  // (offset, type) posted before the wait
    uint32_t tfd;
    uint32_t ci;
    uint32_t is;
    EfiStatus status;
  };
  const Case cases[] = {
      {"D2H, status clean", 0, {{0x40, 0x34}}, 0x50, 0, 0, EFI_SUCCESS},
      {"D2H with ERR", 0, {{0x40, 0x34}}, 0x51, 0, 0, EFI_DEVICE_ERROR},
      {"D2H while PxCI still shows the slot", 0, {{0x40, 0x34}}, 0x50, 1, 0, EFI_DEVICE_ERROR},
      {"mode 1: PIO Setup, then BSY and DRQ clear", 1, {{0x20, 0x5F}}, 0x50, 0, 0, EFI_SUCCESS},
      {"mode 1: PIO Setup with DRQ still set runs out", 1, {{0x20, 0x5F}}, 0x58, 0, 0, EFI_DEVICE_ERROR},
      {"TFES", 0, {}, 0x50, 0, 0x40000000, EFI_DEVICE_ERROR},
  };
  for (const Case& c : cases) {
    UseScriptedPort();
    AhciSmmService& r = Record();
    scripted.registers = {{kPxTfd, c.tfd}, {kPxCi, c.ci}, {kPxIs, c.is}, {kPxSerr, 0}};
    for (auto [offset, type] : c.fisTypes) PostFis(offset, {{0, type}});
    bus.Trace().Clear();
    EXPECT_EQ(WaitCommandDone(&r, c.mode, 2), c.status) << c.what;
    if (c.is != 0) {
      // Both status registers cleared, and no delay before giving up.
      EXPECT_EQ(scripted.Get(kPxIs), 0u) << c.what;
      EXPECT_TRUE(TimerReadings(bus).empty()) << c.what;
    }
    if (c.mode == 1) {
      EXPECT_EQ(At(r.ReceivedFis)[0x20], 0) << c.what << ": the PIO Setup mark is consumed";
    }
  }
}

TEST_F(AhciFixture, PmRegisterReadAssemblesTheReplyAndAddressesTheControlPort) {
  UseScriptedPort();
  AhciSmmService& r = Record();
  r.Port = 2;
  scripted.registers = {{0x100 + kPxTfd, 0x50}};
  uint8_t commandFis[20] = {};
  uint32_t headerDw0 = 0;
  scripted.onIssue = [&] {
    std::memcpy(commandFis, At(r.CommandTable), sizeof commandFis);
    headerDw0 = *reinterpret_cast<uint32_t*>(At(r.CommandList));
    // The reply: count 0x78, LBA low 0x56, mid 0x34, high 0x12.
    PostFis(0x40, {{0, 0x34}, {2, 0x50}, {4, 0x56}, {5, 0x34}, {6, 0x12}, {12, 0x78}});
    scripted.registers[0x100 + kPxCi] = 0;
  };
  // The scripted block is port 0's; port 2 lies 0x100 further.
  scripted.registers[0x100 + kPxCmd] = 0;
  uint32_t value = 0;
  EXPECT_EQ(AccessPmRegister(&r, 3, 1, &value, false), EFI_SUCCESS);
  EXPECT_EQ(value, 0x12345678u);
  EXPECT_EQ(commandFis[0], 0x27);
  EXPECT_EQ(commandFis[1], 0x8F);  // command bit, PM port 15
  EXPECT_EQ(commandFis[2], 0xE4);
  EXPECT_EQ(commandFis[3], 1);  // SError
  EXPECT_EQ(commandFis[7], 3);  // the PM port addressed
  EXPECT_EQ((headerDw0 >> 12) & 0xF, 0xFu);
  EXPECT_EQ(headerDw0 & 0x40, 0u);
}

}  // namespace
}  // namespace ahci_test
