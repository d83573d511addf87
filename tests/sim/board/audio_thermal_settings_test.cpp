// Board-file keys of the HD audio controller, the hardware monitor, the SMBus host and the
// microcontroller.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sim/board/board_config.h"
#include "sim/board/board_file.h"

namespace {

// Applies one document covering four sections to the default board and checks the field behind
// each key. Integers come as JSON numbers or as "0x" strings, and the word "never" turns a count
// of reads into an empty optional.
TEST(AudioThermalSettings, AppliesEveryKey) {
  sim::BoardConfig config = sim::DefaultBoardConfig();
  sim::ApplyBoardFile(config, nlohmann::json::parse(R"({
    "hd_audio": {"bar": "0xFE000000", "bar_reads_zero": true, "reset": "never-enters", "stuck_busy": true,
                 "codecs": [{"sdin": 1, "vendor_id": "0x10EC0262"}, {"sdin": 3, "vendor_id": "0x11D41984"}]},
    "hardware_monitor": {"gain_byte": "0xC5"},
    "smbus": {"io_base": "0x0B20", "semaphore": 4, "busy_reads": "never"},
    "microcontroller": {"present": false, "acknowledge_after_reads": "never"}
  })"),
                      "b.json");
  EXPECT_EQ(config.hdAudio.bar, 0xFE000000u);
  EXPECT_TRUE(config.hdAudio.bar_reads_zero);
  EXPECT_EQ(config.hdAudio.reset, sim::HdAudioOptions::Reset::kNeverEnters);
  EXPECT_TRUE(config.hdAudio.stuck_busy);
  // The codecs array becomes a map from SDIN line to vendor id, so a line can hold one codec at
  // most and lines may be skipped, here 0 and 2.
  EXPECT_EQ(config.hdAudio.codecs, (std::map<uint8_t, uint32_t>{{1, 0x10EC0262}, {3, 0x11D41984}}));
  EXPECT_EQ(config.hardwareMonitor.gain_byte, 0xC5);
  EXPECT_EQ(config.smbus.io_base, 0x0B20);
  EXPECT_EQ(config.smbus.semaphore_held_reads, 4u);
  EXPECT_EQ(config.smbus.busy_reads, std::nullopt);
  EXPECT_FALSE(config.microcontroller.present);
  EXPECT_EQ(config.microcontroller.acknowledge_after_reads, std::nullopt);

  // Reuses the config from above, so "never" has to replace the 4 already stored. "never" gives an
  // empty optional and "granted" gives 0; the two must stay distinct.
  sim::ApplyBoardFile(config, nlohmann::json::parse(R"({"smbus": {"semaphore": "never"}})"), "b.json");
  EXPECT_EQ(config.smbus.semaphore_held_reads, std::nullopt);
  sim::ApplyBoardFile(config, nlohmann::json::parse(R"({"smbus": {"semaphore": "granted"}})"), "b.json");
  EXPECT_EQ(config.smbus.semaphore_held_reads, 0u);
}

TEST(AudioThermalSettings, BadValuesAreRefusedNamingTheKey) {
  struct Bad {
    const char* document;
    const char* message;
  };
  // Each message is only the required start of the error text, so the last row can stop at
  // "expected". Values sit just past a limit where there is one: sdin 4 against a maximum of 3,
  // io_base 0xFFF0 against 0xFFE0.
  const Bad cases[] = {
      {R"({"hd_audio": {"reset": "sometimes"}})",
       "b.json: hd_audio.reset: expected \"normal\", \"never-leaves\" or \"never-enters\""},
      {R"({"hd_audio": {"codecs": [{"sdin": 4, "vendor_id": 1}]}})",
       "b.json: hd_audio.codecs[0].sdin: expected an integer from 0 to 0x3"},
      {R"({"hd_audio": {"codecs": [{"sdin": 0, "vendor_id": 1}, {"sdin": 0, "vendor_id": 2}]}})",
       "b.json: hd_audio.codecs[1].sdin: expected one codec per SDIN line"},
      {R"({"hardware_monitor": {"gain": 1}})", "b.json: hardware_monitor.gain: unknown key"},
      {R"({"smbus": {"io_base": "0xFFF0"}})", "b.json: smbus.io_base: expected an integer from 0 to 0xFFE0"},
      {R"({"microcontroller": {"present": 1}})", "b.json: microcontroller.present: expected"},
  };
  for (const Bad& bad : cases) {
    // A fresh board for each case keeps whatever a refused document set before its error out of
    // the next one.
    sim::BoardConfig config = sim::DefaultBoardConfig();
    try {
      sim::ApplyBoardFile(config, nlohmann::json::parse(bad.document), "b.json");
      // ADD_FAILURE records the failure and lets the loop go on, where FAIL would leave the test
      // and skip the remaining cases.
      ADD_FAILURE() << "accepted " << bad.document;
    } catch (const sim::BoardFileError& error) {
      // rfind with position 0 can match only at the start of the text, so a result of 0 means the
      // message begins with the expected words.
      EXPECT_EQ(std::string(error.what()).rfind(bad.message, 0), 0u) << error.what();
    }
  }
}

}  // namespace
