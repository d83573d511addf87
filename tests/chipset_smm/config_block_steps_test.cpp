// The resume steps run from a ChipsetConfig block written as a --chipset-config file would write
// it (the board's default block with the file's fields over it, through the simulator's own
// block builder), against the board's models.
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "chipset_fixture.h"
#include "chipset_smm/bridge_space_settings.h"
#include "chipset_smm/early_setup.h"
#include "chipset_smm/fan_control.h"
#include "chipset_smm/gpp_port_training.h"
#include "chipset_smm/gpp_power_management.h"
#include "chipset_smm/hd_audio.h"
#include "chipset_smm/late_setup.h"
#include "chipset_smm/mcu_mailbox.h"
#include "chipset_smm/network_controller.h"
#include "chipset_smm/sata_controller.h"
#include "chipset_smm/support_routines.h"
#include "chipset_smm/usb_restore.h"
#include "sim/board/board_file.h"
#include "sim/board/chipset_config_block.h"
#include "sim/chipset/chipset_core.h"
#include "sim/chipset/gpp_ports.h"
#include "sim/chipset/hardware_monitor.h"
#include "sim/chipset/hd_audio_controller.h"
#include "sim/chipset/ide_controller.h"
#include "sim/chipset/microcontroller.h"
#include "sim/chipset/sata_controller.h"
#include "sim/chipset/smbus_host.h"
#include "sim/outside/chipset_driver.h"
#include "sim/parts/text.h"

namespace chipset_test {
namespace {

// Timer reads of the Stall calls and the post codes are left out of the rows.
const AccessFilter kRegistersOnly{.ignore = {"io:0080", "io:0808", "mem:FED80364"}};

class ConfigBlockSteps : public ChipsetFixture {
 protected:
  // The copy the driver works on: the board's default block with `file` applied over it.
  void LoadConfig(const nlohmann::json& file) {
    sim::ChipsetConfigBlock block = sim::DefaultChipsetConfig();
    sim::ApplyChipsetConfigJson(sim::BoardFileValue(file, ""), block);
    std::memcpy(&config, block.data(), sizeof(config));
  }
};

TEST_F(ConfigBlockSteps, AudioFanAndMicrocontrollerStepsRunFromAChipsetConfigFile) {
  auto& audio =
      bus.Make<sim::HdAudioController>(core, sim::HdAudioOptions{.bar = 0xFEB00000, .codecs = {{0, 0x10EC0269}}});
  auto& monitor = bus.Make<sim::HardwareMonitor>(core, sim::HardwareMonitorOptions{});
  auto& smbus = bus.Make<sim::SmbusHost>(bus, sim::SmbusOptions{});
  auto& mcu = bus.Make<sim::Microcontroller>(core, sim::MicrocontrollerOptions{});

  const nlohmann::json file = nlohmann::json::parse(R"({
    "AudioSsid": "0x12345678", "FrontPanelMode": 1,
    "ThermalSensorMode": 0, "McuParamEnableMask": "0x0010",
    "FanSetting": ["00112232644C28001E0028000000", "0000000000000000000000000000", "0000000000000000000000000000",
                   "0000000000000000000000000000", "0000000000000000000000000000"]
  })");
  LoadConfig(file);

  EnableAudioController(&config);
  SetupAudioCodecs(&config);
  RestoreFanControl(&config);
  SendEarlyMcuMessages(&config);
  SendLateMcuMessage(&config);

  EXPECT_EQ(audio.Codec(0)->pin_configs().at(0x20), 0x0030FFFFu);  // list D
  EXPECT_EQ(bus.PciFunction(sim::HdAudioController::kLocation)->Peek(0x2C, 4), 0x12345678u);
  // Duties 50 and 100, T0 40, low 30, high 40 on channel 0: the worked conversion.
  EXPECT_EQ(monitor.FanImage(0),
            (std::array<uint8_t, 14>{0, 0x11, 0x22, 0x80, 0xFF, 22, 0x3E, 0x96, 0x74, 0x91, 0x3E, 0x96, 0x00, 0x00}));
  EXPECT_TRUE(smbus.sensor_writes().empty());  // mode 0: the microcontroller reads the sensor
  ASSERT_EQ(mcu.messages().size(), 3u);
  EXPECT_EQ(mcu.messages()[1].command, 0x83);  // group 1 record 0
  EXPECT_EQ(mcu.messages()[2].command, 0x94);
}

// The steps of the early and late chipset setup, the USB, SATA and general-purpose port restore
// from a block written as a --chipset-config file: each route starts from the board's default
// block, sets the fields a user would name, and runs one step against the board's models; its
// accesses are the defining rows of that step with those fields.
class ConfigBlockRoutes : public ConfigBlockSteps {
 protected:
  ConfigBlockRoutes() {
    sim::SataOptions sataOptions;
    sataOptions.abar = kAbar;
    sataOptions.implementedPorts = 4;
    sim::InstallSataController(bus, sataOptions);
    sim::InstallIdeController(bus);
  }

  struct Route {
    const char* step;
    nlohmann::json file;
    void (*run)(ChipsetConfig*);
    std::vector<AccessRow> rows;
    bool whole;  // the rows are every register access of the step, not a subsequence
    void (*written)(const ChipsetConfig&) = nullptr;  // what the step stores into the copy
  };

  void Check(const Route& route) {
    SCOPED_TRACE(route.step);
    LoadConfig(route.file);
    bus.Trace().Clear();
    route.run(&config);
    const std::vector<sim::Access> seen = RegisterAccesses(bus.Trace().All(), kRegistersOnly);
    if (route.whole) {
      EXPECT_TRUE(MatchesRows(seen, route.rows));
    } else {
      EXPECT_TRUE(ContainsRowsInOrder(seen, route.rows));
    }
    if (route.written != nullptr) route.written(config);
  }

  static constexpr uint32_t kAbar = 0xFEB80000;
  sim::GppPorts gpp{core, sim::DefaultGppAttachments()};
};

uint32_t PortRegister(uint32_t port, uint32_t reg) {
  return 0x60000000u + (port << 24) + reg;
}

TEST_F(ConfigBlockRoutes, EarlySetupStepsFollowTheirFields) {
  // An MMIO table in memory the producer owns: one unit for 0xFED803BF.
  uint8_t* mmioTable = OutsideSmram(12);
  const uint8_t table[] = {0x00, 0x00, 0xB0, 0xAC, 0x03, 0xBF, 0xEF, 0x10, 0xFF, 0xFF, 0xFF, 0xFF};
  std::memcpy(mmioTable, table, sizeof table);
  // The port-core bit needs a general-purpose port present.
  core.Bridge().Poke({sim::BridgeSpace::Bank::Direct, 0xC00000C0}, 0x00F4);

  // clang-format off
  const Route routes[] = {
      {"early setup",
       {{"PmReg5BValue", 3}, {"SmbusSsid", "0x11112222"}, {"LpcSsid", "0x33334444"},
        {"LpcOption78", 1}, {"PciClockEnableMask", "0xF0"}, {"BridgeOption40", 1},
        {"MiscE40Option", 1}, {"AbOption94", 1}, {"PmReg77Bit0", 1}, {"PmTimingOverride", 1},
        {"MiscClockOptionA", 1}, {"MiscClockOptionB", 1}, {"MmioTablePointer", AddressOf(mmioTable)}},
       [](ChipsetConfig* c) { RunEarlyChipsetSetup(c); },
       {MemMod(0xFED8035B, 8, 0xF0, 0x07),
        PciMod(0, 0x14, 0, 0x2C, 32, 0, 0x11112222), MemMod(0xFED803C9, 8, 0xBF, 0x40),
        PciMod(0, 0x14, 3, 0x2C, 32, 0, 0x33334444), PciMod(0, 0x14, 3, 0x78, 32, 0xFFFFFFFD, 0x2),
        PciMod(0, 0x14, 4, 0x42, 8, 0xC3, 0x3C), PciMod(0, 0x14, 4, 0x4A, 8, 0xF0, 0x00),
        PciMod(0, 0x14, 4, 0x40, 8, 0xF7, 0x08), MemMod(0xFED80E40, 8, 0xFD, 0x02),
        // The board's PM2 control port, read and cleared.
        MemRd(0xFED8036C, 16, 0x0850), IoMod(0x0850, 8, 0x00, 0x00),
        AbMod(0xC0000094, 0xFFFFFFFF, 0x100000), MemMod(0xFED80377, 8, 0xF4, 0x0D),
        MemMod(0xFED80394, 8, 0x00, 10), MemMod(0xFED80383, 8, 0xFE, 0x28),
        MemMod(0xFED80E2E, 8, 0xFE, 0x01), MemMod(0xFED80E2D, 8, 0xEF, 0x10),
        MemMod(0xFED80E2E, 8, 0xFD, 0x02), MemMod(0xFED80E13, 8, 0xFC, 0x01),
        MemMod(0xFED803BF, 8, 0xEF, 0x10),  // the table's unit
        MemMod(0xFED803BF, 8, 0xFE, 0x00)},
       false, [](const ChipsetConfig& c) { EXPECT_EQ(c.ThermalSensorArmed, 0); }},
      {"bridge-space settings",
       {{"AbPowerSaveMode", 2}, {"AbOption50", 1}, {"AbOption54", 1}, {"AbOption98", 1},
        {"AbOption90", 5}, {"AbOptionA4", 1}, {"AbOptionA8", 3}},
       [](ChipsetConfig* c) { ApplyBridgeSpaceSettings(c); },
       {AbMod(0xC0010090, 0xFFFFE3FF, 0x1C00), AbMod(0xC0000058, 0xFFFF07FF, 0xE000),
        AbMod(0xC00000B4, 0xFFFFFFFC, 0x3),
        AbMod(0xC0010090, 0xFFFEFEFF, 0x00010100),  // table B's first record
        AbMod(0xC0010050, 0xFFFFFFFB, 0x4),
        AbMod(0xC0010054, 0xFF00FFFF, 0x40000), AbMod(0xC0000054, 0xFF00FFFF, 0x40000),
        AbMod(0xC0010054, 0xFEFFFFFF, 0x1000000), AbMod(0xC0000054, 0xFEFFFFFF, 0x1000000),
        AbMod(0xC0000098, 0xFFFF0FFF, 0x4000), AbMod(0xC0000098, 0xFFFFF0FF, 0x700),
        AbMod(0xC0000090, 0xFFFFFFFE, 0x1),
        AbMod(0xC0000090, 0xFFFF8FFF, 0x5000), AbMod(0xC0000090, 0xFFFF7FFF, 0x8000),
        AbMod(0x400000A4, 0xFFFFFFFE, 0x1), AbMod(0x80000088, 0xFFFFFFF0, 0x2),
        AbMod(0x400000A4, 0xFFFBFFFF, 0x40000),
        AbMod(0xC00000A8, 0xFFF3FFFF, 0x80000), AbMod(0xC00000A0, 0xFFFFFEFF, 0x100)},
       false},
      {"network-controller enable", {{"NetPinMode", 3}, {"NetOption", 1}},
       [](ChipsetConfig* c) { EnableNetworkController(c); },
       {MemMod(0xFED803F6, 8, 0xFE, 0x00), MemMod(0xFED80D6B, 8, 0x00, 0x00),
        MemMod(0xFED80D75, 8, 0x00, 0x01), MemMod(0xFED80DA6, 8, 0x00, 0x01),
        MemMod(0xFED80DB5, 8, 0x00, 0x01), MemMod(0xFED803F8, 8, 0x9F, 0x60),
        MemMod(0xFED803F6, 8, 0xF7, 0x08)},
       true},
      {"network controller forced off", {{"NetForceDisable", 1}},
       [](ChipsetConfig* c) { EnableNetworkController(c); },
       {MemMod(0xFED803F6, 8, 0xFE, 0x01)}, true,
       [](const ChipsetConfig& c) { EXPECT_EQ(c.NetDisable, 1); }},
      {"port-core power-saving bit", {{"AbPowerSaveMode", 1}},
       [](ChipsetConfig* c) { SetPortCorePowerSavingBit(c); },
       {AbRd(0xC00000C0, 0x00F4), AbMod(0x20000002, 0xFFFFFFFF, 0x200)}, true},
  };
  // clang-format on
  for (const Route& route : routes) Check(route);

  // The gating writes its clears into the copy.
  LoadConfig({{"ChipsetVariant", 7}, {"CfgDevice5Mode", 1}, {"NetDisable", 0}});
  ApplyVariantAndStrapGating(&config);
  EXPECT_EQ(config.NetDisable, 1);
  EXPECT_EQ(config.FanControlEnable, 0);
  EXPECT_EQ(config.CfgDevice5Mode, 0);
}

TEST_F(ConfigBlockRoutes, LateSetupAndUsbStepsFollowTheirFields) {
  constexpr uint32_t kImageBytes = 256;
  uint8_t* source = OutsideSmram(kImageBytes);
  uint8_t* destination = OutsideSmram(kImageBytes);
  for (uint32_t i = 0; i < kImageBytes; ++i) source[i] = static_cast<uint8_t>(0xA5 ^ i);
  const auto sourceAt = static_cast<uint32_t>(AddressOf(source));
  const auto destinationAt = static_cast<uint32_t>(AddressOf(destination));

  // The xHCI functions' header bytes as the late setup saves them: BAR 0xFEB04000 / 0xFEB06000,
  // command 0x06, cache-line size 0x10, interrupt line 0x0B.
  std::vector<AccessRow> xhciSave;
  const uint8_t savedBytes[2][7] = {{0x00, 0x40, 0xB0, 0xFE, 0x06, 0x10, 0x0B},
                                    {0x00, 0x60, 0xB0, 0xFE, 0x06, 0x10, 0x0B}};
  const uint16_t sources[7] = {0x10, 0x11, 0x12, 0x13, 0x04, 0x0C, 0x3C};
  for (uint8_t function = 0; function < 2; ++function) {
    for (uint8_t row = 0; row < 7; ++row) {
      xhciSave.push_back(PciRd(0, 0x10, function, sources[row], 8, savedBytes[function][row]));
      xhciSave.push_back(Cd4Wr(static_cast<uint8_t>(0xD0 + 0x10 * function + row), savedBytes[function][row]));
    }
  }
  // clang-format off
  std::vector<AccessRow> lateSetup = {
      PciWr(0, 0x14, 4, 0x0D, 8, 0x40), PciWr(0, 0x14, 4, 0x1B, 8, 0x40),
      // The board's byte at 0xFED80354 on a revision 0x11 chip.
      MemRd(0xFED80354, 8, 0x2F), PciRd(0, 0x14, 0, 0x08, 8, 0x11), PciWr(0, 0x14, 4, 0x4C, 32, 0x63),
      PciMod(0, 0x14, 4, 0x50, 16, 0x003F, 0x5540), PciMod(0, 0x14, 3, 0xBB, 8, 0xBF, 0x38),
      // Family 0x14: the processor-control register with options 0, 1 and 5.
      MemRd(0xFED803A0, 32, 0), MemWr(0xFED803A0, 32, 0x0080005F),
      MemMod(0xFED8037A, 16, 0x7FFF, 0x8000), MemMod(0xFED8037A, 16, 0xFFF0, 0x0001),
      MemMod(0xFED80380, 16, 0xDFFF, 0x2000), MemMod(0xFED80380, 16, 0xFF7F, 0x0080),
      PciMod(0, 0x18, 1, 0xBC, 8, 0x7F, 0x80)};
  // clang-format on
  lateSetup.insert(lateSetup.end(), xhciSave.begin(), xhciSave.end());

  // Revision 0x11: the xHCI list's first-revision rows.
  // clang-format off
  const struct { uint32_t index, mask, value; } xhciList[] = {
      {0x94, 0xFFFFFC00, 0x21}, {0xD4, 0xFFFFFC00, 0x21}, {0x98, 0xFFFFFFC0, 0x0A},
      {0xD8, 0xFFFFFFC0, 0x0A}, {0x00, 0xF8FFFFFF, 0x07000000},
      {0x4000000C, 0xFFFFF0FF, 0x0000}, {0x40000008, 0xFFFF00FF, 0x1500}};
  // clang-format on
  std::vector<AccessRow> usb = {MemMod(0xFED803F0, 16, 0xFFFB, 0x0384), MemMod(0xFED803EF, 8, 0x00, 0xC3),
                                MemMod(0xFED803EE, 8, 0xFB, 0x00)};
  for (const auto& row : xhciList) {
    for (uint8_t function = 0; function < 2; ++function) {
      usb.push_back(PciWr(0, 0x10, function, 0x48, 32, row.index));
      usb.push_back(PciMod(0, 0x10, function, 0x4C, 32, row.mask, row.value));
    }
  }
  std::vector<AccessRow> imageCopy;
  for (uint32_t i : {0u, kImageBytes - 1}) {
    imageCopy.push_back(MemRd(sourceAt + i, 8, source[i]));
    imageCopy.push_back(MemWr(destinationAt + i, 8, source[i]));
  }
  imageCopy.push_back(PciRd(0, 0x14, 6, 0x10, 32, sim::NetworkFunction::kDefaultBar));
  imageCopy.push_back(MemMod(sim::NetworkFunction::kDefaultBar + 0x6804, 32, 0, 0x20000001));

  // clang-format off
  const Route routes[] = {
      {"late setup",
       {{"BridgeReg4cEnable", 1}, {"BridgeReg50Value", "0x0155"}, {"PmOption7A", 1},
        {"CpuCtlOption", {1, 1, 0, 0, 0, 1}}, {"XhciEnable", 1}},
       [](ChipsetConfig* c) { RunLateChipsetSetup(c); }, lateSetup, true},
      {"HPET base", {{"HpetEnable", 1}, {"HpetAddress", "0xFED00000"}, {"HpetMode", 1}},
       [](ChipsetConfig* c) { ProgramHpetBase(c); },
       {MemMod(0xFED80350, 32, 0xFFFFF800, 0xFED00000), MemMod(0xFED80350, 32, 0xFFFFF800, 0x03)},
       true},
      {"network-controller image copy",
       {{"NetImagePointer", AddressOf(source)}, {"NetImageAddress", destinationAt}},
       [](ChipsetConfig* c) { CopyNetworkImage(c); }, imageCopy, false},
      {"USB controller enables",
       {{"UsbPair1Enable", 1}, {"UsbPair2Enable", 0}, {"UsbPair3Enable", 1}, {"UsbSingleEnable", 1},
        {"XhciEnable", 1}},
       [](ChipsetConfig* c) { EnableUsbControllers(c); }, usb, false,
       [](const ChipsetConfig& c) { EXPECT_EQ(c.UsbEnableByte, 0xC3); }},
      {"late xHCI setting", {{"XhciEnable", 1}, {"XhciLateOption", 1}},
       [](ChipsetConfig* c) { ApplyLateXhciSetting(c); },
       {RouteWr(0xB5, 0x12), MemMod(0xFED81C00, 32, 0xFFDFFFFF, 0x200000), MemRd(0xFED803ED, 8)},
       false},
  };
  // clang-format on
  for (const Route& route : routes) Check(route);
  EXPECT_EQ(std::memcmp(destination, source, kImageBytes), 0);
  EXPECT_EQ(network.ImageLoadRequest(), 0x20000001u);
}

TEST_F(ConfigBlockRoutes, SataStepsFollowTheirFields) {
  const uint32_t abar = kAbar;
  // The AHCI setup with ports 1 kept, port 3 limited to the second generation, six ports.
  // clang-format off
  std::vector<AccessRow> ahciSetup = {
      // Vendor bits: only bit 11 set; 12, 1, 26, 19, 27 and 10 cleared.
      MemMod(abar + 0xFC, 32, ~0x0C081402u, 0x800),
      MemMod(abar + 0xF8, 32, ~0x02u, 0), MemMod(abar + 0xF8, 32, 0xFF00FF00, 0x20000),
      MemMod(abar + 0xFC, 32, 0xFFEFFFFF, 0x100000), MemMod(abar + 0xF8, 32, 0x00FFFFFF, 0),
      PciMod(0, 0x11, 0, 0x34, 8, 0x00, 0x70),
      MemMod(abar + 0x0C, 8, 0x00, 0x3F), MemMod(abar + 0x00, 8, 0xF8, 0x05),
      PciMod(0, 0x11, 0, 0x52, 8, 0xF1, 0x06), MemMod(abar + 0xFC, 8, 0x07, 0x30),
      MemMod(abar + 0x24, 8, 0xFE, 0x01),
      MemMod(abar + 0x12C + 0x180, 8, 0x0F, 0x20), MemMod(abar + 0x12C + 0x180, 8, 0xFF, 0x01),
      MemMod(abar + 0x12C + 0x180, 8, 0xFE, 0x00), MemMod(abar + 0x12C + 0x180, 8, 0xFE, 0x00),
      MemMod(abar + 0xFC, 8, 0x07, 0x30)};
  // clang-format on
  // Empty-port disable: no port has a device; port 1 is kept.
  for (uint32_t port = 0; port < 8; ++port) {
    ahciSetup.push_back(MemRd(abar + 0x128 + 0x80 * port, 32));
    if (port != 1) ahciSetup.push_back(PciMod(0, 0x11, 0, 0x42, 8, 0xFF, 1u << port));
  }

  // clang-format off
  const Route routes[] = {
      {"SATA identity and PHY",
       {{"SataMode", 1}, {"SataSsidRaid5", "0x55556666"}, {"IdeSsid", "0x11112222"},
        {"SataDisablePort", {0, 0, 1, 0, 0, 1, 0, 0}}},
       [](ChipsetConfig* c) { SataIdentityAndPhy(c); },
       {PciMod(0, 0x11, 0, 0x42, 8, 0x00, 0x24), PciMod(0, 0x11, 0, 0x08, 32, 0x00, 0x01040040),
        PciMod(0, 0x14, 1, 0x2C, 32, 0x00, 0x11112222),
        PciMod(0, 0x11, 0, 0x02, 16, 0x0000, 0x7803), PciMod(0, 0x11, 0, 0x2C, 32, 0x00, 0x55556666),
        PciMod(0, 0x11, 0, 0x80, 16, 0x0000, 0x0030), PciMod(0, 0x11, 0, 0x98, 32, 0x00, 0x0057A607)},
       false, [](const ChipsetConfig& c) { EXPECT_EQ(c.SataDisableMask, 0x24); }},
      {"SATA AHCI setup",
       {{"SataSixPorts", 1}, {"SataKeepPort", {0, 1, 0, 0, 0, 0, 0, 0}},
        {"SataPortSpeed", {0, 0, 0, 2, 0, 0, 0, 0}}, {"SataVendorCap11", 1}, {"SataCap2Bit0", 1},
        {"SataDisableEmptyPorts", 1}},
       [](ChipsetConfig* c) { SataAhciSetup(c); }, ahciSetup, false,
       [](const ChipsetConfig& c) {
         EXPECT_EQ(c.SataKeepMask, 0x02);
         EXPECT_EQ(c.SataSpeedWord, 0x0080);
       }},
      {"SATA port finalisation", {{"SataMode", 6}, {"SataSixPorts", 1}},
       [](ChipsetConfig* c) { SataPortFinalisation(c); },
       {PciMod(0, 0x11, 0, 0x08, 32, 0x00, 0x01060100), MemMod(abar + 0x04, 8, 0xFF, 0x02),
        PciMod(0, 0x11, 0, 0x02, 16, 0x0000, 0x7801), PciMod(0, 0x11, 0, 0x02, 16, 0x0000, 0x7804),
        MemMod(abar + 0x130, 32, 0xFFFFFFFF, 0xFFFFFFFF),
        PciRd(0, 0x11, 0, 0x42, 8, 0x05),
        MemMod(abar + 0x0C, 8, 0xFE, 0x00), MemMod(abar + 0x0C, 8, 0xFB, 0x00),
        MemMod(abar + 0x00, 8, 0xE0, 0x01)},  // PI 0x0A: two ports
       false},
  };
  // clang-format on
  Check(routes[0]);
  Check(routes[1]);
  // Ports 0 and 2 disabled, four implemented before the finalisation.
  bus.PciFunction(sim::SataController::kLocation)->Poke(0x42, 1, 0x05);
  bus.MemWrite(abar + 0x0C, 1, 0x0F);
  Check(routes[2]);
  EXPECT_EQ(bus.MemRead(abar + 0x0C, 1), 0x0Au);
}

TEST_F(ConfigBlockRoutes, GeneralPurposePortStepsFollowTheirFields) {
  // Lane configuration 2 with port 0 wanted (its endpoint links at gen2), the core option and
  // bit 0 of 0xC00000F4; the default block's port 1 left out.
  std::vector<AccessRow> training = {AbWr(0xC00000C0, 0xC032),
                                     AbMod(0xC0000054, 0xFBFFFFFF, 0x4000000),
                                     AbMod(0x20000010, 0xFFFFE3FF, 0x1000),
                                     AbRd(PortRegister(0, 0xA5)),  // the poll
                                     AbRd(0xC00000C0, 0xC032),
                                     PciWr(0, 0x15, 0, 0x18, 32, 0x00080800),
                                     PciRd(8, 0, 0, 0x0B, 8, 0x02),
                                     PciWr(0, 0x15, 0, 0x18, 32, 0),
                                     AbWr(0xC00000C0, 0xC012),
                                     AbMod(0xC00000F0, 0xFFFFFFFD, 0),
                                     AbMod(0xC00000B8, 0xE8FFFEFF, 0x15000100),
                                     AbMod(0xC00000F4, 0xFFFFFFFF, 0x1)};
  const Route trainingRoute{
      "GPP port training",
      {{"GppLinkConfig", 2},
       {"GppCoreOption", 1},
       {"GppOptionF4", 1},
       {"GppGen2Enable", 1},
       {"GppPort", {{{"Enable", 1}}, {{"Enable", 0}}, nlohmann::json::object(), nlohmann::json::object()}}},
      [](ChipsetConfig* c) { GppPortTraining(c); },
      training,
      false,
      [](const ChipsetConfig& c) {
        EXPECT_EQ(c.GppPort[0].LinkUp, 1);
        EXPECT_EQ(c.GppPort[0].Speed, 2);
        EXPECT_EQ(c.GppPort[1].LinkUp, 0);
        EXPECT_EQ(c.GppGen2Capable, 1);
      }};
  Check(trainingRoute);
  EXPECT_EQ(gpp.Port(0).LinkSpeed(), 2);

  // The default block's configuration 4 with the lane power-down: ports 0 and 1 train, ports 2
  // and 3 are not wanted and have their lanes (0x0404 and 0x0808) powered down.
  // clang-format off
  const Route laneRoute{
      "GPP lane power-down",
      {{"GppLanePowerDown", 1}, {"GppCoreLinkPm", 1}, {"GppPortLinkPm", 1}},
      [](ChipsetConfig* c) { GppPortTraining(c); },
      {AbMod(0x00000040, 0xFFFFFDEF, 0x1009), AbWr(0xC00000C0, 0x00F4),
       AbWr(0xC00000C0, 0x0034),  // ports 2 and 3 not present after the training
       AbMod(0xC00000C0, 0xFFFFFEFF, 0xC000), AbMod(0x00000040, 0xFFFFFDEF, 0x1009),
       AbMod(0xC0000090, 0xFFFFFFFF, 0x80040), AbMod(0x20000065, 0xFFFFFFFF, 0x0C0C),
       AbMod(0x20000040, 0xFFFFFDEF, 0x1009)},
      false,
      [](const ChipsetConfig& c) {
        EXPECT_EQ(c.GppPort[0].LinkUp, 1);
        EXPECT_EQ(c.GppPort[1].LinkUp, 1);
      }};
  // clang-format on
  Check(laneRoute);

  // Power management: the endpoint at its enumerated bus 3 and the port get L0s and L1.
  core.Bridge().Poke({sim::BridgeSpace::Bank::Direct, 0xC00000C0}, 0x00F4);
  gpp.Port(0).Write(0x18, 4, 0x00030300);
  // clang-format off
  const Route powerRoute{
      "GPP power management",
      {{"GppAspm", 3}, {"GppPortLinkPm", 1}},
      [](ChipsetConfig* c) { GppPortPowerManagement(c); },
      {AbMod(0xC0000330, 0xFBFFFBFF, 0), AbRd(0xC00000C0, 0x00F4),
       PciWr(0, 0x15, 0, 0x3D, 8, 0x01), PciRd(0, 0x15, 0, 0x19, 8, 0x03),
       PciRd(3, 0, 0, 0x00, 32),
       PciMod(3, 0, 0, 0x60, 8, 0xFF, 0x03),  // the endpoint's Link Control
       PciMod(0, 0x15, 0, 0x68, 8, 0xFF, 0x03),  // the port's
       AbMod(PortRegister(0, 0x02), 0xFFFF7FFF, 0x8000),
       AbMod(0x20000002, 0xFFFFFFFE, 0x1), AbMod(0x20000010, 0xFFFFFFFF, 0x1),
       AbMod(0x20000040, 0xFFFFFDEF, 0x1009), AbMod(0x20000002, 0xFFFFFEFF, 0x100),
       AbMod(0x20000002, 0xFFFFFFF7, 0x8)},
      false};
  // clang-format on
  Check(powerRoute);
  EXPECT_EQ(gpp.Port(0).Endpoint()->functions[0]->AspmControl(), 3);
}

// The block a --chipset-config file with table objects gives the driver: the tables placed in
// firmware memory by the chipset's driver at power-on, their addresses in the pointer fields.
class TableObjects : public ChipsetFixture {
 protected:
  void Publish(const char* json) {
    const nlohmann::json file = nlohmann::json::parse(json);
    sim::ChipsetConfigBlock block = sim::DefaultChipsetConfig();
    std::vector<sim::ChipsetConfigTable> tables;
    sim::ApplyChipsetConfigJson(sim::BoardFileValue(file, ""), block, &tables);
    driver.SetConfig(block);
    driver.SetTables(std::move(tables));
    driver.Install(firmware);
    std::memcpy(&config, driver.config().data(), sizeof(config));
  }
  sim::ChipsetDriver driver{smm};
};

TEST_F(TableObjects, MmioTableIsBuiltWithItsSignatureAndEndAndTheStepAppliesIt) {
  Publish(R"({"MmioTable": [[3, "0xBF", "0xEF", "0x10"], ["0x1C", "0xFF", 0, "0x5A"]]})");
  const auto at = static_cast<uint32_t>(config.MmioTablePointer);
  ASSERT_NE(at, 0u);
  EXPECT_FALSE(smm.smram().Contains(reinterpret_cast<const void*>(config.MmioTablePointer)));
  core.Chipset().Poke(0x3BF, 1, 0xA1);
  StartTrace();
  ApplyMmioRegisterTable(config.MmioTablePointer);
  EXPECT_TRUE(MatchesRows(Seen(), {MemRd(at, 32), MemRd(at + 4, 32), MemMod(0xFED803BF, 8, 0xEF, 0x10),
                                   MemRd(at + 8, 32), MemMod(0xFED81CFF, 8, 0x00, 0x5A), MemRd(at + 12, 32)}));
  EXPECT_EQ(core.Chipset().Peek(0x3BF, 1), 0xB1u);

  // As raw bytes, a table without its signature: read, and nothing modified.
  Publish(R"({"MmioTable": "0000ACB0 03BFEF10 FF000000"})");
  StartTrace();
  ApplyMmioRegisterTable(config.MmioTablePointer);
  EXPECT_TRUE(MatchesRows(Seen(), {MemRd(static_cast<uint32_t>(config.MmioTablePointer), 32)}));
}

TEST_F(TableObjects, CodecAndFrontPanelTablesReplaceTheBuiltInOnes) {
  auto& audio = bus.Make<sim::HdAudioController>(
      core, sim::HdAudioOptions{.bar = 0xFEB00000, .codecs = {{0, 0x11D41984}, {1, 0x12345678}}});
  Publish(R"({"AudioSdinConfig": "0x0A", "FrontPanelMode": 2,
              "CodecTable": [{"id": "0x12345678", "verbs": [[1, "0x8086C601"], ["0x12", "0x90170110"]]},
                             {"id": "0x11D41984", "verbs": [["0x14", "0x01014010"]]}],
              "FrontPanelTable": [["0x19", "0x02A19041"]]})");
  SetupAudioCodecs(&config);
  // SDIN 0's codec takes its entry of this table, not its built-in list; each gets the
  // front-panel list given here.
  EXPECT_EQ(audio.Codec(0)->pin_configs(), (std::map<uint8_t, uint32_t>{{0x14, 0x01014010}, {0x19, 0x02A19041}}));
  EXPECT_EQ(audio.Codec(1)->pin_configs(), (std::map<uint8_t, uint32_t>{{0x12, 0x90170110}, {0x19, 0x02A19041}}));
  EXPECT_EQ(audio.Codec(1)->subsystem_id(), 0x8086C601u);
}

TEST_F(TableObjects, NetImageIsCopiedFromWhereTheDriverPlacedIt) {
  std::vector<uint8_t> bytes(256);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i ^ 0x5A);
  const std::string image = sim::HexBytes(bytes.data(), bytes.size());
  uint8_t* destination = OutsideSmram(256);
  Publish(("{\"NetImage\": \"" + image + "\", \"NetImageAddress\": " + std::to_string(AddressOf(destination)) + "}")
              .c_str());
  CopyNetworkImage(&config);
  EXPECT_EQ(std::vector<uint8_t>(destination, destination + 256), bytes);
}

}  // namespace
}  // namespace chipset_test
