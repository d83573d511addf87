// The general-purpose root ports as the board has them: links that train by themselves once a
// training is started, what S3 takes from a port and its endpoint, and the platform's
// enumeration of the endpoints at power-on.
#include <gtest/gtest.h>

#include "sim/bus/bus.h"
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
  EXPECT_EQ(section->json[0]["link"], "gen2");
  EXPECT_EQ(section->json[3]["link"], nullptr);
  EXPECT_EQ(section->json[3]["attached"], "nothing");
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

  port.Write(kLinkControl2, 1, 0x02);
  EXPECT_FALSE(port.LinkUp());
  Wait(bus, 3);  // the partner's course: three steps
  EXPECT_EQ(port.LinkSpeed(), 2);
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
                "general-purpose ports: general-purpose port 00:15.0 link holds no link, before sleep gen2",
                "general-purpose ports: general-purpose port 00:15.1 link holds no link, before sleep gen2",
                "general-purpose ports: general-purpose port 00:15.2 link holds no link, before sleep gen2"}));

  ports.Port(0).Write(kLinkControl2, 1, 0x01);  // trained toward the first generation only
  for (size_t port : {1, 2}) ports.Port(port).Write(kLinkControl2, 1, 0x02);
  Wait(bus, 3);
  EXPECT_EQ(before.NotHeldAgain(), std::vector<std::string>{"general-purpose ports: general-purpose port 00:15.0 "
                                                            "link holds gen1, before sleep gen2"});
}

}  // namespace
