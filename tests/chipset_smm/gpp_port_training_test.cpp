// Port training against four simulated root ports: the register rows of the step, the present
// mask per lane configuration, the poll's semantics and the lane power-down table.
#include <gtest/gtest.h>

#include <array>
#include <set>

#include "chipset_smm/gpp_port_training.h"
#include "foundation/host_bus.h"
#include "sim/bus/bus.h"
#include "sim/chipset/chipset_core.h"
#include "sim/chipset/gpp_ports.h"
#include "sim/chipset/gpp_root_port.h"
#include "tests/support/access_rows.h"

namespace chipset_test {
namespace {

using namespace test_support;

using sim::LinkPartner;
using sim::LinkPartnerKind;

LinkPartner Partner(LinkPartnerKind kind, uint32_t polls = 3) {
  LinkPartner partner;
  partner.kind = kind;
  partner.polls = polls;
  return partner;
}

class GppTraining : public ::testing::Test {
 protected:
  void SetUp() override { gHostBus = bus.Host(); }
  void TearDown() override { gHostBus = nullptr; }

  void Attach(const std::array<LinkPartner, 4>& partners) {
    for (uint8_t port = 0; port < 4; ++port) {
      ports[port] = &sim::GppRootPort::Attach(core, port, partners[port]);
    }
  }

  void Run() {
    bus.Trace().Clear();
    GppPortTraining(&config);
  }

  std::vector<uint64_t> WritesTo(const std::string& target) const {
    std::vector<uint64_t> values;
    for (const sim::Access& a : bus.Trace().All()) {
      if (a.op == 'w' && a.target == target) values.push_back(a.value);
    }
    return values;
  }
  std::vector<const sim::Access*> ReadsOf(const std::string& target) const {
    std::vector<const sim::Access*> reads;
    for (const sim::Access& a : bus.Trace().All()) {
      if (a.op == 'r' && a.target == target) reads.push_back(&a);
    }
    return reads;
  }

  sim::Bus bus;
  sim::ChipsetCore core{bus};
  std::array<sim::GppRootPort*, 4> ports{};
  ChipsetConfig config{};
};

std::string Target(uint32_t address) {
  return "ab:" + sim::HexDigits(address, 8);
}
std::string Port(uint32_t port, uint32_t reg) {
  return Target(0x60000000u + (port << 24) + reg);
}
std::string PortPci(uint32_t port, uint32_t reg) {
  return "pci:00:15." + std::to_string(port) + ":" + sim::HexDigits(reg, 3);
}
constexpr uint32_t PortReg(uint32_t port, uint32_t reg) {
  return 0x60000000u + (port << 24) + reg;
}

// Timer reads of the Stall calls and the post codes are left out of the rows.
const test_support::AccessFilter kRegistersOnly{.ignore = {"io:0080", "io:0808", "mem:FED80364"}};

void AppendGen2(std::vector<AccessRow>& rows, uint32_t port) {
  rows.insert(rows.end(), {
                              AbMod(PortReg(port, 0xA4), 0xFFFFFFFF, 0x20000001),
                              AbMod(0xC0000340 + 4 * port, 0xFFFFFFFF, 0x200000),
                              AbMod(PortReg(port, 0xA2), 0xFFFFDFFF, 0),
                              AbMod(PortReg(port, 0xC0), 0xFFFF7FFF, 0),
                              PciMod(0, 0x15, port, 0x88, 8, 0xF0, 0x02),
                          });
}

// Lane configuration 2, port 0 wanted with a second-generation partner that links at its second
// poll, core and port link power management and the lane power-down on: every register access
// of the step, in order.
TEST_F(GppTraining, OnePortTrainsAtSecondGenerationRowByRow) {
  Attach({Partner(LinkPartnerKind::Gen2, 2), Partner(LinkPartnerKind::None), Partner(LinkPartnerKind::None),
          Partner(LinkPartnerKind::None)});
  config.GppEnable = 1;
  config.GppLinkConfig = 2;
  config.GppPort[0].Enable = 1;
  config.GppPort[2].Enable = 1;  // not present in configuration 2
  config.GppGen2Enable = 1;
  config.GppCoreLinkPm = 1;
  config.GppPortLinkPm = 1;
  config.GppLanePowerDown = 1;
  Run();

  std::vector<AccessRow> rows = {
      AbMod(0x00000040, 0xFFFFFDEF, 0x1009),  // AbWrite(0x30, 0x40), then 0x34 read and written
      AbMod(0x00000002, 0xFFFFFEFF, 0x100),
      AbMod(0x00000002, 0xFFFFFFF7, 0x8),
      AbMod(0x400000A4, 0xFFFFFFFF, 0x40000),
      AbMod(0xC000031C, 0xFFFFFFFF, 0),
      AbMod(0xC0000090, 0xFFFFFFFF, 0x100000),
      // Port configuration.
      AbWr(0xC00000C0, 0xC032),
      AbMod(0x200000C0, 0xFFFFFFFF, 0x400),
      AbMod(0x400000A0, 0xFFFFFF0F, 0x30),
      AbMod(0x400000B1, 0xFFFFFFFF, 0x80000),
      AbMod(0x400000B1, 0xFFFFFFFF, 0x10000000),
  };
  for (uint32_t port = 0; port < 4; ++port) {
    rows.push_back(AbMod(PortReg(port, 0xA0), 0xFFFF000F, 0x6910));
    rows.push_back(AbMod(PortReg(port, 0x6A), 0xFFFFFFFD, 0));
  }
  for (uint32_t port = 0; port < 4; ++port) AppendGen2(rows, port);  // Speed 0: second generation
  rows.push_back(AbRd(PortReg(0, 0xA4), 0x20000001));                // GppGen2Capable
  // Link training: second generation on port 0 and the poll (progress, then the link).
  AppendGen2(rows, 0);
  rows.push_back(AbRd(PortReg(0, 0xA5), 0x0B));
  rows.push_back(AbRd(PortReg(0, 0xA5), 0x0B10));
  // Post-training setup.
  rows.push_back(AbRd(0xC00000C0, 0xC032));
  rows.push_back(AbMod(0x200000C1, 0xFFFFFFFF, 0x1));
  for (uint32_t port = 0; port < 4; ++port) {
    rows.push_back(AbWr(PortReg(port, 0x21), 0xA8 + port));
    rows.push_back(PciMod(0, 0x15, port, 0x68, 16, 0xF3FF, 0));
    if (port == 0) {
      rows.push_back(PciWr(0, 0x15, 0, 0x18, 32, 0x00080800));
      rows.push_back(PciRd(8, 0, 0, 0x0B, 8, 0x02));  // a network controller, not a display
      rows.push_back(PciWr(0, 0x15, 0, 0x18, 32, 0));
    }
  }
  rows.push_back(AbWr(0xC00000C0, 0xC012));  // ports 1 to 3 not present
  for (uint32_t port = 0; port < 4; ++port) {
    rows.push_back(PciRd(0, 0x15, port, 0x80, 8, 0x00));
    rows.push_back(PciWr(0, 0x15, port, 0x80, 8, 0x06));
    rows.push_back(AbMod(PortReg(port, 0x70), 0xFFFFFFFF, 0x80000));
    rows.push_back(AbMod(PortReg(port, 0x20), 0xFFF7FFFF, 0));
  }
  rows.insert(rows.end(), {
                              // Core settings without GppOption310.
                              AbMod(0xC00000F0, 0xFFFFFFFD, 0),
                              AbMod(0xC00000B8, 0xE8FFFEFF, 0x15000100),
                              // Lane power-down: port 1 of configuration 2 has no link.
                              AbMod(0xC00000C0, 0xFFFFFEFF, 0x2000),
                              AbMod(0x00000040, 0xFFFFFDEF, 0x1009),
                              AbMod(0xC0000090, 0xFFFFFFFF, 0x80040),
                              AbMod(0x20000065, 0xFFFFFFFF, 0x0C0C),
                              AbMod(0x20000040, 0xFFFFFDEF, 0x1009),
                          });
  EXPECT_TRUE(MatchesRows(RegisterAccesses(bus.Trace().All(), kRegistersOnly), rows));

  EXPECT_EQ(core.PostCodes().Codes(), (std::vector<uint8_t>{0x90, 0x9F}));
  EXPECT_EQ(config.GppPort[0].LinkUp, 1);
  EXPECT_EQ(config.GppPort[2].Enable, 0);
  for (const auto& port : config.GppPort) EXPECT_EQ(port.Speed, 2);
  EXPECT_EQ(config.GppGen2Capable, 1);
  EXPECT_TRUE(ports[0]->LinkUp());
  EXPECT_EQ(ports[0]->LinkSpeed(), 2);
}

struct LinkConfigCase {
  uint8_t config;
  uint8_t stored;
  uint32_t present_register;
  uint8_t present_mask;
};

// Every port wanted and none attached: the present register and the Enable bytes follow the
// lane configuration; a configuration of 1 or above 4 is stored back as 0.
TEST_F(GppTraining, LaneConfigurationSetsThePresentPorts) {
  const LinkConfigCase cases[] = {
      {0, 0, 0xE010, 0x1}, {1, 0, 0xE010, 0x1}, {2, 2, 0xC032, 0x3},
      {3, 3, 0x8073, 0x7}, {4, 4, 0x00F4, 0xF}, {7, 0, 0xE010, 0x1},
  };
  Attach({});
  for (const LinkConfigCase& c : cases) {
    SCOPED_TRACE("GppLinkConfig " + std::to_string(c.config));
    config = {};
    config.GppEnable = 1;
    config.GppPortMaskFixed = 1;
    config.GppLinkConfig = c.config;
    for (auto& port : config.GppPort) port.Enable = 1;
    Run();
    EXPECT_EQ(WritesTo(Target(0xC00000C0)), std::vector<uint64_t>{c.present_register});
    EXPECT_EQ(config.GppLinkConfig, c.stored);
    for (uint32_t port = 0; port < 4; ++port) {
      EXPECT_EQ(config.GppPort[port].Enable, (c.present_mask >> port) & 1) << "port " << port;
    }
  }
}

// Both ports reach state 0x10 at their first poll, yet only one port completes per pass: port 1
// is read for the first time a pass (1000 us) after port 0 linked.
TEST_F(GppTraining, OnlyOnePortCompletesPerPass) {
  Attach({Partner(LinkPartnerKind::Gen2, 1), Partner(LinkPartnerKind::Gen2, 1), {}, {}});
  config.GppEnable = 1;
  config.GppLinkConfig = 2;
  config.GppPort[0].Enable = 1;
  config.GppPort[1].Enable = 1;
  Run();
  auto port0 = ReadsOf(Port(0, 0xA5));
  auto port1 = ReadsOf(Port(1, 0xA5));
  ASSERT_EQ(port0.size(), 1u);
  ASSERT_EQ(port1.size(), 1u);
  EXPECT_GE(port1[0]->t_ns - port0[0]->t_ns, 1'000'000u);
  EXPECT_EQ(config.GppPort[0].LinkUp, 1);
  EXPECT_EQ(config.GppPort[1].LinkUp, 1);
}

// A port that shows state 4 or less is polled for 200 passes and given up in the 201st, even
// though it would link at its 300th poll; a port that shows progress in time is kept.
TEST_F(GppTraining, SilentPortIsGivenUpInThe201stPass) {
  LinkPartner late = Partner(LinkPartnerKind::Silent, 300);
  Attach({late, Partner(LinkPartnerKind::Gen2, 250), {}, {}});
  config.GppEnable = 1;
  config.GppLinkConfig = 2;
  config.GppPort[0].Enable = 1;
  config.GppPort[1].Enable = 1;
  Run();
  EXPECT_EQ(ReadsOf(Port(0, 0xA5)).size(), 201u);
  EXPECT_EQ(ReadsOf(Port(1, 0xA5)).size(), 250u);
  EXPECT_EQ(config.GppPort[0].LinkUp, 0);
  EXPECT_EQ(config.GppPort[1].LinkUp, 1);
  EXPECT_FALSE(ports[0]->LinkUp());
  EXPECT_TRUE(test_support::ExpiredWaits(bus.Trace()).empty()) << "a silent port is given up, not waited out";
}

// A port that stays in state 5 has gone beyond the silent states: it is not given up at the
// 201st pass.
TEST_F(GppTraining, APortInState5IsNotSilent) {
  LinkPartner late = Partner(LinkPartnerKind::Silent, 300);
  late.silent_state = 0x05;
  Attach({late, {}, {}, {}});
  config.GppEnable = 1;
  config.GppLinkConfig = 2;
  config.GppPort[0].Enable = 1;
  Run();
  EXPECT_GT(ReadsOf(Port(0, 0xA5)).size(), 201u);
}

// A port that trains past the silent states but never links is polled for the whole pass limit;
// the wait that ran out names the port's training-state register.
TEST_F(GppTraining, APortThatNeverLinksRunsThePassLimitAndSaysSo) {
  Attach({Partner(LinkPartnerKind::NoLink, 1), {}, {}, {}});
  config.GppEnable = 1;
  config.GppLinkConfig = 2;
  config.GppPort[0].Enable = 1;
  bus.Trace().SetEnabled(false);  // the pass limit's accesses need no trace; notes are kept regardless
  Run();
  EXPECT_EQ(config.GppPort[0].LinkUp, 0);
  EXPECT_EQ(test_support::ExpiredWaits(bus.Trace()),
            std::vector<std::string>{"GPP link training at " + sim::FormatAddress(sim::Space::Mem, PortReg(0, 0xA5))});
}

// A failed second-generation attempt (0x29 or 0x2A in any state byte) ends that port's gen2 poll
// at once; the port then gets the first-generation settings and links at gen1.
TEST_F(GppTraining, FailedSecondGenerationFallsBackToFirst) {
  for (uint8_t fail_state : {0x29, 0x2A}) {
    SCOPED_TRACE(fail_state);
    sim::Bus fresh;
    sim::ChipsetCore freshCore{fresh};
    gHostBus = fresh.Host();
    LinkPartner partner = Partner(LinkPartnerKind::FailsGen2, 4);
    partner.fail_state = fail_state;
    auto& port = sim::GppRootPort::Attach(freshCore, 0, partner);
    for (uint8_t other = 1; other < 4; ++other) sim::GppRootPort::Attach(freshCore, other, {});
    ChipsetConfig cfg{};
    cfg.GppEnable = 1;
    cfg.GppGen2Enable = 1;
    cfg.GppPort[0].Enable = 1;
    fresh.Trace().Clear();
    GppPortTraining(&cfg);
    std::vector<uint64_t> states;
    for (const sim::Access& a : fresh.Trace().All()) {
      if (a.op == 'r' && a.target == Port(0, 0xA5)) states.push_back(a.value);
    }
    const uint64_t failed = (uint64_t{0x0B} << 16) | (uint64_t{fail_state} << 8) | 0x0B;
    // Gen2: three progress reads, the failure; gen1 from scratch: three, then the link.
    EXPECT_EQ(states, (std::vector<uint64_t>{0x0B, 0x0B, 0x0B, failed, 0x0B, 0x0B, 0x0B, 0x0B10}));
    EXPECT_EQ(cfg.GppPort[0].LinkUp, 1);
    EXPECT_EQ(cfg.GppPort[0].Speed, 1);
    EXPECT_EQ(port.LinkSpeed(), 1);
    EXPECT_EQ(port.Peek(0x88, 1), 0x01);
  }
}

// GppReservedPort = 2: port 1 is never polled and never given first-generation settings, even
// when its remembered speed asks for them; second-generation settings still reach it; the
// lane power-down counts it as linked.
TEST_F(GppTraining, ReservedPortIsNotTrainedButCountsAsLinked) {
  struct Case {
    uint8_t speed;
    std::vector<uint64_t> link_control2_writes;
  };
  for (const Case& c : {Case{1, {}}, Case{0, {0x02}}}) {
    SCOPED_TRACE("Speed " + std::to_string(c.speed));
    sim::Bus fresh;
    sim::ChipsetCore freshCore{fresh};
    gHostBus = fresh.Host();
    for (uint8_t port = 0; port < 4; ++port) {
      sim::GppRootPort::Attach(freshCore, port, Partner(LinkPartnerKind::Gen2, 1));
    }
    ChipsetConfig cfg{};
    cfg.GppEnable = 1;
    cfg.GppLinkConfig = 2;
    cfg.GppReservedPort = 2;
    cfg.GppLanePowerDown = 1;
    cfg.GppPort[1].Enable = 1;
    cfg.GppPort[1].Speed = c.speed;
    fresh.Trace().Clear();
    GppPortTraining(&cfg);
    std::vector<uint64_t> writes;
    size_t polls = 0;
    bool gen1_core_row = false;
    for (const sim::Access& a : fresh.Trace().All()) {
      if (a.op == 'w' && a.target == PortPci(1, 0x088)) writes.push_back(a.value);
      if (a.target == Port(1, 0xA5)) ++polls;
      if (a.op == 'w' && a.target == Target(0xC0000344) && (a.value & 0x200000) == 0) gen1_core_row = true;
    }
    EXPECT_EQ(writes, c.link_control2_writes);
    EXPECT_EQ(polls, 0u);
    EXPECT_FALSE(gen1_core_row);
    EXPECT_EQ(cfg.GppPort[1].LinkUp, 1);
    EXPECT_EQ(cfg.GppPort[1].Speed, c.speed == 1 ? 1 : 2);
  }
}

// With the mask not fixed and no port left present, the present register is rewritten as 0x100
// alone; with the mask fixed it is written only by the port configuration.
TEST_F(GppTraining, NoPortPresentRewritesThePresentRegisterAs0x100) {
  Attach({});
  config.GppEnable = 1;
  config.GppLinkConfig = 0;
  Run();
  EXPECT_EQ(WritesTo(Target(0xC00000C0)), (std::vector<uint64_t>{0xE010, 0x100}));
  config = {};
  config.GppEnable = 1;
  config.GppPortMaskFixed = 1;
  Run();
  EXPECT_EQ(WritesTo(Target(0xC00000C0)), std::vector<uint64_t>{0xE010});
}

// A display controller behind a linked port sets its bit; a hot-plug port loses its remembered
// link, is retrained and is marked slot-implemented and hot-plug capable.
TEST_F(GppTraining, PostTrainingFindsDisplaysAndMarksHotPlugSlots) {
  LinkPartner display = Partner(LinkPartnerKind::Gen2, 1);
  display.endpoint->class_code = 0x030000;
  Attach({display, {}, {}, {}});
  config.GppEnable = 1;
  config.GppLinkConfig = 2;
  config.GppPort[0].Enable = 1;
  config.GppPort[1].Enable = 1;
  config.GppPort[1].LinkUp = 1;
  config.GppPort[1].HotPlug = 1;
  Run();
  EXPECT_EQ(config.GppDisplayMask, 0x01);
  EXPECT_EQ(config.GppPort[1].LinkUp, 0);
  EXPECT_EQ(ports[1]->Peek(0x5B, 1) & 0x01, 0x01);
  EXPECT_EQ(ports[1]->Peek(0x6C, 1) & 0x40, 0x40);
  EXPECT_EQ(ports[0]->Peek(0x5B, 1) & 0x01, 0x00);
  EXPECT_EQ(ports[0]->Peek(0x18, 4), 0u);  // the probe's bus numbers are taken back
  // The hot-plug port keeps its present bit: a slot without a card is still a port in use.
  EXPECT_EQ(WritesTo(Target(0xC00000C0)).back() & 0x30, 0x30u);
}

struct LanePowerDownCase {
  const char* what;
  uint8_t config;
  bool reversed;
  uint8_t reserved_port;
  uint8_t linked;  // bit i: port i has a link
  uint32_t ports;
  uint32_t lanes_written;
};

// The lane power-down runs even without the training (GppEnable 0), from the ports' LinkUp.
TEST_F(GppTraining, LanePowerDownTable) {
  const LanePowerDownCase cases[] = {
      {"configuration 0, port 0 linked", 0, false, 0, 0x1, 0x0000, 0x0000},
      {"configuration 0, port 0 without link", 0, false, 0, 0x0, 0x1000, 0x0CFF0F0F},
      {"configuration 2 reversed, port 1 without link", 2, true, 0, 0x1, 0x2000, 0x0303},
      {"configuration 3, reserved port 3", 3, false, 3, 0x0, 0x3000, 0x0707},
      {"configuration 4 reversed, ports 1 and 3 without link", 4, true, 0, 0x5, 0xA000, 0x0505},
      {"configuration 4, no link", 4, false, 0, 0x0, 0xF000, 0x0CFF0F0F},
      {"configuration 7 names no lanes", 7, false, 0, 0x0, 0x0000, 0x0000},
  };
  Attach({});
  for (const LanePowerDownCase& c : cases) {
    SCOPED_TRACE(c.what);
    config = {};
    config.GppLinkConfig = c.config;
    config.GppLaneReversal = c.reversed;
    config.GppReservedPort = c.reserved_port;
    config.GppLanePowerDown = 1;
    config.GppCoreLinkPm = 2;  // non-zero but not 1: no core link rows at the start
    config.GppPortLinkPm = 1;
    for (uint32_t port = 0; port < 4; ++port) config.GppPort[port].LinkUp = (c.linked >> port) & 1;
    core.Bridge().Poke({sim::BridgeSpace::Bank::Direct, 0xC00000C0}, 0x0100);
    core.Bridge().Poke({sim::BridgeSpace::Bank::Direct, 0x20000065}, 0);
    // Space 0 register 0x40, which no prelude row sets with this link power management: bits
    // 12, 3 and 0 read clear, the rest set.
    core.Bridge().Poke({sim::BridgeSpace::Bank::WindowA, 0x40}, ~0x1009u);
    Run();
    EXPECT_EQ(WritesTo(Target(0xC00000C0)), std::vector<uint64_t>{c.ports});  // bit 8 cleared
    EXPECT_EQ(WritesTo(Target(0x20000065)), std::vector<uint64_t>{c.lanes_written});
    EXPECT_EQ(core.Bridge().Peek({sim::BridgeSpace::Bank::WindowA, 0x40}), 0xFFFFFDEFu);  // 9 and 4 cleared
  }
}

TEST_F(GppTraining, LanePowerDownInhibitedOrWithoutLinkPmWritesNothing) {
  Attach({});
  config.GppLanePowerDown = 1;
  config.GppLanePowerDownInhibit = 1;
  config.GppCoreLinkPm = 1;
  config.GppPortLinkPm = 1;
  config.GppReservedPort = 1;
  Run();
  EXPECT_TRUE(WritesTo(Target(0x20000065)).empty());
  EXPECT_EQ(config.GppPort[0].LinkUp, 0);  // inhibited before the reserved port is marked
  config.GppLanePowerDownInhibit = 0;
  config.GppPortLinkPm = 0;
  Run();
  EXPECT_TRUE(WritesTo(Target(0x20000065)).empty());
  EXPECT_EQ(config.GppPort[0].LinkUp, 1);
}

// Presets the bridge register of each modify row, the first time it appears, to the complement
// of the row's OR value: every bit the row sets reads 0 before and every other bit 1, so both the
// AND mask and the OR value show in what is written.
void PresetToShow(sim::ChipsetCore& core, const std::vector<AccessRow>& rows) {
  std::set<uint32_t> preset;
  for (const AccessRow& row : rows) {
    if (row.space != AccessRow::Space::kAb || row.op != AccessRow::Op::kModify) continue;
    if (preset.insert(row.reg).second) core.Bridge().PresetNumbered(row.reg, 4, ~row.value);
  }
}

// The speed each port trained at before sleep is restored: first-generation settings for Speed
// 1, second-generation ones for any other speed, nothing for a hot-plug slot.
TEST_F(GppTraining, TheRememberedSpeedsAreRestoredPerPort) {
  Attach({});
  config.GppEnable = 1;
  config.GppLinkConfig = 4;
  const uint8_t speeds[4] = {1, 2, 0, 1};
  for (uint32_t port = 0; port < 4; ++port) config.GppPort[port].Speed = speeds[port];
  config.GppPort[2].HotPlug = 1;
  config.GppPort[2].LinkUp = 1;
  std::vector<AccessRow> rows;
  for (uint32_t port = 0; port < 4; ++port) {
    if (port == 2) continue;  // hot-plug: trains afresh
    if (speeds[port] == 1) {
      rows.insert(rows.end(), {
                                  AbMod(0xC0000340 + 4 * port, 0xFFDFFFFF, 0),
                                  AbMod(PortReg(port, 0xA4), 0xFFFFFFFE, 0x20000000),
                                  AbMod(PortReg(port, 0xA2), 0xFFFFFFFF, 0x2000),
                                  AbMod(PortReg(port, 0xC0), 0xFFFF7FFF, 0),
                                  PciMod(0, 0x15, port, 0x88, 8, 0xF0, 0x01),
                              });
    } else {
      AppendGen2(rows, port);
    }
  }
  PresetToShow(core, rows);
  rows.push_back(AbRd(PortReg(0, 0xA4), 0xFFFFFFFE));  // GppGen2Capable: port 0 at the first generation
  Run();
  EXPECT_TRUE(ContainsRowsInOrder(RegisterAccesses(bus.Trace().All(), kRegistersOnly), rows));
  EXPECT_EQ(config.GppPort[0].Speed, 1);
  EXPECT_EQ(config.GppPort[1].Speed, 2);
  EXPECT_EQ(config.GppPort[2].LinkUp, 0);
  EXPECT_EQ(config.GppPort[3].Speed, 1);
  EXPECT_EQ(config.GppGen2Capable, 0);
  EXPECT_EQ(core.Bridge().Peek({sim::BridgeSpace::Bank::Direct, 0xC000034C}), 0xFFDFFFFFu);
  EXPECT_EQ(core.Bridge().Peek({sim::BridgeSpace::Bank::Direct, PortReg(3, 0xA2)}), 0xFFFFFFFFu);
}

// The core settings with and without GppOption310: the option's rows, the two per-port clears
// for every port that answers, and the row both cases end with.
TEST_F(GppTraining, CoreSettingsFollowGppOption310) {
  for (uint8_t option : {0, 1}) {
    SCOPED_TRACE(int{option});
    sim::Bus fresh;
    sim::ChipsetCore freshCore{fresh};
    gHostBus = fresh.Host();
    for (uint8_t port = 0; port < 3; ++port) sim::GppRootPort::Attach(freshCore, port, {});  // port 3 absent
    ChipsetConfig cfg{};
    cfg.GppEnable = 1;
    cfg.GppOption310 = option;
    std::vector<AccessRow> rows;
    if (option != 0) {
      rows = {AbMod(0xC0000310, 0xFFFFFF6F, 0x1C000002), AbMod(0xC0000314, 0xF8007FFF, 0)};
      for (uint8_t port = 0; port < 4; ++port) {
        rows.push_back(PciRd(0, 0x15, port, 0x00, 32));
        if (port == 3) continue;
        rows.push_back(AbMod(PortReg(port, 0x6A), 0xFFFFFFFD, 0));
        rows.push_back(AbMod(PortReg(port, 0x70), 0xFFFFE000, 0));
      }
      rows.insert(rows.end(), {AbMod(0x20000010, 0xFF9BFFFF, 0), AbMod(0xC00000F0, 0xFFFFFFFF, 0xC000),
                               AbMod(0xC00000F4, 0xFFFFFFFF, 0x8), AbMod(0xC0000310, 0xFFFFFF7F, 0x80),
                               AbMod(0x200000C0, 0xFFFFFDFF, 0x200)});
    } else {
      rows = {AbMod(0xC00000F0, 0xFFFFFFFD, 0)};
    }
    rows.push_back(AbMod(0xC00000B8, 0xE8FFFEFF, 0x15000100));
    PresetToShow(freshCore, rows);
    freshCore.Bridge().PresetNumbered(0xC0000314, 4, 0xFFFFFFFF);
    freshCore.Bridge().PresetNumbered(PortReg(3, 0x70), 4, 0xFFFFFFFF);
    GppPortTraining(&cfg);
    EXPECT_TRUE(ContainsRowsInOrder(RegisterAccesses(fresh.Trace().All(), kRegistersOnly), rows));
    const uint32_t expected314 = option != 0 ? 0xF8007FFF : 0xFFFFFFFF;
    EXPECT_EQ(freshCore.Bridge().Peek({sim::BridgeSpace::Bank::Direct, 0xC0000314}), expected314);
    EXPECT_EQ(freshCore.Bridge().Peek({sim::BridgeSpace::Bank::Direct, PortReg(3, 0x70)}), 0xFFFFFFFFu);
  }
  gHostBus = bus.Host();
}

// The step after S3 on the board's ports, whose settings registers come back at their reset
// values, whose lane configuration is reset to one x4 port and whose partners may wait for the
// slot reset pulse: each partner links again at its speed on every lane the configuration gives
// it, and a partner that needs the pulse links only when GppResetPulseEnable lets the step pulse.
TEST(GppTrainingAfterS3, EveryPartnerIsBackAtItsSpeedAndWidth) {
  for (uint8_t pulse : {1, 0}) {
    SCOPED_TRACE(testing::Message() << "GppResetPulseEnable " << int{pulse});
    sim::Bus bus;
    sim::ChipsetCore core{bus};
    gHostBus = bus.Host();
    sim::GppAttachments attachments{};
    attachments[0].kind = LinkPartnerKind::Gen2;
    attachments[1].kind = LinkPartnerKind::FailsGen2;
    attachments[2].kind = LinkPartnerKind::Gen1;
    attachments[3].kind = LinkPartnerKind::Gen2;
    attachments[3].needs_reset_pulse = true;
    sim::GppPorts ports(core, attachments);
    ports.LoseStateForS3();
    ChipsetConfig cfg{};
    cfg.GppEnable = 1;
    cfg.GppGen2Enable = 1;
    cfg.GppLinkConfig = 4;
    cfg.GppResetPulseEnable = pulse;
    for (auto& port : cfg.GppPort) port.Enable = 1;
    GppPortTraining(&cfg);
    const uint8_t speeds[] = {2, 1, 1, static_cast<uint8_t>(pulse != 0 ? 2 : 0)};
    for (size_t port = 0; port < 4; ++port) {
      SCOPED_TRACE(port);
      EXPECT_EQ(ports.Port(port).LinkSpeed(), speeds[port]);
      EXPECT_EQ(ports.Port(port).LinkWidth(), speeds[port] != 0 ? 1 : 0);
      EXPECT_EQ(cfg.GppPort[port].LinkUp, speeds[port] != 0 ? 1 : 0);
    }
    gHostBus = nullptr;
  }
}

}  // namespace
}  // namespace chipset_test
