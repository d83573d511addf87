/*
 * Loads JSON text and turns its nodes into checked C++ values, so that bad input ends in a
 * BoardFileError that says where it is. ReadJsonFile limits the size and passes the text to
 * ParseJsonText; the parsed document is then wrapped in a BoardFileValue. Elements, Member and
 * ForEachMember hand out child values with a longer path, and the typed readers return a value or
 * end in Fail. A BoardFileValue refers to its JSON node and does not copy it, so the document must
 * outlive the values taken from it.
 */
#include "sim/board/board_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include "sim/parts/text.h"

namespace sim {
namespace {

// Text that is not wholly a number gives nullopt, and so does one too large for 64 bits, which
// stoull reports by throwing. A leading zero does not mean octal: "010" is ten.
std::optional<uint64_t> ParseUnsignedText(const std::string& text) {
  if (text.empty()) return std::nullopt;
  size_t used = 0;
  uint64_t value;
  try {
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    value = std::stoull(hex ? text.substr(2) : text, &used, hex ? 16 : 10);
    // stoull stops quietly at the first character it cannot use, so "12ab" is caught by comparing
    // used, 2, with the length, 4. It also accepts a sign, and "-1" would wrap to the largest
    // 64-bit value, hence the search for signs and spaces.
    if (used != (hex ? text.size() - 2 : text.size()) || text.find_first_of("+- ") != std::string::npos) {
      return std::nullopt;
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return value;
}

// What an error says it got: a scalar as written (cut short, control characters escaped), a
// container by its type only, so a huge or deeply nested value is never printed; nothing at all
// of a secret.
std::string Shown(const nlohmann::json& value, bool secret) {
  const std::string type = value.type_name();
  if (secret) return "a " + type + " (not shown: it holds a password store)";
  if (value.is_object() || value.is_array()) return "an " + type;
  // The replace handler matters: by default dump throws on a string that is not valid UTF-8, and
  // that exception would take the place of the intended error.
  return Printable(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), 60);
}

}  // namespace

// It does not return, which is why the readers can use a value right after an if that calls it.
void BoardFileValue::Fail(const std::string& expectation) const {
  throw BoardFileError(Printable(path_) + ": expected " + expectation + ", got " + Shown(value_, secret_));
}

uint64_t BoardFileValue::Unsigned(uint64_t max) const {
  // Stays empty for a negative number, a fraction or another type, which then fails together with
  // values above max. With a max of 0xFF, 255, "255" and "0xFF" pass, while 256, -1 and 5.0 do
  // not.
  std::optional<uint64_t> value;
  if (value_.is_number_unsigned()) {
    value = value_.get<uint64_t>();
  } else if (value_.is_number_integer() && value_.get<int64_t>() >= 0) {
    value = static_cast<uint64_t>(value_.get<int64_t>());  // a document built in code, not parsed
  } else if (value_.is_string()) {
    value = ParseUnsignedText(value_.get<std::string>());
  }
  if (!value || *value > max) Fail("an integer from 0 to " + Hex(max));
  return *value;
}

bool BoardFileValue::Bool() const {
  if (!value_.is_boolean()) Fail("true or false");
  return value_.get<bool>();
}

std::string BoardFileValue::String() const {
  if (!value_.is_string()) Fail("a string");
  return value_.get<std::string>();
}

EFI_GUID BoardFileValue::Guid() const {
  std::optional<EFI_GUID> guid;
  if (value_.is_string()) guid = ParseGuid(value_.get<std::string>());
  if (!guid) Fail("a GUID such as \"9851740C-22E0-440D-9090-EF2D71C251C9\"");
  return *guid;
}

// Spaces are dropped before the digits are paired, so "0A 1B" and "0A1B" both give the bytes 0A
// and 1B. An empty string gives no bytes; callers that need a fixed length check it themselves.
std::vector<uint8_t> BoardFileValue::HexBytes() const {
  if (!value_.is_string()) Fail("a string of hex bytes");
  std::string digits;
  for (char c : value_.get<std::string>()) {
    if (c == ' ') continue;
    // isxdigit is undefined for negative values, which a plain char outside ASCII may have, hence
    // the cast.
    if (!std::isxdigit(static_cast<unsigned char>(c))) Fail("a string of hex bytes");
    digits.push_back(c);
  }
  if (digits.size() % 2 != 0) Fail("a string of hex bytes (an even number of digits)");
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < digits.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

std::vector<BoardFileValue> BoardFileValue::Elements() const {
  if (!value_.is_array()) Fail("an array");
  std::vector<BoardFileValue> elements;
  for (size_t i = 0; i < value_.size(); ++i) {
    elements.emplace_back(value_[i], path_ + "[" + std::to_string(i) + "]");
  }
  return elements;
}

void BoardFileValue::RequireObject() const {
  if (!value_.is_object()) Fail("an object");
}

void BoardFileValue::ForEachMember(
    const std::function<void(const std::string& key, const BoardFileValue& value)>& visit,
    std::initializer_list<const char*> allowed) const {
  RequireObject();
  // The default nlohmann object keeps its members sorted by key, so visits follow that order and
  // not the order in the file.
  for (auto it = value_.begin(); it != value_.end(); ++it) {
    // Paths are shown in errors: a key is kept escaped and cut there.
    const std::string child = path_.empty() ? Printable(it.key()) : path_ + "." + Printable(it.key());
    // Each key is checked just before its own visit, so members ahead of an unknown one have
    // already been applied when the error is thrown. With no list every key reaches visit, which
    // must refuse the unknown ones itself.
    if (allowed.size() != 0) {
      bool known = false;
      std::string names;
      for (const char* name : allowed) {
        known = known || it.key() == name;
        names += std::string(names.empty() ? "" : ", ") + name;
      }
      if (!known) throw BoardFileError(child + ": unknown key (known here: " + names + ")");
    }
    visit(it.key(), BoardFileValue(it.value(), child));
  }
}

BoardFileValue BoardFileValue::Member(const std::string& key) const {
  // Without this, contains would return false for a value that is no object, and the error would
  // say "missing" instead of naming the wrong type.
  RequireObject();
  const std::string child = path_.empty() ? Printable(key) : path_ + "." + Printable(key);
  if (!value_.contains(key)) throw BoardFileError(child + ": missing");
  return BoardFileValue(value_.at(key), child);
}

uint64_t ParseUnsignedKey(const std::string& key, uint64_t max, const std::string& path) {
  std::optional<uint64_t> value = ParseUnsignedText(key);
  if (!value || *value > max) {
    throw BoardFileError(Printable(path) + ": key \"" + Printable(key) + "\" is not an integer from 0 to " + Hex(max));
  }
  return *value;
}

nlohmann::json ReadJsonFile(const std::string& path) {
  const std::string shown = Printable(path, kShownPathLength);
  std::error_code error;
  // Opening a folder as a stream can succeed and fail only at the first read, so it is tested
  // beforehand. The overload with an error code does not throw; a path that does not exist goes on
  // to the open below.
  if (std::filesystem::is_directory(path, error)) throw BoardFileError(shown + " is a folder, not a file");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw BoardFileError("cannot read " + shown + ": " + std::strerror(errno));
  // Read at most one byte past the limit: a larger file (or an endless one, /dev/zero) is refused
  // without holding more than that.
  std::string text;
  char chunk[64 * 1024];
  // A short last read sets the stream's fail state but still delivers bytes, so gcount decides and
  // not the stream. The size is tested before each chunk, so the text exceeds the limit by one
  // chunk at most.
  while (text.size() <= kJsonFileLimit && in.read(chunk, sizeof chunk).gcount() > 0) {
    text.append(chunk, static_cast<size_t>(in.gcount()));
  }
  if (in.bad()) throw BoardFileError("cannot read " + shown);
  if (text.size() > kJsonFileLimit) {
    throw BoardFileError(shown + " is larger than " + std::to_string(kJsonFileLimit >> 20) + " MiB");
  }
  return ParseJsonText(text, shown);
}

// The source goes into messages as it is, so the caller escapes it first, as ReadJsonFile does.
// parse_error derives from nlohmann's exception class and therefore has to be caught ahead of it.
nlohmann::json ParseJsonText(const std::string& text, const std::string& source) {
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& failure) {
    // The parser's own message quotes the text around the fault, which may be a password
    // store's bytes: only the position is given.
    throw BoardFileError(source + " is not valid JSON (" + LineAndColumn(text, failure.byte) + ")");
  } catch (const nlohmann::json::exception& failure) {
    // A number too large for a double (1e999), and the like.
    throw BoardFileError(
        source + " is not usable JSON: " +
        (failure.id == 406 ? std::string("a number is out of range") : "error " + std::to_string(failure.id)));
  }
}

}  // namespace sim
