// The audio, fan and microcontroller steps run from a ChipsetConfig block written as a
// --chipset-config file would write it, against the board's models.
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "chipset_fixture.h"
#include "chipset_smm/fan_control.h"
#include "chipset_smm/hd_audio.h"
#include "chipset_smm/mcu_mailbox.h"
#include "sim/board/board_file.h"
#include "sim/board/chipset_config_block.h"
#include "sim/chipset/hardware_monitor.h"
#include "sim/chipset/hd_audio_controller.h"
#include "sim/chipset/microcontroller.h"
#include "sim/chipset/smbus_host.h"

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

}  // namespace
}  // namespace chipset_test
