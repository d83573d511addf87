// Battery-backed CMOS bytes numbered by 16-bit tokens, one byte per token, shared by the
// boot-time CmosAccess and the SmmCmosAccess instances.
//
// A token never written reads the board's default byte (0x00 unless the board sets another);
// every token number is accepted, since the platform component's numbering is not this
// simulator's business. Values persist with the variables in the state file. Writes are logged
// with their old and new values; tokens in the redaction set (password backups) keep their
// values out of every report.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/uefi_types.h"

namespace sim {

struct CmosChange {
  UINT16 token = 0;
  UINT8 oldValue = 0;
  UINT8 newValue = 0;
  std::string via;    // "CmosAccess", "SmmCmosAccess" or "board"
  std::string image;  // image running at the time, "" when unknown
};

class CmosStore {
 public:
  UINT8 Read(UINT16 token) const;
  // Records a change when the value differs from the present one.
  void Write(UINT16 token, UINT8 value, const std::string& via, const std::string& image);
  // Board set-up before power-on: sets a value without logging a change.
  void Preset(UINT16 token, UINT8 value) { values_[token] = value; }

  void setDefaultValue(UINT8 value) { defaultValue_ = value; }
  UINT8 defaultValue() const { return defaultValue_; }

  void Redact(UINT16 token) { redacted_.insert(token); }
  bool IsRedacted(UINT16 token) const { return redacted_.count(token) != 0; }
  const std::set<UINT16>& redacted() const { return redacted_; }

  const std::map<UINT16, UINT8>& values() const { return values_; }  // tokens ever set
  const std::vector<CmosChange>& changes() const { return changes_; }

  // State file "cmos" object: {"0x82B8": "0x12", ...}. Load replaces every value and records
  // no change; malformed content throws std::runtime_error naming `source`.
  nlohmann::json Save() const;
  void Load(const nlohmann::json& object, const std::string& source);

 private:
  std::map<UINT16, UINT8> values_;
  std::vector<CmosChange> changes_;
  std::set<UINT16> redacted_;
  UINT8 defaultValue_ = 0x00;
};

}  // namespace sim
