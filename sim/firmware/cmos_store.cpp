/*
 * Keeps a sparse map from token to byte, logs the writes that change what a read returns, and
 * converts the map to and from JSON with hex keys and values.
 */
#include "sim/firmware/cmos_store.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "sim/parts/text.h"

namespace sim {

UINT8 CmosStore::Read(UINT16 token) const {
  auto it = values_.find(token);
  return it == values_.end() ? defaultValue_ : it->second;
}

void CmosStore::Write(UINT16 token, UINT8 value, const std::string& via, const std::string& image) {
  UINT8 old = Read(token);
  values_[token] = value;
  // The comparison is with what a read returned before, so a first write of the default byte
  // stores an entry but logs nothing.
  if (old != value) changes_.push_back(CmosChange{token, old, value, via, image});
}

nlohmann::json CmosStore::Save() const {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [token, value] : values_) object[Hex(token, 4)] = Hex(value, 2);
  return object;
}

void CmosStore::Load(const nlohmann::json& object, const std::string& source) {
  if (!object.is_object()) throw std::runtime_error(source + ": \"cmos\" is not an object");
  // Parsing fills a local map that replaces the live one only after the whole object has passed,
  // so a throw leaves the store as it was.
  std::map<UINT16, UINT8> loaded;
  for (const auto& [key, value] : object.items()) {
    auto token = ParseHexNumber(key);
    if (!token || *token > 0xFFFF) {
      throw std::runtime_error(source + ": cmos token \"" + key + "\" is not a 16-bit 0x.. number");
    }
    auto byte = value.is_string() ? ParseHexNumber(value.get<std::string>()) : std::nullopt;
    if (!byte || *byte > 0xFF) {
      throw std::runtime_error(source + ": cmos " + key + " value is not a byte such as \"0x12\"");
    }
    loaded[static_cast<UINT16>(*token)] = static_cast<UINT8>(*byte);
  }
  values_ = std::move(loaded);
}

}  // namespace sim
