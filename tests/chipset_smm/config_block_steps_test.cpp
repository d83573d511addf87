// The audio, fan and microcontroller steps run from a ChipsetConfig block written as a
// --chipset-config file would write it, against the board's models.
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "chipset_fixture.h"
#include "chipset_smm/fan_control.h"
#include "chipset_smm/hd_audio.h"
#include "chipset_smm/mcu_mailbox.h"
#include "chipset_smm/network_controller.h"
#include "chipset_smm/support_routines.h"
#include "sim/board/board_file.h"
#include "sim/board/chipset_config_block.h"
#include "sim/chipset/chipset_driver.h"
#include "sim/chipset/hardware_monitor.h"
#include "sim/chipset/hd_audio_controller.h"
#include "sim/chipset/microcontroller.h"
#include "sim/chipset/smbus_host.h"
#include "sim/firmware/text.h"

namespace chipset_test {
namespace {

TEST_F(ChipsetFixture, AudioFanAndMicrocontrollerStepsRunFromAChipsetConfigFile) {
  auto& audio = bus.Make<sim::HdAudioController>(
      bus, sim::HdAudioOptions{.bar = 0xFEB00000, .codecs = {{0, 0x10EC0269}}});
  auto& monitor = bus.Make<sim::HardwareMonitor>(bus, sim::HardwareMonitorOptions{});
  auto& smbus = bus.Make<sim::SmbusHost>(bus, sim::SmbusOptions{});
  auto& mcu = bus.Make<sim::Microcontroller>(bus, sim::MicrocontrollerOptions{});

  const nlohmann::json file = nlohmann::json::parse(R"({
    "AudioSsid": "0x12345678", "FrontPanelMode": 1,
    "ThermalSensorMode": 0, "McuParamEnableMask": "0x0010",
    "FanSetting": ["00112232644C28001E0028000000", "0000000000000000000000000000", "0000000000000000000000000000",
                   "0000000000000000000000000000", "0000000000000000000000000000"]
  })");
  sim::ChipsetConfigBlock block = sim::DefaultChipsetConfig();
  sim::ApplyChipsetConfigJson(sim::BoardFileValue(file, ""), block);
  std::memcpy(&config, block.data(), sizeof(config));

  EnableAudioController(&config);
  SetupAudioCodecs(&config);
  RestoreFanControl(&config);
  SendEarlyMcuMessages(&config);
  SendLateMcuMessage(&config);

  EXPECT_EQ(audio.Codec(0)->pin_configs().at(0x20), 0x0030FFFFu);  // list D
  EXPECT_EQ(bus.PciFunction(sim::HdAudioController::kLocation)->Peek(0x2C, 4), 0x12345678u);
  // Duties 50 and 100, T0 40, low 30, high 40 on channel 0: the worked conversion.
  EXPECT_EQ(monitor.FanImage(0),
            (std::array<uint8_t, 14>{0, 0x11, 0x22, 0x80, 0xFF, 22, 0x3E, 0x96, 0x74, 0x91, 0x3E,
                                     0x96, 0x00, 0x00}));
  EXPECT_TRUE(smbus.sensor_writes().empty());  // mode 0: the microcontroller reads the sensor
  ASSERT_EQ(mcu.messages().size(), 3u);
  EXPECT_EQ(mcu.messages()[1].command, 0x83);  // group 1 record 0
  EXPECT_EQ(mcu.messages()[2].command, 0x94);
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
  bus.Chipset().Poke(0x3BF, 1, 0xA1);
  StartTrace();
  ApplyMmioRegisterTable(config.MmioTablePointer);
  EXPECT_TRUE(MatchesRows(Seen(), {MemRd(at, 32), MemRd(at + 4, 32), MemMod(0xFED803BF, 8, 0xEF, 0x10),
                                   MemRd(at + 8, 32), MemMod(0xFED81CFF, 8, 0x00, 0x5A), MemRd(at + 12, 32)}));
  EXPECT_EQ(bus.Chipset().Peek(0x3BF, 1), 0xB1u);

  // As raw bytes, a table without its signature: read, and nothing modified.
  Publish(R"({"MmioTable": "0000ACB0 03BFEF10 FF000000"})");
  StartTrace();
  ApplyMmioRegisterTable(config.MmioTablePointer);
  EXPECT_TRUE(MatchesRows(Seen(), {MemRd(static_cast<uint32_t>(config.MmioTablePointer), 32)}));
}

TEST_F(TableObjects, CodecAndFrontPanelTablesReplaceTheBuiltInOnes) {
  auto& audio = bus.Make<sim::HdAudioController>(
      bus, sim::HdAudioOptions{.bar = 0xFEB00000, .codecs = {{0, 0x11D41984}, {1, 0x12345678}}});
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
  Publish(("{\"NetImage\": \"" + image + "\", \"NetImageAddress\": " + std::to_string(AddressOf(destination)) + "}").c_str());
  CopyNetworkImage(&config);
  EXPECT_EQ(std::vector<uint8_t>(destination, destination + 256), bytes);
}

}  // namespace
}  // namespace chipset_test
