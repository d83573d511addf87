// Port power management against the root-port and endpoint models: the ASPM bits that reach the
// endpoint's functions and the port, the capability walk's ends, the functions visited and the
// rows of the step.
#include <gtest/gtest.h>

#include <array>

#include "chipset_smm/gpp_power_management.h"
#include "foundation/host_bus.h"
#include "sim/bus/bus.h"
#include "sim/chipset/chipset_core.h"
#include "sim/chipset/gpp_root_port.h"
#include "tests/support/access_rows.h"

namespace chipset_test {
namespace {

using namespace test_support;

constexpr uint8_t kSecondaryBus = 3;
constexpr uint32_t kPortCount = 4;

// Port 0 of `bus` linked to an endpoint with these options at bus kSecondaryBus; the other ports
// empty.
sim::GppRootPort& LinkPort0(sim::ChipsetCore& core, const sim::PcieEndpointOptions& endpoint) {
  sim::LinkPartner partner;
  partner.kind = sim::LinkPartnerKind::Gen2;
  partner.endpoint = endpoint;
  sim::GppRootPort& port = sim::GppRootPort::Attach(core, 0, partner);
  for (uint8_t other = 1; other < kPortCount; ++other) sim::GppRootPort::Attach(core, other, {});
  port.Write(0x18, 4, uint32_t{kSecondaryBus} << 16 | uint32_t{kSecondaryBus} << 8);
  return port;
}

class GppPowerManagement : public ::testing::Test {
 protected:
  void SetUp() override { gHostBus = bus.Host(); }
  void TearDown() override { gHostBus = nullptr; }

  uint8_t PortAspm(const sim::GppRootPort& port) const {
    return static_cast<uint8_t>(port.Peek(sim::GppRootPort::kLinkControl, 1) & 3);
  }
  void Run() {
    bus.Trace().Clear();
    GppPortPowerManagement(&config);
  }

  sim::Bus bus;
  sim::ChipsetCore core{bus};
  ChipsetConfig config{};
};

struct AspmCase {
  const char* what;
  uint8_t wanted;
  std::vector<uint8_t> function_aspm;
  sim::CapabilityList list;
  std::vector<uint8_t> endpoint_control;  // ASPM control of each function afterwards
  uint8_t port_control;
};

TEST_F(GppPowerManagement, AspmReachesWhatEveryFunctionSupports) {
  using sim::CapabilityList;
  const AspmCase cases[] = {
      {"L0s and L1 everywhere", 3, {3}, CapabilityList::Normal, {3}, 3},
      {"GppAspm 3, endpoint L0s only", 3, {1}, CapabilityList::Normal, {1}, 1},
      {"L1-only endpoint neither limits nor receives", 3, {2}, CapabilityList::Normal, {0}, 3},
      {"GppAspm 2 with full support", 2, {3}, CapabilityList::Normal, {2}, 2},
      {"functions limit each other", 3, {3, 1}, CapabilityList::Normal, {1, 1}, 1},
      {"an L1-only function does not limit the others", 3, {2, 3}, CapabilityList::Normal, {0, 3}, 3},
      {"next pointer 0xFF: no capability", 3, {1}, CapabilityList::NextPointerFF, {0}, 3},
      {"looping list: no capability", 3, {1}, CapabilityList::Looping, {0}, 3},
  };
  for (const AspmCase& c : cases) {
    SCOPED_TRACE(c.what);
    sim::Bus fresh;
    sim::ChipsetCore freshCore{fresh};
    gHostBus = fresh.Host();
    sim::PcieEndpointOptions endpoint;
    endpoint.function_aspm = c.function_aspm;
    endpoint.capability_list = c.list;
    sim::GppRootPort& port = LinkPort0(freshCore, endpoint);
    ChipsetConfig cfg{};
    cfg.GppAspm = c.wanted;
    GppPortPowerManagement(&cfg);
    for (size_t function = 0; function < c.function_aspm.size(); ++function) {
      EXPECT_EQ(port.Endpoint()->functions[function]->AspmControl(), c.endpoint_control[function])
          << "function " << function;
    }
    EXPECT_EQ(PortAspm(port), c.port_control);
  }
}

// The capability pointer register of each function as it is read: a multi-function device from
// function 7 down to 0, once to limit and once to apply; a single-function device only as
// function 0.
TEST_F(GppPowerManagement, FunctionsAreVisitedFromTheLastDown) {
  struct Case {
    std::vector<uint8_t> function_aspm;
    std::vector<char> order;
  };
  for (const Case& c :
       {Case{{3}, {'0', '0'}},
        Case{{3, 3}, {'7', '6', '5', '4', '3', '2', '1', '0', '7', '6', '5', '4', '3', '2', '1', '0'}}}) {
    sim::Bus fresh;
    sim::ChipsetCore freshCore{fresh};
    gHostBus = fresh.Host();
    sim::LinkPartner partner;
    partner.kind = sim::LinkPartnerKind::Gen2;
    partner.endpoint->function_aspm = c.function_aspm;
    sim::GppRootPort& port = sim::GppRootPort::Attach(freshCore, 0, partner);
    for (uint8_t other = 1; other < kPortCount; ++other) sim::GppRootPort::Attach(freshCore, other, {});
    port.Write(0x18, 4, uint32_t{kSecondaryBus} << 16 | uint32_t{kSecondaryBus} << 8);
    fresh.Trace().Clear();
    ChipsetConfig cfg{};
    cfg.GppAspm = 3;
    GppPortPowerManagement(&cfg);
    std::vector<char> order;
    for (const sim::Access& a : fresh.Trace().All()) {
      if (a.op == 'r' && a.target.rfind("pci:03:00.", 0) == 0 && a.target.substr(12) == "034") {
        order.push_back(a.target[10]);
      }
    }
    EXPECT_EQ(order, c.order);
  }
}

// Ports without a device behind them (secondary bus 0xFF, or 0: never given one) get the
// interrupt pin and port register 0x02, no ASPM; bus 0 device 0 is the host bridge, not a device
// behind a port, and is not looked at. Every row of the step.
TEST_F(GppPowerManagement, StepRowsWithoutDevices) {
  bus.AddPciFunction({0, 0, 0}).Poke(0x00, 4, 0x56781234);
  std::array<sim::GppRootPort*, kPortCount> ports{};
  for (uint8_t port = 0; port < kPortCount; ++port) ports[port] = &sim::GppRootPort::Attach(core, port, {});
  ports[1]->Poke(0x19, 1, 0xFF);
  core.Bridge().Poke({sim::BridgeSpace::Bank::Direct, 0xC00000C0}, 0x0010);
  config.GppPort[2].HotPlug = 1;
  config.GppPortLinkPm = 1;
  config.GppOption310 = 1;
  config.GppAspm = 3;
  Run();
  std::vector<AccessRow> rows = {
      AbMod(0xC0000330, 0xFBFFFBFF, 0),
      AbRd(0xC00000C0, 0x0010),
  };
  for (uint8_t port = 0; port < kPortCount; ++port) {
    if (port == 2) rows.push_back(PciMod(0, 0x15, 2, 0x04, 8, 0xFE, 0));
    rows.push_back(PciWr(0, 0x15, port, 0x3D, 8, 0x01));
    rows.push_back(PciRd(0, 0x15, port, 0x19, 8, port == 1 ? 0xFF : 0x00));
    rows.push_back(AbMod(0x60000002u + (uint32_t{port} << 24), 0xFFFF7FFF, 0x8000));
  }
  rows.insert(rows.end(), {
                              AbMod(0x20000002, 0xFFFFFFFE, 0x1),
                              AbRd(0xC00000C0, 0x0010),
                              AbMod(0x20000010, 0xFFFFFFFF, 1),
                              AbMod(0x20000040, 0xFFFFFDEF, 0x1009),
                              AbMod(0x20000002, 0xFFFFFEFF, 0x100),
                              AbMod(0x20000002, 0xFFFFFFF7, 0x8),
                              AbMod(0xC0000310, 0xFFFFFFFF, 0x80),
                              AbMod(0x200000C0, 0xFFFFFFFF, 0x200),
                          });
  EXPECT_TRUE(MatchesRows(RegisterAccesses(bus.Trace().All()), rows));
  for (const sim::GppRootPort* port : ports) EXPECT_EQ(PortAspm(*port), 0);
}

TEST_F(GppPowerManagement, NoPortInUseStopsAfterTheFirstRegister) {
  LinkPort0(core, {});
  core.Bridge().Poke({sim::BridgeSpace::Bank::Direct, 0xC00000C0}, 0x0100);
  Run();
  EXPECT_TRUE(
      MatchesRows(RegisterAccesses(bus.Trace().All()), {AbMod(0xC0000330, 0xFBFFFBFF, 0), AbRd(0xC00000C0, 0x0100)}));
}

}  // namespace
}  // namespace chipset_test
