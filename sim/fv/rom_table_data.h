// The ROM data table as the board carries it: TableValue and keyed records, built into the data
// of the table file's raw section. Board files give it as the "rom_table" key
// (sim/board/setup_settings.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

struct RomTableRecordSpec {
  uint8_t key = 0;
  uint8_t subKey = 0;
  std::vector<uint8_t> data;
};

struct RomTableSpec {
  uint32_t value = 0;
  std::vector<RomTableRecordSpec> records;
  bool endMarker = true;  // false builds a damaged table that just stops after its last record
};

constexpr uint8_t kRomTableEndMarkerSubKey = 0xFF;
constexpr size_t kRomTableRecordHeaderBytes = 9;

// Bytes 0-3 (zero), TableValue at 4-7, the records from byte 8, then the end marker record.
// A record's data longer than 65535 bytes is an error (std::invalid_argument).
std::vector<uint8_t> BuildRomTableData(const RomTableSpec& spec);

}  // namespace sim
