// The fan step: the conversion of the platform's fan settings into register images, and the
// step's accesses against the simulated hardware monitor.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

#include "chipset_smm/fan_control.h"
#include "foundation/host_bus.h"
#include "sim/bus/bus.h"
#include "sim/chipset/chipset_core.h"
#include "sim/chipset/hardware_monitor.h"
#include "sim/chipset/smbus_host.h"
#include "tests/support/access_rows.h"
#include "tests/support/held_before_sleep.h"

namespace {

using namespace test_support;
using Image = std::array<uint8_t, 14>;

constexpr FanChannelCalibration kChannel0{0x1463, 0x6AE5};  // channel 0's built-in calibration

// A fan setting record: channel, two copied bytes, duties, slope byte, T0, low, high, two more.
constexpr Image Setting(uint8_t channel, uint8_t duty_a, uint8_t duty_b, uint16_t t0, uint16_t low, uint16_t high) {
  // Sixteen-bit temperatures are stored low byte first. The bytes that a conversion passes through
  // have values of their own, so a swap would show, and 0x5A in the slope position has to be
  // replaced by the computed slope.
  return {channel,
          0x11,
          0x22,
          duty_a,
          duty_b,
          0x5A,
          static_cast<uint8_t>(t0),
          static_cast<uint8_t>(t0 >> 8),
          static_cast<uint8_t>(low),
          static_cast<uint8_t>(low >> 8),
          static_cast<uint8_t>(high),
          static_cast<uint8_t>(high >> 8),
          0x33,
          0x44};
}

// The worked example: duties 50 and 100, T0 40, low 30, high 40 on channel 0.
constexpr Image kWorkedSetting = Setting(0, 50, 100, 40, 30, 40);
// Its image with gain 0x200: duties 0x80 and 0xFF, slope 22, T 40 -> 0x963E, 30 -> 0x9174.
constexpr Image kWorkedImage = {0, 0x11, 0x22, 0x80, 0xFF, 22, 0x3E, 0x96, 0x74, 0x91, 0x3E, 0x96, 0x33, 0x44};
// Its image in direct mode: raw slope 12, temperatures x 256.
constexpr Image kWorkedDirectImage = {0, 0x11, 0x22, 0x80, 0xFF, 12, 0x00, 0x28, 0x00, 0x1E, 0x00, 0x28, 0x33, 0x44};

// These formulas reproduce the expected numbers. A duty is duty * 256 / 100 cut to a byte, with
// 100 stored as 0xFF. A temperature is ((T * 100 + 0x6AE5) * gain * 100 / 0x1463) >> 3 in signed
// 32-bit arithmetic: for T 40 and gain 0x200, 31365 * 51200 / 5219 is 307700, which shifts to
// 38462, or 0x963E. The raw slope is the difference of the stored duties over high - low, (0xFF -
// 0x80) / 10 = 12; with low equal to high the difference is taken undivided.
TEST(FanConversion, WorkedNumbersAndTheirEdges) {
  struct Case {
    const char* what;
    Image setting;
    uint16_t fan_gain;
    bool direct;
    Image image;
  };
  // clang-format off
  const Case cases[] = {
      {"duties 50 and 100, slope 22, T 40 -> 0x963E, 30 -> 0x9174", kWorkedSetting, 0x200, false, kWorkedImage},
      {"duty 101 stored as 0x02", Setting(0, 50, 101, 40, 30, 40), 0x200, false,
       {0, 0x11, 0x22, 0x80, 0x02, 22, 0x3E, 0x96, 0x74, 0x91, 0x3E, 0x96, 0x33, 0x44}},
      {"direct: raw slope 12, temperatures x 256", kWorkedSetting, 0x200, true, kWorkedDirectImage},
      {"low equal to high: slope 0 - 0x80 = 0x80 scaled to 0xF5, stored 0x35", Setting(0, 50, 0, 40, 40, 40), 0x200,
       false, {0, 0x11, 0x22, 0x80, 0x00, 0x35, 0x3E, 0x96, 0x3E, 0x96, 0x3E, 0x96, 0x33, 0x44}},
      {"T 400: the product wraps negative, the quotient shifts arithmetically (0xB0DC, not 0xB0DD)",
       Setting(0, 50, 100, 400, 30, 40), 0x200, false,
       {0, 0x11, 0x22, 0x80, 0xFF, 22, 0xDC, 0xB0, 0x74, 0x91, 0x3E, 0x96, 0x33, 0x44}},
      {"gain 0x1C5 scales slope and temperatures", kWorkedSetting, 0x1C5, false,
       {0, 0x11, 0x22, 0x80, 0xFF, 20, 0xEE, 0x84, 0xB1, 0x80, 0xEE, 0x84, 0x33, 0x44}},
  };
  // clang-format on
  for (const Case& c : cases) {
    Image image = c.setting;
    ConvertFanSetting(c.setting.data(), image.data(), kChannel0, c.fan_gain, c.direct);
    EXPECT_EQ(image, c.image) << c.what;
  }
}

// Bit 7 says whether the register counts; without it the gain is 0x200. With it the low seven bits
// are a signed offset from 0x200: 0x85 adds 5, while 0xC5 holds 0x45, which is 0x45 - 0x80 = -0x3B
// and gives 0x1C5.
TEST(FanConversion, GainFromRegister0xEA) {
  struct Case {
    uint8_t reg;
    uint16_t gain;
  };
  for (const Case& c : {Case{0x00, 0x200}, Case{0x7F, 0x200}, Case{0xC5, 0x1C5}, Case{0xFF, 0x1FF}, Case{0x85, 0x205},
                        Case{0xBF, 0x23F}}) {
    EXPECT_EQ(FanGainFromRegister(c.reg), c.gain) << std::hex << int{c.reg};
  }
}

class FanStep : public ::testing::Test {
 protected:
  // Used for both the block's SmbusIoBase and the simulated host, which must agree for the step's
  // sensor writes to arrive.
  static constexpr uint16_t kSmbusBase = 0x0B00;

  void SetUp() override {
    // RestoreFanControl takes nothing but the block, so the simulated bus has to be in place in
    // this global before a test calls it.
    gHostBus = bus.Host();
    std::memset(&config, 0, sizeof(config));
    config.SmbusIoBase = kSmbusBase;
    // Goes into bits 23:20 of 0xFED803B4, which is the 0x500000 in BaseRows.
    config.FanPmB4Value = 0x05;
  }

  void SetFanSetting(int fan, const Image& setting) { std::memcpy(config.FanSetting[fan], setting.data(), 14); }

  std::vector<sim::Access> Seen() const {
    // Accesses to these two addresses are filtered out, so the expected rows do not mention them
    // and the tests do not pin them.
    return RegisterAccesses(bus.Trace().All(), {.ignore = {"io:0808", "mem:FED80364"}});
  }

  // The base registers, the clock and misc bits with FanClockOption and FanMiscBit20Off 0.
  static std::vector<AccessRow> BaseRows() {
    // The last three rows depend on FanClockOption and FanMiscBit20Off and must stay last, because
    // a test cuts off exactly three before adding its own.
    std::vector<AccessRow> rows = {
        MemMod(0xFED804B2, 8, 0x00, 0x55),
        MemMod(0xFED804B3, 8, 0x00, 0x55),
        MemMod(0xFED80491, 8, 0x00, 0x55),
        MemMod(0xFED80492, 8, 0x00, 0x55),
        MemMod(0xFED80400, 8, 0x00, 0x06),
        MemMod(0xFED80410, 8, 0x00, 0x06),
        MemMod(0xFED80420, 8, 0x00, 0x06),
        MemMod(0xFED80430, 8, 0x00, 0x06),
        MemMod(0xFED80440, 8, 0x00, 0x06),
        MemMod(0xFED80466, 8, 0x00, 0x01),
        MemMod(0xFED8046B, 8, 0x00, 0x01),
        MemMod(0xFED80470, 8, 0x00, 0x01),
        MemMod(0xFED80475, 8, 0x00, 0x01),
        MemMod(0xFED8047A, 8, 0x00, 0x01),
        MemMod(0xFED804E6, 8, 0xFF, 0x02),
        MemMod(0xFED804F8, 8, 0x00, 0x05),
        MemMod(0xFED804F9, 8, 0x00, 0x06),
        MemMod(0xFED804FF, 8, 0x00, 0x42),
        MemMod(0xFED804E9, 8, 0x00, 0xFF),
        MemMod(0xFED804EB, 8, 0x00, 0x1F),
        MemMod(0xFED804EF, 8, 0x00, 0x0A),
        MemMod(0xFED804FB, 8, 0x00, 0x00),
        MemMod(0xFED80E50, 32, 0xFFFFF7FF, 0x800),
        MemMod(0xFED803B4, 32, 0xFF0FFFFF, 0x500000),
        MemMod(0xFED80E50, 32, 0xFFEFFFFF, 0x100000),
    };
    return rows;
  }

  // Declared first because the devices below are built on it; members are constructed in this
  // order and destroyed in reverse.
  sim::Bus bus;
  sim::ChipsetCore core{bus};
  sim::HardwareMonitor& monitor = bus.Make<sim::HardwareMonitor>(core, sim::HardwareMonitorOptions{});
  sim::SmbusHost& smbus = bus.Make<sim::SmbusHost>(bus, sim::SmbusOptions{.io_base = kSmbusBase});
  ChipsetConfig config;
};

TEST_F(FanStep, WithoutFanControlOnlyTheBaseRegistersAreWritten) {
  // The monitor's byte registers with every bit set, so an AND mask that keeps bits shows.
  for (const AccessRow& row : BaseRows()) {
    if (row.bits == 8) bus.MemWrite(row.reg, 1, 0xFF);
  }
  // The fill above goes over the bus and would otherwise show up in the trace.
  bus.Trace().Clear();
  RestoreFanControl(&config);
  EXPECT_TRUE(MatchesRows(Seen(), BaseRows()));

  bus.Trace().Clear();
  config.FanClockOption = 1;
  config.FanMiscBit20Off = 1;
  RestoreFanControl(&config);
  std::vector<AccessRow> rows = BaseRows();
  // With FanClockOption set the write to 0xFED803B4 is gone altogether, so three rows make way for
  // two.
  rows.resize(rows.size() - 3);
  rows.push_back(MemMod(0xFED80E50, 32, 0xFFFFF7FF, 0));
  rows.push_back(MemMod(0xFED80E50, 32, 0xFFEFFFFF, 0));
  EXPECT_TRUE(MatchesRows(Seen(), rows));
  EXPECT_EQ(monitor.FanImage(0), Image{});
}

TEST_F(FanStep, WritesTheConvertedImagesTheChannelTypesAndReleasesTheSensor) {
  config.FanControlEnable = 1;
  config.ThermalSensorMode = 0;
  config.FanPm2Reg63 = 0x9C;
  // With this gain of 0x1400 and offset of 0x7000, T 0 becomes (28672 * 51200 / 5120) >> 3 =
  // 35840, the 0x8C00 in fan 4's image.
  config.TempChannel[4] = {0x1400, 0x7000, 1};  // given: kept, not defaulted
  const Image settings[5] = {
      kWorkedSetting,
      Setting(7, 101, 0, 400, 40, 40),  // channel 7 is taken as channel 0
      {2},
      {3},
      {4},
  };
  for (int f = 0; f < 5; ++f) SetFanSetting(f, settings[f]);
  // Bit 0 has to survive in the 0xA1 written back, which shows that the channel types are merged
  // into the register.
  core.Pm2().Poke(0xF8, 0x01);
  const Image images[5] = {
      kWorkedImage,
      {7, 0x11, 0x22, 0x02, 0x00, 0x26, 0xDC, 0xB0, 0x3E, 0x96, 0x3E, 0x96, 0x33, 0x44},
      {2, 0, 0, 0, 0, 0, 0xCE, 0x83, 0xCE, 0x83, 0xCE, 0x83, 0, 0},
      {3, 0, 0, 0, 0, 0, 0x10, 0x84, 0x10, 0x84, 0x10, 0x84, 0, 0},
      {4, 0, 0, 0, 0, 0, 0x00, 0x8C, 0x00, 0x8C, 0x00, 0x8C, 0, 0},
  };

  RestoreFanControl(&config);

  std::vector<AccessRow> rows = BaseRows();
  rows.push_back(Pm2Rd(0xEA, 8));
  for (int f = 0; f < 5; ++f) {
    // Each fan has its own group of sixteen register numbers: byte 4 of fan 3 goes to 0x34.
    for (int j = 0; j < 14; ++j) rows.push_back(Pm2Wr(static_cast<uint8_t>(0x10 * f + j), 8, images[f][j]));
  }
  rows.push_back(Pm2Wr(0x63, 8, 0x9C));
  rows.push_back(Pm2Rd(0xF8, 8));
  rows.push_back(Pm2Rd(0xF9, 8));
  rows.push_back(Pm2Wr(0xF8, 8, 0xA1));  // channels 2 and 4 of type 1
  rows.push_back(Pm2Wr(0xF9, 8, 0x40));  // channel 3 of type 2
  // ThermalSensorMode 0: the sensor is released to the microcontroller.
  rows.push_back(IoWr(kSmbusBase + 0x14, 8, 0x00));
  rows.push_back(MemMod(0xFED8032E, 8, 0xF9, 0x00));
  rows.push_back(MemMod(0xFED80492, 8, 0xF7, 0x00));
  EXPECT_TRUE(MatchesRows(Seen(), rows));

  for (int f = 0; f < 5; ++f) {
    EXPECT_EQ(monitor.FanImage(f), images[f]) << "fan " << f;
    EXPECT_EQ(0, std::memcmp(config.FanRegisterImage[f], images[f].data(), 14)) << "fan " << f;
  }
  // The block is packed: its fields are read into values, not bound to references.
  EXPECT_EQ(uint16_t{config.FanGain}, 0x200);
  // This entry of the block started at 0, so the step itself must have filled in the built-in
  // calibration.
  EXPECT_EQ(uint16_t{config.TempChannel[0].Gain}, 0x1463);
  EXPECT_EQ(uint16_t{config.TempChannel[3].Offset}, 0x6BBC);
  EXPECT_EQ(uint8_t{config.TempChannel[3].Type}, 2);
  EXPECT_EQ(uint16_t{config.TempChannel[4].Gain}, 0x1400);
  EXPECT_EQ(uint8_t{config.ThermalSensorArmed}, 0);
}

// Fans 0 and 1 get the same setting, so the difference between their images comes from the mode
// alone: fan 0 holds 40 as 0x2800, fan 1 as 0x963E.
TEST_F(FanStep, DirectSensorModeConvertsFanZeroOnlyAndProgramsTheSensor) {
  config.FanControlEnable = 1;
  config.ThermalSensorMode = 1;
  SetFanSetting(0, kWorkedSetting);
  SetFanSetting(1, kWorkedSetting);

  RestoreFanControl(&config);

  EXPECT_EQ(monitor.FanImage(0), kWorkedDirectImage);
  EXPECT_EQ(monitor.FanImage(1), kWorkedImage);
  EXPECT_EQ(smbus.sensor_writes().size(), 1u);
  EXPECT_EQ(config.ThermalSensorArmed, 1);
}

TEST_F(FanStep, AfterS3TheImagesAndTheSensorAreBackOnceTheStepHasRun) {
  config.FanControlEnable = 1;
  config.ThermalSensorMode = 1;
  SetFanSetting(2, kWorkedSetting);
  RestoreFanControl(&config);
  const test_support::HeldBeforeSleep monitorBefore(monitor);
  const test_support::HeldBeforeSleep smbusBefore(smbus);
  monitor.LoseStateForS3();
  smbus.LoseStateForS3();
  // Proves that sleep really lost something; without it the empty result at the end would show
  // nothing.
  EXPECT_FALSE(monitorBefore.NotHeldAgain().empty());
  EXPECT_EQ(smbusBefore.NotHeldAgain(),
            std::vector<std::string>{"temperature sensor: register 0x09 holds nothing, before sleep 0x00"});

  // The block is not rebuilt, so the second run starts with the images, gain and armed flag that
  // the first one stored in it.
  RestoreFanControl(&config);
  EXPECT_TRUE(monitorBefore.NotHeldAgain().empty());
  EXPECT_TRUE(smbusBefore.NotHeldAgain().empty());
  // Fan 2 carries a record for channel 0, and its image equals kWorkedImage: the channel byte
  // picks the calibration, not the fan's number.
  EXPECT_EQ(monitor.Section()->json()["fans"][2], "00112280FF163E9674913E963344");
}

}  // namespace
