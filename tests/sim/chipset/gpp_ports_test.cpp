// The general-purpose root ports as the board has them: links that train by themselves once a
// training is started, what S3 takes from a port and its endpoint, and the platform's
// enumeration of the endpoints at power-on.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "sim/bus/bus.h"
#include "sim/bus/target_name.h"
#include "sim/chipset/chipset_core.h"
#include "sim/chipset/gpp_ports.h"
#include "tests/support/held_before_sleep.h"

namespace {

constexpr uint16_t kBusNumbers = 0x18;
constexpr uint16_t kLinkControl2 = 0x88;

uint64_t ConfigAddress(sim::PciLocation at, uint16_t reg) {
  return sim::Bus::kEnhancedConfigBase + (uint64_t{at.bus} << 20) + (uint64_t{at.device} << 15) +
         (uint64_t{at.function} << 12) + reg;
}

// Lets simulated time pass without touching the ports.
void Wait(sim::Bus& bus, uint64_t milliseconds) {
  bus.Advance(milliseconds * 1'000'000);
}

constexpr uint32_t PortRegister(uint8_t port, uint32_t reg) {
  return sim::GppRootPort::PortRegister(port, reg);
}

void AbModify(sim::BridgeSpace& bridge, uint32_t reg, uint32_t andMask, uint32_t orValue) {
  const sim::BridgeSpace::Register r{sim::BridgeSpace::Bank::Direct, reg};
  bridge.Poke(r, (bridge.Peek(r) & andMask) | orValue);
}

void AbWrite(sim::BridgeSpace& bridge, uint32_t reg, uint32_t value) {
  bridge.Poke({sim::BridgeSpace::Bank::Direct, reg}, value);
}

// The speed settings of a port in their order, the last one (Link Control 2) starting the
// training; `skipped` names a step left out (0-based; -1: none).
void SecondGeneration(sim::BridgeSpace& bridge, sim::GppRootPort& port, int skipped = -1) {
  const uint8_t i = port.Port();
  const std::function<void()> steps[] = {
      [&] { AbModify(bridge, PortRegister(i, 0xA4), 0xFFFFFFFF, 0x20000001); },
      [&] { AbModify(bridge, 0xC0000340 + 4u * i, 0xFFFFFFFF, 0x200000); },
      [&] { AbModify(bridge, PortRegister(i, 0xA2), 0xFFFFDFFF, 0); },
      [&] { AbModify(bridge, PortRegister(i, 0xC0), 0xFFFF7FFF, 0); },
      [&] { port.Write(kLinkControl2, 1, (port.Read(kLinkControl2, 1) & 0xF0) | 0x02); },
  };
  for (int step = 0; step < 5; ++step) {
    if (step != skipped) steps[step]();
  }
}

void FirstGeneration(sim::BridgeSpace& bridge, sim::GppRootPort& port, int skipped = -1) {
  const uint8_t i = port.Port();
  const std::function<void()> steps[] = {
      [&] { AbModify(bridge, 0xC0000340 + 4u * i, 0xFFDFFFFF, 0); },
      [&] { AbModify(bridge, PortRegister(i, 0xA4), 0xFFFFFFFE, 0x20000000); },
      [&] { AbModify(bridge, PortRegister(i, 0xA2), 0xFFFFFFFF, 0x2000); },
      [&] { AbModify(bridge, PortRegister(i, 0xC0), 0xFFFF7FFF, 0); },
      [&] { port.Write(kLinkControl2, 1, (port.Read(kLinkControl2, 1) & 0xF0) | 0x01); },
  };
  for (int step = 0; step < 5; ++step) {
    if (step != skipped) steps[step]();
  }
}

TEST(GppPorts, DefaultAttachmentsEnumerateTheEndpointsAndLeaveTheBoardsDeviceToIt) {
  sim::Bus bus;
  sim::ChipsetCore core{bus};
  sim::GppPorts ports(core, sim::DefaultGppAttachments());
  for (uint8_t port : {0, 1}) {
    SCOPED_TRACE(port);
    const uint8_t secondary = sim::GppPorts::kFirstEndpointBus + port;
    EXPECT_EQ(bus.MemRead(ConfigAddress({0, 0x15, port}, kBusNumbers), 4),
              uint32_t{secondary} << 16 | uint32_t{secondary} << 8);
    EXPECT_EQ(bus.MemRead(ConfigAddress({secondary, 0, 0}, 0x08), 4) >> 8, 0x020000u);
    EXPECT_EQ(ports.Port(port).LinkSpeed(), 2);
  }
  // Port 2 links to a device the board places itself; port 3 has nothing.
  EXPECT_EQ(ports.Port(2).Endpoint(), nullptr);
  EXPECT_EQ(ports.Port(2).LinkSpeed(), 2);
  EXPECT_EQ(bus.MemRead(ConfigAddress({0, 0x15, 2}, kBusNumbers), 4), 0u);
  EXPECT_FALSE(ports.Port(3).LinkUp());
  EXPECT_EQ(bus.MemRead(ConfigAddress({0, 0x15, 0}, 0x0E), 1), 0x81u);  // multi-function

  const std::optional<sim::ReportSection> section = ports.Section();
  ASSERT_TRUE(section.has_value());
  EXPECT_EQ(section->json()[0]["link"], "gen2");
  EXPECT_EQ(section->json()[3]["link"], nullptr);
  EXPECT_EQ(section->json()[3]["attached"], "nothing");
}

// S3 takes the link, the bus numbers and what firmware programmed into the endpoint; the port
// stays without a link however long it waits, until a Link Control 2 write starts a training,
// which then completes by itself in simulated time, the state register unread.
TEST(GppPorts, S3TakesTheLinkUntilFirmwareStartsATrainingThatCompletesWithTime) {
  sim::Bus bus;
  sim::ChipsetCore core{bus};
  sim::GppPorts ports(core, sim::DefaultGppAttachments());
  sim::GppRootPort& port = ports.Port(0);
  sim::PcieEndpointFunction& function = *port.Endpoint()->functions[0];
  function.Write(sim::PcieEndpointFunction::kLinkControl, 1, 0x03);

  ports.LoseStateForS3();
  EXPECT_FALSE(port.LinkUp());
  EXPECT_EQ(port.Peek(kBusNumbers, 4), 0u);
  EXPECT_EQ(function.AspmControl(), 0);
  EXPECT_EQ(bus.MemRead(ConfigAddress({3, 0, 0}, 0), 4), 0xFFFFFFFFu);
  Wait(bus, 50);
  EXPECT_FALSE(port.LinkUp());

  port.Write(kLinkControl2, 1, 0x02);  // the training is held at reset: nothing happens
  Wait(bus, 50);
  EXPECT_FALSE(port.LinkUp());
  AbWrite(core.Bridge(), sim::GppRootPort::kLaneConfiguration, 0x00F4);
  SecondGeneration(core.Bridge(), port);
  EXPECT_FALSE(port.LinkUp());
  Wait(bus, 3);  // the partner's course: three steps
  EXPECT_EQ(port.LinkSpeed(), 2);
  EXPECT_EQ(port.LinkWidth(), 1);
  port.Write(kBusNumbers, 4, 0x00030300);
  EXPECT_EQ(bus.MemRead(ConfigAddress({3, 0, 0}, 0x08), 4) >> 8, 0x020000u);
}

// After a resume every port that had a link before sleep must have it again, at its speed; a
// port without a link before sleep is not looked at.
TEST(GppPorts, EachLinkMustBeBackAtItsSpeedAfterTheResume) {
  sim::Bus bus;
  sim::ChipsetCore core{bus};
  sim::GppPorts ports(core, sim::DefaultGppAttachments());
  const test_support::HeldBeforeSleep before(ports);
  ports.LoseStateForS3();
  EXPECT_EQ(before.NotHeldAgain(),
            (std::vector<std::string>{
                "general-purpose ports: general-purpose port 00:15.0 link holds no link, before sleep gen2 x1",
                "general-purpose ports: general-purpose port 00:15.1 link holds no link, before sleep gen2 x1",
                "general-purpose ports: general-purpose port 00:15.2 link holds no link, before sleep gen2 x1"}));

  AbWrite(core.Bridge(), sim::GppRootPort::kLaneConfiguration, 0x00F4);
  FirstGeneration(core.Bridge(), ports.Port(0));  // trained toward the first generation only
  for (size_t port : {1, 2}) SecondGeneration(core.Bridge(), ports.Port(port));
  Wait(bus, 3);
  EXPECT_EQ(before.NotHeldAgain(), std::vector<std::string>{"general-purpose ports: general-purpose port 00:15.0 "
                                                            "link holds gen1 x1, before sleep gen2 x1"});
}

// After S3, the link a training reaches follows every speed setting, the lane configuration and
// the reset line, not only the Link Control 2 write that starts it: a setting left out gives
// another link or none.
struct TrainingCase {
  const char* name;
  sim::LinkPartnerKind partner;
  std::function<void(sim::BridgeSpace&, sim::GppRootPort&)> settings;
  uint8_t speed;  // 0: no link
  uint8_t width = 1;
  uint32_t lanes = 0x00F4;  // the lane configuration written first
};

void PrintTo(const TrainingCase& c, std::ostream* os) {
  *os << c.name;
}

class GppTrainingOutcome : public ::testing::TestWithParam<TrainingCase> {};

TEST_P(GppTrainingOutcome, FollowsTheSettingsInPlaceWhenTheTrainingStarts) {
  const TrainingCase& c = GetParam();
  sim::Bus bus;
  sim::ChipsetCore core{bus};
  sim::GppAttachments attachments{};
  attachments[0].kind = c.partner;
  sim::GppPorts ports(core, attachments);
  ports.LoseStateForS3();
  AbWrite(core.Bridge(), sim::GppRootPort::kLaneConfiguration, c.lanes);
  c.settings(core.Bridge(), ports.Port(0));
  Wait(bus, 10);
  EXPECT_EQ(ports.Port(0).LinkSpeed(), c.speed);
  EXPECT_EQ(ports.Port(0).LinkWidth(), c.speed == 0 ? 0 : c.width);
}

using Bridge = sim::BridgeSpace;
using Port = sim::GppRootPort;
using Kind = sim::LinkPartnerKind;

// A second-generation attempt first, then the first-generation settings, as a failed attempt is
// followed; `skipped` is left out of the latter.
std::function<void(Bridge&, Port&)> FallBack(int skipped) {
  return [skipped](Bridge& b, Port& p) {
    SecondGeneration(b, p);
    FirstGeneration(b, p, skipped);
  };
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GppTrainingOutcome,
    ::testing::Values(
        TrainingCase{"Gen2SettingsGen2Partner", Kind::Gen2, [](Bridge& b, Port& p) { SecondGeneration(b, p); }, 2},
        TrainingCase{"Gen1SettingsGen2Partner", Kind::Gen2, FallBack(-1), 1},
        TrainingCase{"Gen1SettingsFailsGen2Partner", Kind::FailsGen2, FallBack(-1), 1},
        TrainingCase{"Gen2SettingsFailsGen2Partner", Kind::FailsGen2,
                     [](Bridge& b, Port& p) { SecondGeneration(b, p); }, 0},
        TrainingCase{"Gen1SettingsGen1Partner", Kind::Gen1, FallBack(-1), 1},
        TrainingCase{"Gen2SettingsGen1Partner", Kind::Gen1, [](Bridge& b, Port& p) { SecondGeneration(b, p); }, 1},
        // Still offering 5.0 GT/s while targeting 2.5: the partner's change is refused for ever.
        TrainingCase{"Gen1WithoutTheRatesStep", Kind::Gen2, FallBack(1), 0},
        // -6 dB at 2.5 GT/s.
        TrainingCase{"Gen1WithoutTheDeEmphasisStep", Kind::Gen1, FallBack(2), 0},
        // After first-generation settings, the lanes are not let run 5.0 GT/s again.
        TrainingCase{"Gen2WithoutTheLaneRateStep", Kind::Gen2,
                     [](Bridge& b, Port& p) {
                       FirstGeneration(b, p);
                       SecondGeneration(b, p, 1);
                     },
                     0},
        TrainingCase{"Gen2AfterGen1", Kind::Gen2,
                     [](Bridge& b, Port& p) {
                       FirstGeneration(b, p);
                       SecondGeneration(b, p);
                     },
                     2},
        // The hold bit of the reset value is never released.
        TrainingCase{"Gen2WithoutTheHoldStep", Kind::Gen2, [](Bridge& b, Port& p) { SecondGeneration(b, p, 3); }, 0},
        TrainingCase{"TwoLanesInConfiguration2", Kind::Gen2, [](Bridge& b, Port& p) { SecondGeneration(b, p); }, 2, 2,
                     0xC032},
        // The lane configuration's reset value: port 0 has all four lanes.
        TrainingCase{"LaneConfigurationLeftAtReset", Kind::Gen2, [](Bridge& b, Port& p) { SecondGeneration(b, p); }, 2,
                     4, 0xE010},
        TrainingCase{"NoLanesInConfiguration1", Kind::Gen2, [](Bridge& b, Port& p) { SecondGeneration(b, p); }, 0, 0,
                     0x0001}),
    [](const auto& info) { return std::string(info.param.name); });

// Configuration 2 gives port 1 lanes 2-3 and port 2 none.
TEST(GppPorts, LaneConfigurationDecidesWhichPortsGetLanes) {
  sim::Bus bus;
  sim::ChipsetCore core{bus};
  sim::GppPorts ports(core, sim::DefaultGppAttachments());
  ports.LoseStateForS3();
  AbWrite(core.Bridge(), sim::GppRootPort::kLaneConfiguration, 0xC032);
  for (size_t port : {1, 2}) SecondGeneration(core.Bridge(), ports.Port(port));
  Wait(bus, 10);
  EXPECT_EQ(ports.Port(1).LinkSpeed(), 2);
  EXPECT_EQ(ports.Port(1).LinkWidth(), 2);
  EXPECT_FALSE(ports.Port(2).LinkUp());
}

// Powering down a lane of a linked port (AB 0x20000065, lane i in bit i and bit 8 + i) takes its
// link; lane reversal (AB 0xC000031C bit 0) maps port 0 of configuration 4 onto lane 3.
TEST(GppPorts, PoweringDownALinkedPortsLaneTakesItsLink) {
  struct Case {
    uint32_t reversal;
    uint32_t powerDown;
    bool linkStays;
  };
  for (const Case& c : {Case{0, 0x0202, true}, Case{0, 0x0100, false}, Case{1, 0x0101, true}, Case{1, 0x0008, false}}) {
    SCOPED_TRACE(testing::Message() << "reversal " << c.reversal << " power-down " << std::hex << c.powerDown);
    sim::Bus bus;
    sim::ChipsetCore core{bus};
    sim::GppPorts ports(core, sim::DefaultGppAttachments());
    AbWrite(core.Bridge(), sim::GppRootPort::kLaneReversal, c.reversal);
    ASSERT_TRUE(ports.Port(0).LinkUp());
    AbWrite(core.Bridge(), sim::GppRootPort::kLanePowerDown, c.powerDown);
    EXPECT_EQ(ports.Port(0).LinkUp(), c.linkStays);
  }
}

// The slots' reset line: the pin drives it when 0xFED80D64 bits 1:0 are 2; it is asserted while
// 0xFED80164 bit 5 is clear or 0xFED803BF bit 4 set. A partner that needs a pulse after power-up
// trains only after an assertion of at least 100 us and a release; an asserted line holds every
// partner in reset.
TEST(GppPorts, TheResetLineHoldsThePartnerAndAPulseReleasesOneThatNeedsIt) {
  struct Case {
    const char* name;
    bool needsPulse;
    uint64_t assertedUs;  // 0: no pulse
    bool released;
    bool links;
  };
  const Case cases[] = {
      {"no pulse, partner needs one", true, 0, true, false},  {"500 us pulse", true, 500, true, true},
      {"50 us pulse, too short", true, 50, true, false},      {"line left asserted", false, 500, false, false},
      {"no pulse, partner needs none", false, 0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Bus bus;
    sim::ChipsetCore core{bus};
    sim::GppAttachments attachments{};
    attachments[0].kind = Kind::Gen2;
    attachments[0].needs_reset_pulse = c.needsPulse;
    sim::GppPorts ports(core, attachments);
    ports.LoseStateForS3();
    auto modify = [&](uint32_t offset, uint8_t andMask, uint8_t orValue) {
      const uint64_t at = sim::ChipsetMmio::kBase + offset;
      bus.MemWrite(at, 1, (bus.MemRead(at, 1) & andMask) | orValue);
    };
    if (c.assertedUs != 0) {
      modify(0xD64, 0xFC, 0x02);
      modify(0x164, 0xDF, 0x00);
      modify(0x3BF, 0xFF, 0x10);
      EXPECT_TRUE(ports.ResetLine().Asserted());
      bus.Advance(c.assertedUs * 1000);
      if (c.released) {
        modify(0xD64, 0xFC, 0x02);
        modify(0x3BF, 0xEF, 0x00);
        modify(0x164, 0xFF, 0x20);
      }
    }
    AbWrite(core.Bridge(), sim::GppRootPort::kLaneConfiguration, 0x00F4);
    SecondGeneration(core.Bridge(), ports.Port(0));
    Wait(bus, 10);
    EXPECT_EQ(ports.Port(0).LinkUp(), c.links);
  }

  // A board file's presets reach the pin's bytes.
  sim::Bus bus;
  sim::ChipsetCore core{bus};
  sim::GppPorts ports(core, sim::DefaultGppAttachments());
  bus.PresetRegister(*sim::ParseTargetName("mem:FED80D64"), 1, 0x02);
  EXPECT_FALSE(ports.ResetLine().Asserted());
  bus.PresetRegister(*sim::ParseTargetName("mem:FED80164"), 1, 0x00);
  EXPECT_TRUE(ports.ResetLine().Asserted());
}

}  // namespace
