/*
 * Serializes a RomTableSpec into the table's bytes: a fixed 8-byte start, then each record as
 * header plus data with no padding between them. One record with 3 data bytes and the end marker
 * gives 8 + 9 + 3 + 9 = 29 bytes.
 */
#include "sim/fv/rom_table_data.h"

#include <stdexcept>
#include <string>

namespace sim {

namespace {

constexpr size_t kValueOffset = 4;
constexpr size_t kRecordsOffset = 8;
constexpr size_t kDataLengthOffset = 5;

void AppendRecordHeader(std::vector<uint8_t>& out, uint8_t key, uint8_t subKey, size_t length) {
  size_t at = out.size();
  out.resize(at + kRomTableRecordHeaderBytes, 0);
  out[at] = key;
  out[at + 1] = subKey;
  // Low byte first: a length of 0x0123 is stored as 0x23, 0x01. Header bytes not set here stay
  // zero from the resize.
  out[at + kDataLengthOffset] = static_cast<uint8_t>(length);
  out[at + kDataLengthOffset + 1] = static_cast<uint8_t>(length >> 8);
}

}  // namespace

std::vector<uint8_t> BuildRomTableData(const RomTableSpec& spec) {
  std::vector<uint8_t> out(kRecordsOffset, 0);
  for (size_t i = 0; i < 4; ++i) {
    out[kValueOffset + i] = static_cast<uint8_t>(spec.value >> (8 * i));
  }
  for (const RomTableRecordSpec& record : spec.records) {
    // The header holds the length in two bytes, so a longer one would be cut silently.
    if (record.data.size() > 0xFFFF) {
      throw std::invalid_argument("rom table record: data longer than 65535 bytes");
    }
    AppendRecordHeader(out, record.key, record.subKey, record.data.size());
    out.insert(out.end(), record.data.begin(), record.data.end());
  }
  if (spec.endMarker) {
    AppendRecordHeader(out, kRomTableEndMarkerSubKey, kRomTableEndMarkerSubKey, 0);
  }
  return out;
}

}  // namespace sim
