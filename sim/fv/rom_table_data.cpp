#include "sim/fv/rom_table_data.h"

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "sim/firmware/text.h"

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
  out[at + kDataLengthOffset] = static_cast<uint8_t>(length);
  out[at + kDataLengthOffset + 1] = static_cast<uint8_t>(length >> 8);
}

// A number given as JSON number or as "0x.." text, at most `max`.
uint64_t UnsignedField(const nlohmann::json& j, const char* name, uint64_t max,
                       const std::string& where) {
  std::optional<uint64_t> value;
  if (j[name].is_number_unsigned()) {
    value = j[name].get<uint64_t>();
  } else if (j[name].is_string()) {
    value = ParseHexNumber(j[name].get<std::string>());
  }
  if (!value || *value > max) {
    throw std::invalid_argument(where + ": \"" + name + "\" must be a number from 0 to " +
                                Hex(max) + " (decimal or 0x hex text)");
  }
  return *value;
}

}  // namespace

std::vector<uint8_t> BuildRomTableData(const RomTableSpec& spec) {
  std::vector<uint8_t> out(kRecordsOffset, 0);
  for (size_t i = 0; i < 4; ++i) {
    out[kValueOffset + i] = static_cast<uint8_t>(spec.value >> (8 * i));
  }
  for (const RomTableRecordSpec& record : spec.records) {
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

void to_json(nlohmann::json& j, const RomTableSpec& spec) {
  nlohmann::json records = nlohmann::json::array();
  for (const RomTableRecordSpec& r : spec.records) {
    records.push_back({{"key", r.key}, {"subkey", r.subKey}, {"data", HexBytes(r.data.data(), r.data.size())}});
  }
  j = {{"value", spec.value}, {"records", records}, {"end_marker", spec.endMarker}};
}

void from_json(const nlohmann::json& j, RomTableSpec& spec) {
  if (!j.is_object()) {
    throw std::invalid_argument("rom table: expected an object");
  }
  spec = RomTableSpec{};
  if (j.contains("value")) {
    spec.value = static_cast<uint32_t>(UnsignedField(j, "value", 0xFFFFFFFF, "rom table"));
  }
  if (j.contains("end_marker")) {
    if (!j["end_marker"].is_boolean()) {
      throw std::invalid_argument("rom table: \"end_marker\" must be true or false");
    }
    spec.endMarker = j["end_marker"].get<bool>();
  }
  if (j.contains("records")) {
    if (!j["records"].is_array()) {
      throw std::invalid_argument("rom table: \"records\" must be an array");
    }
    for (const nlohmann::json& r : j["records"]) {
      if (!r.is_object()) {
        throw std::invalid_argument("rom table: each record must be an object");
      }
      RomTableRecordSpec record;
      if (!r.contains("key") || !r.contains("subkey")) {
        throw std::invalid_argument("rom table record: \"key\" and \"subkey\" are required");
      }
      record.key = static_cast<uint8_t>(UnsignedField(r, "key", 0xFF, "rom table record"));
      record.subKey = static_cast<uint8_t>(UnsignedField(r, "subkey", 0xFF, "rom table record"));
      if (r.contains("data")) {
        if (!r["data"].is_string()) {
          throw std::invalid_argument("rom table record: \"data\" must be a hex string");
        }
        std::optional<std::vector<uint8_t>> data = ParseHexBytes(r["data"].get<std::string>());
        if (!data) {
          throw std::invalid_argument("rom table record: \"data\" is not hex bytes");
        }
        record.data = std::move(*data);
      }
      spec.records.push_back(std::move(record));
    }
  }
}

}  // namespace sim
