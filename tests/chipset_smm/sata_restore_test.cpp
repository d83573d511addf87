// The three SATA steps against the controller's configuration spaces and a plain register block
// at ABAR: their rows, the identity per mode, the ABAR defaults, the implemented-ports update,
// the speed limits, and the SMRAM and time bounds on what ABAR and the controller can do.
#include <gtest/gtest.h>

#include "chipset_fixture.h"
#include "chipset_smm/sata_controller.h"
#include "sim/chipset/chipset_core.h"
#include "sim/chipset/ide_controller.h"
#include "sim/chipset/sata_controller.h"

namespace chipset_test {
namespace {

constexpr uint32_t kAbar = 0xFEB00000;
const sim::PciLocation kSata{0, 0x11, 0};
const AccessFilter kRegistersOnly{.ignore = {"io:0080", "io:0808", "mem:FED80364"}};

// The SATA controller and IDE controller models, no disks; the ABAR block's vendor registers
// and PxSCTL start at 0.
class SataRestore : public ChipsetFixture {
 protected:
  explicit SataRestore(bool transmit_stuck = false) {
    sim::SataOptions options;
    options.abar = kAbar;
    options.implementedPorts = 4;
    options.transmitStuck = transmit_stuck;
    controller = &sim::InstallSataController(bus, options);
    sata = controller;
    ide = &sim::InstallIdeController(bus);
    config.SataEnable = 1;
  }

  std::vector<sim::Access> Rows() const { return RegisterAccesses(bus.Trace().All(), kRegistersOnly); }
  uint32_t Mem(uint32_t address, uint8_t bytes) { return static_cast<uint32_t>(bus.MemRead(address, bytes)); }
  size_t AccessesWithin(uint64_t base, uint64_t size) const {
    size_t count = 0;
    for (const sim::Access& a : bus.Trace().All()) {
      if (a.space == sim::Space::Mem && a.addr >= base && a.addr < base + size) ++count;
    }
    return count;
  }

  sim::SataController* controller = nullptr;
  sim::ConfigSpace* sata = nullptr;
  sim::ConfigSpace* ide = nullptr;
};

class SataStuckTransmitter : public SataRestore {
 protected:
  SataStuckTransmitter() : SataRestore(true) {}
};

// Native IDE on a revision 0x11 chip, ports 2 and 5 disabled, combined IDE with its own SSID:
// every register access of the identity and PHY step, in order.
TEST_F(SataRestore, IdentityAndPhyRowByRow) {
  config.SataMode = 0;
  config.IdeCombined = 1;
  config.SataRegOptB = 1;
  config.IdeRegOptA = 1;
  config.IdeSsid = 0x11112222;
  config.SataSsidIde = 0x33334444;
  config.SataDisablePort[2] = 1;
  config.SataDisablePort[5] = 1;
  core.Route().PokeLittleEndian(0x08, 1, 0xA3);
  SataIdentityAndPhy(&config);

  std::vector<AccessRow> rows = {
      PciMod(0, 0x11, 0, 0x40, 8, 0xFF, 0x11),
      PciMod(0, 0x14, 1, 0x40, 8, 0xFF, 0x01),
      PciMod(0, 0x11, 0, 0x4B, 8, 0xFF, 0x80),
      PciMod(0, 0x11, 0, 0x42, 8, 0x00, 0x24),
      PciMod(0, 0x14, 1, 0x34, 8, 0x00, 0x00),
      PciMod(0, 0x14, 1, 0x06, 8, 0xEF, 0x00),
      PciRd(0, 0x11, 0, 0x4B, 8, 0x80),
      PciWr(0, 0x11, 0, 0x4B, 8, 0xA0),  // bit 5 from SataRegOptB
      PciRd(0, 0x14, 1, 0x4B, 8, 0x00),
      PciWr(0, 0x14, 1, 0x4B, 8, 0x10),  // bit 4 from IdeRegOptA
      PciMod(0, 0x14, 1, 0x08, 32, 0, 0x01018F40),
      PciMod(0, 0x11, 0, 0x08, 32, 0, 0x01018F40),
      PciMod(0, 0x14, 1, 0x2C, 32, 0, 0x11112222),
      PciMod(0, 0x11, 0, 0x02, 16, 0, 0x7800),
      PciMod(0, 0x11, 0, 0x2C, 32, 0, 0x33334444),
      RouteRd(0x08),
      RouteWr(0x08, 0xF3),  // low nibble kept, 0xF0 for the combined IDE
  };
  // clang-format off
  const std::pair<uint16_t, uint32_t> phy[] = {
      {0x0030, 0x0057A607}, {0x0031, 0x0057A607}, {0x0032, 0x0057A407}, {0x0033, 0x0057A407},
      {0x0034, 0x0057A607}, {0x0035, 0x0057A607}, {0x0036, 0x0057A403}, {0x0037, 0x0057A403},
      {0x0120, 0x00071302}, {0x0110, 0x00174101},
  };
  // clang-format on
  for (const auto& [selector, value] : phy) {
    rows.push_back(PciMod(0, 0x11, 0, 0x80, 16, 0, selector));
    rows.push_back(PciMod(0, 0x11, 0, 0x98, 32, 0, value));
  }
  rows.insert(rows.end(), {
                              PciMod(0, 0x11, 0, 0x80, 16, 0, 0x0110),
                              PciMod(0, 0x11, 0, 0x9C, 32, 0xFFFFFF8F, 0x20),
                              PciMod(0, 0x11, 0, 0x80, 16, 0, 0x0010),
                              PciMod(0, 0x14, 1, 0x40, 8, 0xFE, 0),
                              PciMod(0, 0x11, 0, 0x40, 8, 0xFE, 0),
                              PciRd(0, 0x14, 0, 0x08, 8, 0x11),  // chip revision: below 0x12
                              PciMod(0, 0x11, 0, 0x4C, 32, 0xFFCBFFFF, 0x340000),
                          });
  EXPECT_TRUE(MatchesRows(Rows(), rows));
  EXPECT_EQ(config.SataDisableMask, 0x24);
}

TEST_F(SataRestore, RevisionTwelveAddsTheOptionRegisters) {
  bus.PciFunction({0, 0x14, 0})->Poke(0x08, 1, 0x12);
  SataIdentityAndPhy(&config);
  EXPECT_TRUE(ContainsRowsInOrder(Rows(), {
                                              PciMod(0, 0x11, 0, 0x40, 8, 0xFE, 0),
                                              PciMod(0, 0x11, 0, 0x4C, 32, 0x03FFFFFF, 0xFC000000),
                                              PciMod(0, 0x11, 0, 0x48, 32, 0xFFFFF7FF, 0x800),
                                              PciMod(0, 0x11, 0, 0x84, 32, 0x7FFFFFFF, 0),
                                              PciMod(0, 0x11, 0, 0x4C, 32, 0xFFCBFFFF, 0x340000),
                                          }));
}

struct IdentityCase {
  const char* what;
  uint8_t mode;
  uint8_t strap10;
  uint8_t raid_alt_id;
  uint32_t class_code;  // register 0x08 after the first phase
  uint16_t device_id;   // register 0x02 after the first phase
  uint32_t ssid;
  uint32_t final_class_code;  // after the port finalisation
  uint16_t final_device_id;
};

// The identity of each mode in the first phase and after the port finalisation. A mode above 6
// leaves the identity registers as they were.
TEST_F(SataRestore, IdentityPerMode) {
  constexpr uint32_t kIdeSsid = 0x1D, kRaidSsid = 0x2D, kRaid5Ssid = 0x5D, kAhciSsid = 0xAD;
  constexpr uint32_t kUntouched = 0x12345678;
  const IdentityCase cases[] = {
      {"native IDE", 0, 0, 0, 0x01018F40, 0x7800, kIdeSsid, 0x01018F40, 0x7800},
      {"RAID, strap clear", 1, 0x00, 0, 0x01040040, 0x7803, kRaid5Ssid, 0x01040040, 0x7803},
      {"RAID, strap bit 5", 1, 0x20, 0, 0x01040040, 0x7802, kRaidSsid, 0x01040040, 0x7802},
      {"RAID, alternative ID", 1, 0x00, 1, 0x01040040, 0x7802, kRaidSsid, 0x01040040, 0x7802},
      {"AHCI", 2, 0, 0, 0x01060140, 0x7801, kAhciSsid, 0x01060140, 0x7801},
      {"legacy IDE", 3, 0, 0, 0x01018A40, 0x7800, kIdeSsid, 0x01018A40, 0x7800},
      {"IDE, then AHCI", 4, 0, 0, 0x01018F40, 0x7800, kAhciSsid, 0x01060100, 0x7801},
      {"AHCI as 0x7804", 5, 0, 0, 0x01060140, 0x7801, kAhciSsid, 0x01060140, 0x7804},
      {"IDE, then AHCI as 0x7804", 6, 0, 0, 0x01018F40, 0x7800, kAhciSsid, 0x01060100, 0x7804},
      {"mode 7", 7, 0, 0, kUntouched, 0x1234, kUntouched, kUntouched, 0x1234},
  };
  for (const IdentityCase& c : cases) {
    SCOPED_TRACE(c.what);
    sata->Poke(0x00, 4, kUntouched);  // vendor and device ID
    sata->Poke(0x08, 4, kUntouched);
    sata->Poke(0x2C, 4, kUntouched);
    core.Chipset().Straps()[0x10] = c.strap10;
    config.SataMode = c.mode;
    config.SataRaidAltId = c.raid_alt_id;
    config.SataSsidIde = kIdeSsid;
    config.SataSsidRaid = kRaidSsid;
    config.SataSsidRaid5 = kRaid5Ssid;
    config.SataSsidAhci = kAhciSsid;
    core.Route().PokeLittleEndian(0x08, 1, 0xA3);
    SataIdentityAndPhy(&config);
    // The IDE interrupt route keeps its low nibble; only legacy IDE puts 0x5 in the high one.
    EXPECT_EQ(core.Route().Peek(0x08), c.mode == 3 ? 0x53 : 0x03);
    EXPECT_EQ(sata->Peek(0x08, 4), c.class_code);
    EXPECT_EQ(sata->Peek(0x02, 2), c.device_id);
    EXPECT_EQ(sata->Peek(0x2C, 4), c.ssid);
    SataPortFinalisation(&config);
    EXPECT_EQ(sata->Peek(0x08, 4), c.final_class_code);
    EXPECT_EQ(sata->Peek(0x02, 2), c.final_device_id);
  }
}

// Without an ABAR the configured default is used and written back, or 0xFEC01000 when the
// default is 0 or all ones; the base is taken on a 1 KiB boundary.
TEST_F(SataRestore, AbarDefaults) {
  struct Case {
    uint32_t bar;
    uint32_t configured;
    uint32_t written_back;
    uint32_t base;
  };
  // clang-format off
  const Case cases[] = {
      {0x00000000, 0xFEA00000, 0xFEA00000, 0xFEA00000},
      {0xFFFFFFFF, 0xFEA00000, 0xFEA00000, 0xFEA00000},
      {0x00000000, 0x00000000, 0xFEC01000, 0xFEC01000},
      {0xFFFFFFFF, 0xFFFFFFFF, 0xFEC01000, 0xFEC01000},
      {0xFEB00204, 0xFEA00000, 0xFEB00204, 0xFEB00000},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bar);
    sata->Poke(0x24, 4, c.bar);
    config.SataAbarDefault = c.configured;
    bus.Trace().Clear();
    SataPortFinalisation(&config);
    EXPECT_EQ(sata->Peek(0x24, 4), c.written_back);
    EXPECT_EQ(AccessesWithin(c.base + 0x130, 4), 2u) << "port 0 PxSERR read and written";
  }
}

// Ports 1 and 3 disabled on a four-port controller: the finalisation's rows in order.
TEST_F(SataRestore, PortFinalisationRowByRow) {
  config.SataMode = 2;
  sata->Poke(0x40, 1, 0xFE);  // every option bit set, so the AND masks show
  sata->Poke(0x42, 1, 0x0A);
  sata->Poke(0x04, 1, 0x06);
  bus.MemWrite(kAbar + 0x0C, 1, 0x0F);
  bus.MemWrite(kAbar + 0x00, 1, 0xE3);
  bus.Trace().Clear();
  SataPortFinalisation(&config);

  std::vector<AccessRow> rows = {
      PciMod(0, 0x11, 0, 0x40, 8, 0xFF, 0x01),
      PciRd(0, 0x11, 0, 0x24, 32, kAbar),
      PciRd(0, 0x11, 0, 0x04, 8, 0x06),
      PciMod(0, 0x11, 0, 0x04, 8, 0xFF, 0x03),
  };
  for (uint32_t port = 0; port < 8; ++port) {
    rows.push_back(MemMod(kAbar + 0x130 + 0x80 * port, 32, 0xFFFFFFFF, 0xFFFFFFFF));
  }
  rows.insert(rows.end(), {
                              PciRd(0, 0x11, 0, 0x42, 8, 0x0A),
                              MemMod(kAbar + 0x0C, 8, 0xFD, 0),
                              MemMod(kAbar + 0x0C, 8, 0xF7, 0),
                              MemRd(kAbar + 0x0C, 8, 0x05),
                              MemRd(kAbar + 0x0C, 8, 0x05),
                              MemMod(kAbar + 0x00, 8, 0xE0, 0x01),  // two ports left: CAP.NP = 1
                              PciWr(0, 0x11, 0, 0x04, 8, 0x06),
                              PciMod(0, 0x11, 0, 0x40, 8, 0xFE, 0),
                          });
  for (uint32_t port = 0; port < 6; ++port) {
    rows.push_back(MemMod(kAbar + 0x110 + 0x80 * port, 32, 0xFFFFFFFF, 0));
  }
  EXPECT_TRUE(MatchesRows(Rows(), rows));
}

struct ImplementedPortsCase {
  const char* what;
  uint8_t six;
  uint8_t eight;
  uint8_t disabled;
  uint8_t pi_before;
  uint8_t pi_after;
  uint8_t cap_np;
};

TEST_F(SataRestore, ImplementedPortsUpdate) {
  const ImplementedPortsCase cases[] = {
      {"every port disabled: PI forced to 0x01", 0, 0, 0x0F, 0x0F, 0x01, 0},
      {"both flags: six ports counted", 1, 1, 0xC1, 0xFF, 0xFE, 4},
      {"eight ports", 0, 1, 0x81, 0xFF, 0x7E, 5},
      {"four ports, upper bits left alone", 0, 0, 0x30, 0x3F, 0x3F, 3},
  };
  for (const ImplementedPortsCase& c : cases) {
    SCOPED_TRACE(c.what);
    config.SataSixPorts = c.six;
    config.SataEightPorts = c.eight;
    sata->Poke(0x42, 1, c.disabled);
    bus.MemWrite(kAbar + 0x0C, 1, c.pi_before);
    bus.MemWrite(kAbar + 0x00, 1, 0xFF);
    SataPortFinalisation(&config);
    EXPECT_EQ(Mem(kAbar + 0x0C, 1), c.pi_after);
    EXPECT_EQ(Mem(kAbar + 0x00, 1), 0xE0u | c.cap_np);
  }
}

// SataPortSpeed[3] = 2 and [7] = 1: 0x20 in port 3's PxSCTL speed field and 0x10 in the last
// port's, each with its detection bit set for at least 1000 us, then cleared, and cleared once
// more after the common wait; other ports untouched.
TEST_F(SataRestore, SpeedLimitPulsesTheDetectionBit) {
  config.SataMode = 2;
  config.SataPortSpeed[3] = 2;
  config.SataPortSpeed[7] = 1;
  bus.Trace().Clear();
  SataAhciSetup(&config);
  EXPECT_EQ(config.SataSpeedWord, 0x4080);
  for (const auto& [port, speed] : {std::pair{3u, 0x20u}, std::pair{7u, 0x10u}}) {
    SCOPED_TRACE(port);
    const uint32_t control = kAbar + 0x100 + 0x80 * port + 0x2C;
    std::vector<const sim::Access*> writes;
    for (const sim::Access& a : bus.Trace().All()) {
      if (a.op == 'w' && a.addr == control) writes.push_back(&a);
    }
    ASSERT_EQ(writes.size(), 4u);
    EXPECT_EQ(writes[0]->value, speed);
    EXPECT_EQ(writes[1]->value, speed | 1);
    EXPECT_EQ(writes[2]->value, speed);
    EXPECT_EQ(writes[3]->value, speed);
    EXPECT_GE(writes[2]->t_ns - writes[1]->t_ns, 1'000'000u);
  }
  for (uint32_t port : {0u, 1u, 2u, 4u, 5u, 6u}) {
    EXPECT_EQ(AccessesWithin(kAbar + 0x100 + 0x80 * port + 0x2C, 4), 0u) << "port " << port;
  }
}

// Register 0x52 per port count (the eight-port flag first) and vendor capability bit 19, on a
// register preset to all ones so the AND mask 0xF1 shows.
TEST_F(SataRestore, AhciSetupSetsRegister52PerPortCount) {
  const struct {
    uint8_t six, eight, cap19, final52;
  } cases[] = {
      {0, 1, 1, 0xF9}, {0, 1, 0, 0xF7}, {1, 0, 1, 0xF7}, {0, 0, 1, 0xF7}, {0, 0, 0, 0xF5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "six " << int{c.six} << " eight " << int{c.eight} << " cap19 "
                                      << int{c.cap19});
    config.SataMode = 2;
    config.SataSixPorts = c.six;
    config.SataEightPorts = c.eight;
    config.SataVendorCap19 = c.cap19;
    sata->Poke(0x52, 1, 0xFF);
    SataAhciSetup(&config);
    EXPECT_EQ(sata->Peek(0x52, 1), c.final52);
  }
}

// Both port-count flags: the AHCI setup takes the eight-port branch (tested first there).
TEST_F(SataRestore, AhciSetupTakesTheEightPortBranchFirst) {
  config.SataMode = 2;
  config.SataSixPorts = 1;
  config.SataEightPorts = 1;
  config.SataVendorCap19 = 1;
  SataAhciSetup(&config);
  // clang-format off
  EXPECT_TRUE(ContainsRowsInOrder(Rows(), {
      PciMod(0, 0x11, 0, 0x34, 8, 0, 0x70),
      MemMod(kAbar + 0x00, 8, 0xF8, 0x07),
      MemMod(kAbar + 0x0C, 8, 0x00, 0xFF),
      PciMod(0, 0x11, 0, 0x52, 8, 0xF1, 0x08),
      MemMod(kAbar + 0x24, 8, 0xFE, 0),
      MemMod(kAbar + 0xFC, 8, 0x07, 0x40),  // eight ports
  }));
  // clang-format on
}

// The chipset's SATA option bits at 0xFED803DA, the register 0xA8 option and register 0x87 per
// revision, on registers preset so that the AND masks show.
TEST_F(SataRestore, AhciSetupOptionRegisters) {
  struct Case {
    uint8_t pmBit12, pmBit13, regA8, reg87, revision;
    uint16_t preset3DA, final3DA;
    uint8_t preset87, final87;
  };
  const Case cases[] = {
      {1, 0, 0, 1, 0x11, 0x2000, 0x1000, 0x00, 0xC0},
      {0, 1, 1, 0, 0x11, 0x1000, 0x2000, 0xFF, 0x3F},
      // From revision 0x12 the later register 0x84 row clears bit 31, that is bit 7 of 0x87.
      {0, 0, 0, 1, 0x12, 0xFFFF, 0xCFFF, 0x80, 0x40},
      {1, 1, 1, 0, 0x13, 0x0000, 0x3000, 0xFF, 0x3F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "revision " << int{c.revision} << " A8 " << int{c.regA8} << " 87 "
                                      << int{c.reg87});
    bus.PciFunction({0, 0x14, 0})->Poke(0x08, 1, c.revision);
    core.Chipset().Poke(0x3DA, 2, c.preset3DA);
    sata->Poke(0x87, 1, c.preset87);
    sata->Poke(0xA8, 2, 0xFFFE);
    sata->Poke(0x80, 2, 0xFEFF);
    config.SataPmBit12 = c.pmBit12;
    config.SataPmBit13 = c.pmBit13;
    config.SataRegA8Option = c.regA8;
    config.SataReg87Option = c.reg87;
    StartTrace();
    SataAhciSetup(&config);

    std::vector<AccessRow> rows = {MemMod(0xFED803DA, 16, 0xEFFF, c.pmBit12 ? 0x1000 : 0),
                                   MemMod(0xFED803DA, 16, 0xDFFF, c.pmBit13 ? 0x2000 : 0)};
    if (c.regA8) {
      rows.insert(rows.end(), {PciMod(0, 0x11, 0, 0x80, 16, 0xFEFF, 0x100), PciMod(0, 0x11, 0, 0xA8, 16, 0xFFFE, 0x1),
                               PciMod(0, 0x11, 0, 0x80, 16, 0xFEFF, 0)});
    }
    if (c.revision == 0x11) {
      rows.push_back(PciMod(0, 0x11, 0, 0x87, 8, 0x3F, c.reg87 ? 0xC0 : 0));
    } else {
      rows.push_back(PciMod(0, 0x11, 0, 0x87, 8, 0xBF, c.reg87 ? 0x40 : 0));
    }
    EXPECT_TRUE(ContainsRowsInOrder(Rows(), rows));
    EXPECT_EQ(core.Chipset().Peek(0x3DA, 2), c.final3DA);
    EXPECT_EQ(sata->Peek(0x87, 1), c.final87);
    EXPECT_EQ(sata->Peek(0xA8, 2), c.regA8 ? 0xFFFFu : 0xFFFEu);
    EXPECT_EQ(sata->Peek(0x80, 2), 0xFEFFu);
  }
}

// Both enclosure messages reach the controller, each sent once its transmit bit has cleared.
// The pair of messages goes out once for SataSgpioMode and once more for SataSgpioRepeat; the
// first message's last word is 0x60 with SataSgpioMode set, 0x61 without.
TEST_F(SataRestore, EnclosureMessagesAreTransmitted) {
  config.SataMode = 2;
  config.SataSgpioMode = 0;
  config.SataSgpioRepeat = 1;
  SataAhciSetup(&config);
  ASSERT_EQ(controller->transmitted().size(), 2u);
  EXPECT_EQ(controller->transmitted()[0][0x0C], 0x61);
  config.SataSgpioMode = 1;
  config.SataSgpioRepeat = 0;
  SataAhciSetup(&config);
  const auto& all = controller->transmitted();
  ASSERT_EQ(all.size(), 4u);
  const std::vector sent(all.end() - 2, all.end());
  auto word = [](const auto& message, size_t offset) {
    return uint32_t{message[offset]} | uint32_t{message[offset + 1]} << 8 | uint32_t{message[offset + 2]} << 16 |
           uint32_t{message[offset + 3]} << 24;
  };
  EXPECT_EQ(word(sent[0], 0x00), 0x03040C00u);
  EXPECT_EQ(word(sent[0], 0x04), 0x00C08240u);
  EXPECT_EQ(word(sent[0], 0x08), 0x00000001u);
  EXPECT_EQ(word(sent[0], 0x0C), 0x60u);
  EXPECT_EQ(word(sent[1], 0x00), 0x03040F00u);
  EXPECT_EQ(word(sent[1], 0x04), 0x00008240u);
  EXPECT_EQ(word(sent[1], 0x08), 0x00000002u);
  EXPECT_EQ(word(sent[1], 0x0C), 0x00800000u);
  EXPECT_EQ(word(sent[1], 0x10), 0x0F003700u);
}

// A transmit bit that never clears costs each message a bounded wait of about 100 ms instead of
// the resume.
TEST_F(SataStuckTransmitter, EnclosureWaitIsBounded) {
  config.SataMode = 2;
  config.SataSgpioMode = 1;
  bus.Trace().Clear();
  const uint64_t start = bus.Now();
  SataAhciSetup(&config);
  size_t polls = 0;
  for (const sim::Access& a : bus.Trace().All()) {
    if (a.op == 'r' && a.addr == kAbar + 0x20 && a.width == 4) ++polls;
  }
  EXPECT_EQ(polls, 2000u);  // two messages, 1000 reads each
  EXPECT_LT(bus.Now() - start, 400'000'000u);
  EXPECT_EQ(controller->transmitted().size(), 1u);  // the second transmit finds the bit still set
  EXPECT_EQ(test_support::ExpiredWaits(bus.Trace()),
            std::vector<std::string>(2, "SATA enclosure message sent at 0xFEB00020"));
}

// An ABAR that points into SMRAM: no access through it at all, the configuration-space rows
// still run; an enclosure buffer in SMRAM is not written.
TEST_F(SataRestore, AbarInSmramIsNeverReached) {
  const uint64_t smram = smm.smram().base();
  const uint64_t size = smm.smram().size();
  sata->Poke(0x24, 4, static_cast<uint32_t>(smram));
  config.SataMode = 2;
  config.SataSgpioMode = 1;
  config.SataDisableEmptyPorts = 1;
  config.SataPortSpeed[0] = 1;
  SataAhciSetup(&config);
  SataPortFinalisation(&config);
  EXPECT_EQ(AccessesWithin(smram, size), 0u);
  EXPECT_TRUE(ContainsRowsInOrder(Rows(), {PciMod(0, 0x11, 0, 0x52, 8, 0xF1, 0x04), PciWr(0, 0x11, 0, 0x04, 8, 0x07)}));
}

// ABAR just below SMRAM, its register block outside, EM_LOC naming a buffer inside.
// The controller model keeps its buffer inside its block, so a plain block stands in for one
// whose EM_LOC points past it.
TEST_F(SataRestore, EnclosureBufferInSmramIsNotWritten) {
  bus.RemovePciFunction(kSata);
  bus.SetUnmodelledMemoryValue(0x00);
  sata = &bus.AddPciFunction(kSata);
  const uint64_t smram = smm.smram().base();
  const auto abar = static_cast<uint32_t>(smram - 0x1000);
  sata->Poke(0x24, 4, abar);
  config.SataMode = 2;
  config.SataSgpioMode = 1;
  bus.MemWrite(abar + 0x1C, 4, 0x04000000);  // 0x400 dwords: the first byte of SMRAM
  bus.Trace().Clear();
  SataAhciSetup(&config);
  EXPECT_EQ(AccessesWithin(smram, smm.smram().size()), 0u);
  EXPECT_EQ(AccessesWithin(abar + 0x20, 4), 0u) << "nothing transmitted";
  EXPECT_GT(AccessesWithin(abar + 0xFC, 4), 0u) << "the rest of the block is programmed";
}

}  // namespace
}  // namespace chipset_test
