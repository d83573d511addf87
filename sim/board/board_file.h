// Board files: JSON documents that override the default board.
//
// A board file is one JSON object. Each top-level key belongs to one component of the board and
// is applied by that component's handler (see board_config.cpp, kBoardKeys); a key nobody
// handles, or a value of the wrong shape, is refused with a BoardFileError naming the key path
// ("chip.revision: expected an integer from 0 to 255, got \"x\"").
//
// BoardFileValue is the reader handlers use: it knows where it is in the document, so every
// error names its key.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/uefi_types.h"

namespace sim {

class BoardFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class BoardFileValue {
 public:
  BoardFileValue(const nlohmann::json& value, std::string path, bool secret = false)
      : value_(value), path_(std::move(path)), secret_(secret) {}

  // The same value, whose errors never show it (a password store's data or backup byte).
  BoardFileValue Secret() const { return BoardFileValue(value_, path_, true); }

  const std::string& path() const { return path_; }
  const nlohmann::json& json() const { return value_; }

  // Integers are JSON numbers or strings "0x..." / decimal, within [0, max].
  uint64_t Unsigned(uint64_t max) const;
  bool Bool() const;
  std::string String() const;
  EFI_GUID Guid() const;
  // A string of hex digit pairs ("0A1B..."; spaces allowed between bytes).
  std::vector<uint8_t> HexBytes() const;
  // The string read as a name by `parse`, which throws std::invalid_argument for a name it does
  // not know; such a name fails with `expectation` (the names it knows).
  template <typename Parse>
  auto Name(Parse parse, const std::string& expectation) const {
    try {
      return parse(String());
    } catch (const std::invalid_argument&) {
      Fail(expectation);
    }
  }

  // Array elements, each with its path "key[3]".
  std::vector<BoardFileValue> Elements() const;
  // Every member of an object, after checking that each key is one of `allowed` (when given).
  void ForEachMember(const std::function<void(const std::string& key, const BoardFileValue& value)>& visit,
                     std::initializer_list<const char*> allowed = {}) const;
  // The member `key` of an object; a BoardFileError naming it when it is missing.
  BoardFileValue Member(const std::string& key) const;

  [[noreturn]] void Fail(const std::string& expectation) const;

 private:
  void RequireObject() const;
  const nlohmann::json& value_;
  std::string path_;
  bool secret_ = false;
};

// Parses an integer key of an object ("0x82B8", "17") within [0, max], naming `path` on error.
uint64_t ParseUnsignedKey(const std::string& key, uint64_t max, const std::string& path);

// Reads and parses a JSON file; throws BoardFileError naming the file when it cannot, or when it
// holds more than kJsonFileLimit bytes.
constexpr size_t kJsonFileLimit = 16u << 20;
nlohmann::json ReadJsonFile(const std::string& path);
// Parses JSON text; a BoardFileError naming `source` and, for a syntax error, the line and column
// (never the text around it) when it cannot.
nlohmann::json ParseJsonText(const std::string& text, const std::string& source);

}  // namespace sim
