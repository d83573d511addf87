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

// A PM timer that steps by a fixed amount on every read, so each delay's reads can be counted.
class SteppingTimer : public sim::IoDevice {
 public:
  SteppingTimer(uint32_t start, uint32_t step) : next_(start), step_(step) {}
  uint32_t IoRead(uint16_t, uint8_t) override {
    ++reads;
    const uint32_t value = next_;
    next_ += step_;
    return value;
  }
  void IoWrite(uint16_t, uint8_t, uint32_t) override {}
  uint64_t reads = 0;

 private:
  uint32_t next_;
  uint32_t step_;
};

// The delay reads until the sum of the steps reaches the tick count, exactly: a wrap adds nothing,
// and a timer that has stopped ends the delay after 2^20 reads without progress rather than never.
TEST_F(AhciFixture, PmTimerDelayReadsUntilTheStepsReachTheTicks) {
  const struct {
    const char* what;
    uint32_t start;
    uint32_t step;
    uint64_t reads;
  } cases[] = {
      {"one tick a read: 10 ticks", 0, 1, 1 + 10},
      {"a wrap inside the delay adds one read", 0xFFFFFFFB, 1, 1 + 10 + 1},
      {"a stopped timer", 0x1234, 0, 1 + (1u << 20)},
  };
  for (const auto& c : cases) {
    SteppingTimer timer(c.start, c.step);
    bus.MapIo(kAhciPmTimerPort, 4, timer);
    bus.Trace().SetEnabled(false);
    PmTimerDelay(3);
    EXPECT_EQ(timer.reads, c.reads) << c.what;
    bus.UnmapIo(kAhciPmTimerPort, 4);
  }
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
  std::memset(At(r.CommandTable), 0xEE, 0x100);  // stale bytes the builders must clear
  std::memset(At(r.CommandList), 0xEE, 32);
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
    for (int dw : {1, 3, 4, 5, 6, 7}) EXPECT_EQ(reinterpret_cast<uint32_t*>(At(r.CommandList))[dw], 0u) << dw;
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
    uint32_t serr;
    EfiStatus status;
  };
  const Case cases[] = {
      {"D2H, status clean", 0, {{0x40, 0x34}}, 0x50, 0, 0, 0, EFI_SUCCESS},
      {"D2H with ERR", 0, {{0x40, 0x34}}, 0x51, 0, 0, 0, EFI_DEVICE_ERROR},
      {"D2H while PxCI still shows the slot", 0, {{0x40, 0x34}}, 0x50, 1, 0, 0, EFI_DEVICE_ERROR},
      {"mode 1: PIO Setup, then BSY and DRQ clear", 1, {{0x20, 0x5F}}, 0x50, 0, 0, 0, EFI_SUCCESS},
      {"mode 1: PIO Setup with DRQ still set runs out", 1, {{0x20, 0x5F}}, 0x58, 0, 0, 0, EFI_DEVICE_ERROR},
      // A recovered error (PxSERR.ERR.I) aborts nothing by itself but is cleared with the rest.
      {"TFES", 0, {}, 0x50, 0, 0x40000000, 0x00000001, EFI_DEVICE_ERROR},
      {"PxIS.UFS, the abort mask's lowest bit", 0, {}, 0x50, 0, 0x00000010, 0, EFI_DEVICE_ERROR},
      {"PxSERR.ERR.T, the abort mask's lowest bit", 0, {}, 0x50, 0, 0, 0x00000100, EFI_DEVICE_ERROR},
      {"PxSERR.DIAG.N alone aborts nothing", 0, {{0x40, 0x34}}, 0x50, 0, 0, 0x00010000, EFI_SUCCESS},
  };
  for (const Case& c : cases) {
    UseScriptedPort();
    AhciSmmService& r = Record();
    scripted.registers = {{kPxTfd, c.tfd}, {kPxCi, c.ci}, {kPxIs, c.is}, {kPxSerr, c.serr}};
    for (auto [offset, type] : c.fisTypes) PostFis(offset, {{0, type}});
    bus.Trace().Clear();
    EXPECT_EQ(WaitCommandDone(&r, c.mode, 2), c.status) << c.what;
    if (c.status == EFI_SUCCESS) {
      EXPECT_TRUE(TimerReadings(bus).empty()) << c.what << ": ended at the first pass";
    }
    if (c.status != EFI_SUCCESS && (c.is != 0 || c.serr != 0)) {
      // Both status registers cleared, and no delay before giving up.
      EXPECT_EQ(scripted.Get(kPxIs), 0u) << c.what;
      EXPECT_EQ(scripted.Get(kPxSerr), 0u) << c.what;
      EXPECT_TRUE(TimerReadings(bus).empty()) << c.what;
    }
    if (c.mode == 1) {
      EXPECT_EQ(At(r.ReceivedFis)[0x20], 0) << c.what << ": the PIO Setup mark is consumed";
    }
  }
}

// The end of a reset as the engine judges it, on a port that shows the link present, COMINIT in
// PxSERR.DIAG.X and the signature FIS at once: the task file and PxIS decide, without waiting.
TEST_F(AhciFixture, WaitLinkAfterResetJudgesTheTaskFileAndPxIs) {
  const struct {
    const char* what;
    uint32_t ssts;
    uint32_t tfd;
    uint32_t is;
    EfiStatus status;
  } cases[] = {
      {"ready", 0x113, 0x50, 0, EFI_SUCCESS},
      {"DET 1: present, PHY not yet ready", 0x001, 0x50, 0, EFI_SUCCESS},
      {"ERR in the task file", 0x113, 0x51, 0, EFI_DEVICE_ERROR},
      {"BSY ended by PxIS.INFS, the mask's lowest bit", 0x113, 0x80, 0x04000000, EFI_DEVICE_ERROR},
  };
  for (const auto& c : cases) {
    UseScriptedPort();
    AhciSmmService& r = Record();
    scripted.registers = {
        {kPxSsts, c.ssts}, {kPxSerr, 0x04000000}, {kPxTfd, c.tfd}, {kPxIs, c.is}, {kPxFb, r.ReceivedFis}};
    PostFis(0x40, {{0, 0x34}});
    const uint64_t start = bus.Now();
    EXPECT_EQ(WaitLinkAfterReset(&r, 0, kAhciDirectPort), c.status) << c.what;
    EXPECT_LT(bus.Now() - start, 1'000'000u) << c.what << ": nothing was waited out";
    EXPECT_EQ(scripted.Get(kPxIs), 0u) << c.what << ": PxIS is cleared at the end";
  }
}

// A reset needs a received-FIS area it may write: none configured, one in SMRAM or one above
// 4 GiB is refused before any register is written, and the reset guard stays clear; one that
// ends exactly at 4 GiB is used.
TEST_F(AhciFixture, ResetPortRefusesAPortWithoutAUsableFisArea) {
  const uint32_t smram = static_cast<uint32_t>(smm.smram().base());
  const struct {
    const char* what;
    uint32_t fb;
    uint32_t fbu;
    bool refused;
  } cases[] = {{"no FIS area", 0, 0, true},
               {"FIS area in SMRAM", smram + 0x100, 0, true},
               {"FIS area above 4 GiB", 0x1000, 1, true},
               {"FIS area ending at 4 GiB", 0xFFFFFF00, 0, false}};
  for (const auto& c : cases) {
    UseScriptedPort();
    AhciSmmService& r = Record();
    scripted.registers = {{kPxFb, c.fb}, {kPxFbu, c.fbu}, {kPxCmd, kPxCmdSt}};
    bus.Trace().Clear();
    // No link comes up on the scripted port: a reset that goes ahead fails at the presence check.
    EXPECT_EQ(ResetPort(&r, 0, kAhciDirectPort, 0, 0), EFI_DEVICE_ERROR) << c.what;
    size_t writes = 0;
    for (const sim::Access& access : bus.Trace().All()) writes += access.op == 'w' ? 1 : 0;
    EXPECT_EQ(writes == 0, c.refused) << c.what;
    EXPECT_EQ(gAhciEngine.ResetGuard, 0) << c.what;
  }
}

// ResetPort on a port whose link answers a COMRESET (DET 1 held, then 0) at once with COMINIT
// and the signature FIS: stale status from before is cleared first, so it neither fails the reset
// nor stands in for COMINIT or the signature; DET is held 1 ms; the bits of PxSCTL above the
// limits stay; FIS receive is off afterwards. On a link that never answers, the stale DIAG.X
// and signature FIS are not taken for new ones: both 16000-pass waits run to their end.
TEST_F(AhciFixture, ResetPortClearsStaleStatusAndHoldsTheComreset) {
  for (bool answers : {true, false}) {
    const char* what = answers ? "the link answers" : "the link never answers";
    UseScriptedPort();
    AhciSmmService& r = Record();
    scripted.registers = {{kPxFb, r.ReceivedFis}, {kPxSsts, 0x113},    {kPxTfd, 0x50},
                          {kPxSerr, 0x04000000},  {kPxIs, 0x40000000}, {kPxSctl, 0x1000}};
    PostFis(0x40, {{0, 0x34}});  // a stale signature
    uint64_t comresetAt = 0, releasedAt = 0;
    scripted.onWrite = [&](uint32_t offset, uint32_t value) {
      if (offset != kPxSctl) return;
      if ((value & 0xF) == 1) comresetAt = bus.Now();
      if ((value & 0xF) == 0 && comresetAt != 0 && answers) {
        releasedAt = bus.Now();
        scripted.registers[kPxSerr] |= 0x04000000;
        PostFis(0x40, {{0, 0x34}});
      }
    };
    bus.Trace().SetEnabled(false);
    bus.SetWatchdog(sim::Bus::kDefaultWatchdogNs);
    RegisterReadCounter serrReads(bus, scripted, kAbar + 0x100 + kPxSerr);
    const uint64_t start = bus.Now();
    EXPECT_EQ(ResetPort(&r, 0, kAhciDirectPort, 2, 1), answers ? EFI_SUCCESS : EFI_DEVICE_ERROR) << what;
    EXPECT_EQ(scripted.Get(kPxSctl), 0x1120u) << what << ": IPM 1, SPD 2, DET 0, bit 12 kept";
    EXPECT_EQ(scripted.Get(kPxCmd) & kPxCmdFre, 0u) << what;
    EXPECT_EQ(scripted.Get(kPxIs), 0u) << what;
    if (answers) {
      EXPECT_GE(releasedAt - comresetAt, 900'000u) << "DET 1 held for PmTimerDelay (1000), about 0.93 ms";
      EXPECT_LT(bus.Now() - start, 10'000'000u) << "nothing waited out";
    } else {
      EXPECT_EQ(serrReads.reads, 160000u + 16000u) << what;
    }
  }
}

// StartPort on a stopped port with stale status: spin-up, status cleared, FIS receive started on
// the service's area (PxFBU zeroed meanwhile), the engine started, and the owner's PxFB/PxFBU
// back; the link is up, so no wait runs out.
TEST_F(AhciFixture, StartPortStartsThePortOnTheServiceFisAreaAndGivesTheOwnersBack) {
  UseScriptedPort();
  AhciSmmService& r = Record();
  scripted.registers = {
      {kPxFb, 0x0E000800}, {kPxFbu, 0x2}, {kPxSsts, 0x113}, {kPxIs, 0xFFFFFFFF}, {kPxSerr, 0xFFFFFFFF}};
  uint64_t fisAreaAtFre = 0;
  scripted.onWrite = [&](uint32_t offset, uint32_t value) {
    if (offset == kPxCmd && (value & kPxCmdFre) != 0 && fisAreaAtFre == 0) {
      fisAreaAtFre = (uint64_t{scripted.Get(kPxFbu)} << 32) | scripted.Get(kPxFb);
    }
  };
  bus.Trace().Clear();
  EXPECT_EQ(AhciStartPort(&r, 0), EFI_SUCCESS);
  EXPECT_EQ(fisAreaAtFre, r.ReceivedFis);
  EXPECT_EQ(scripted.Get(kPxCmd) & 0xC013, 0xC013u) << "SUD, FRE, ST, FR, CR";
  // All ones before: what the clear-all values 0xFFC000FF and 0x07FF0F03 leave.
  EXPECT_EQ(scripted.Get(kPxIs), ~0xFFC000FFu);
  EXPECT_EQ(scripted.Get(kPxSerr), ~0x07FF0F03u);
  EXPECT_EQ(scripted.Get(kPxFb), 0x0E000800u);
  EXPECT_EQ(scripted.Get(kPxFbu), 0x2u);
  EXPECT_TRUE(TimerReadings(bus).empty()) << "every wait saw its bits at the first poll";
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

  // A write carries the value in count (bits 7-0) and LBA low, mid, high.
  value = 0x12345678;
  EXPECT_EQ(AccessPmRegister(&r, 3, 2, &value, true), EFI_SUCCESS);
  EXPECT_EQ(commandFis[2], 0xE8);
  EXPECT_EQ(commandFis[3], 2);  // SControl
  EXPECT_EQ(commandFis[12], 0x78);
  EXPECT_EQ(commandFis[13], 0x00);
  EXPECT_EQ(commandFis[4], 0x56);
  EXPECT_EQ(commandFis[5], 0x34);
  EXPECT_EQ(commandFis[6], 0x12);

  // A poll whose value never shows reads the register `count` times, a delay after each miss.
  int issues = 0;
  scripted.onIssue = [&] {
    ++issues;
    PostFis(0x40, {{0, 0x34}, {2, 0x50}, {4, 0}, {5, 0}, {6, 0}, {12, 0}});
    scripted.registers[0x100 + kPxCi] = 0;
  };
  bus.Trace().Clear();
  EXPECT_EQ(PollPmRegister(&r, 3, 1, 0x04000000, 0x04000000, 3), EFI_DEVICE_ERROR);
  EXPECT_EQ(issues, 3);
  EXPECT_GE(TimerReadings(bus).size(), 3u * 900) << "a 1 ms delay after each of the three misses";
}

}  // namespace
}  // namespace ahci_test
