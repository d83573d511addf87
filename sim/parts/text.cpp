/*
 * Converts GUIDs, names, numbers and byte strings between binary values and the text used in
 * reports and logs. The GUID and hex parsers share one field reader, which relies on its callers
 * to check the length and yields nullopt on a bad digit. Hex numbers share one digit writer, and
 * variable names pass through the UTF-16 to UTF-8 conversion. No state is kept between calls.
 */
#include "sim/parts/text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace sim {

std::string FormatGuid(const EFI_GUID& guid) {
  char text[37];
  std::snprintf(text, sizeof(text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", guid.Data1, guid.Data2,
                guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                guid.Data4[6], guid.Data4[7]);
  return text;
}

bool SameGuid(const EFI_GUID& a, const EFI_GUID& b) {
  // The bytes can be compared directly because the fields, 4 + 2 + 2 + 8 bytes, leave no padding.
  return std::memcmp(&a, &b, sizeof(EFI_GUID)) == 0;
}

namespace {

// Callers must ensure that `begin + digits` lies within the text and that `digits` is at most 16,
// since a seventeenth digit would push the first out of the 64-bit value.
std::optional<uint64_t> ParseHexField(const std::string& text, size_t begin, size_t digits) {
  uint64_t value = 0;
  for (size_t i = begin; i < begin + digits; ++i) {
    char c = text[i];
    int nibble;
    if (c >= '0' && c <= '9') {
      nibble = c - '0';
    } else if (c >= 'A' && c <= 'F') {
      nibble = c - 'A' + 10;
    } else if (c >= 'a' && c <= 'f') {
      nibble = c - 'a' + 10;
    } else {
      return std::nullopt;
    }
    value = value << 4 | static_cast<uint64_t>(nibble);
  }
  return value;
}

}  // namespace

std::optional<EFI_GUID> ParseGuid(const std::string& text) {
  // The length is tested first, so the dash positions and the field offsets below exist.
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') {
    return std::nullopt;
  }
  EFI_GUID guid{};
  auto d1 = ParseHexField(text, 0, 8);
  auto d2 = ParseHexField(text, 9, 4);
  auto d3 = ParseHexField(text, 14, 4);
  if (!d1 || !d2 || !d3) return std::nullopt;
  guid.Data1 = static_cast<UINT32>(*d1);
  guid.Data2 = static_cast<UINT16>(*d2);
  guid.Data3 = static_cast<UINT16>(*d3);
  // Text offsets of the last eight bytes; the jump from 21 to 24 steps over the dash at 23.
  static constexpr size_t kByteOffsets[8] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (size_t i = 0; i < 8; ++i) {
    auto b = ParseHexField(text, kByteOffsets[i], 2);
    if (!b) return std::nullopt;
    guid.Data4[i] = static_cast<UINT8>(*b);
  }
  return guid;
}

std::string VariableNameForLog(const CHAR16* name) {
  if (name == nullptr) return "(null)";
  std::u16string text;
  for (; *name != 0 && text.size() < 512; ++name) text += *name;
  return Utf16ToUtf8(text);
}

std::string Utf16ToUtf8(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, which is
      // written below as F0 9F 98 80.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

std::u16string Utf8ToUtf16(const std::string& text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    auto byte = static_cast<unsigned char>(text[i]);
    uint32_t cp;
    size_t extra;
    if (byte < 0x80) {
      cp = byte;
      extra = 0;
    } else if ((byte & 0xE0) == 0xC0) {
      cp = byte & 0x1F;
      extra = 1;
    } else if ((byte & 0xF0) == 0xE0) {
      cp = byte & 0x0F;
      extra = 2;
    } else {
      cp = byte & 0x07;
      extra = 3;
    }
    ++i;
    // The bound on `i` ends a sequence cut off by the end of the text instead of reading past it.
    for (size_t k = 0; k < extra && i < text.size(); ++k, ++i) {
      cp = cp << 6 | (static_cast<unsigned char>(text[i]) & 0x3F);
    }
    // Beyond 16 bits a surrogate pair is needed: 0x1F600 less 0x10000 is 0xF600, split into D83D
    // and DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

constexpr char kHexDigits[] = "0123456789ABCDEF";

std::string HexBytes(const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out += kHexDigits[bytes[i] >> 4];
    out += kHexDigits[bytes[i] & 0xF];
  }
  return out;
}

char* PutHexDigits(char* out, uint64_t value, int digits) {
  // Counts the digits the value needs, at least one so that zero prints as 0. The width can only
  // widen this: 0x1F with `digits` 4 gives 001F, with 1 it stays 1F.
  int count = 1;
  for (uint64_t rest = value >> 4; rest != 0; rest >>= 4) ++count;
  const int width = digits > 16 ? 16 : digits;
  if (count < width) count = width;
  for (int i = count - 1; i >= 0; --i) {
    out[i] = kHexDigits[value & 0xF];
    value >>= 4;
  }
  return out + count;
}

std::string HexDigits(uint64_t value, int digits) {
  // A 64-bit value takes at most 16 digits and the width is capped there too. The length comes
  // from the returned end, so no NUL is needed.
  char text[16];
  return std::string(text, PutHexDigits(text, value, digits));
}

std::string Hex(uint64_t value, int digits) {
  return "0x" + HexDigits(value, digits);
}

std::optional<std::vector<uint8_t>> ParseHexBytes(const std::string& text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < text.size(); i += 2) {
    auto value = ParseHexField(text, i, 2);
    if (!value) return std::nullopt;
    bytes.push_back(static_cast<uint8_t>(*value));
  }
  return bytes;
}

std::optional<uint64_t> ParseHexNumber(const std::string& text) {
  // 18 characters are the prefix and 16 digits, the most that fit in 64 bits.
  if (text.size() < 3 || text.size() > 18 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) {
    return std::nullopt;
  }
  return ParseHexField(text, 2, text.size() - 2);
}

std::string Printable(const std::string& text, size_t limit) {
  std::string shown;
  for (size_t i = 0; i < text.size(); ++i) {
    // Reached only when a character beyond the limit exists, so text of exactly `limit` characters
    // gets no dots.
    if (i == limit) return shown + "...";
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) {
      static constexpr char kDigits[] = "0123456789ABCDEF";
      shown += {'\\', 'x', kDigits[c >> 4], kDigits[c & 0xF]};
    } else {
      shown.push_back(static_cast<char>(c));
    }
  }
  return shown;
}

std::string LineAndColumn(const std::string& text, size_t byte) {
  // The parser counts bytes from 1 and points at the last byte it read.
  const size_t end = std::min(byte == 0 ? 0 : byte - 1, text.size());
  size_t line = 1, column = 1;
  for (size_t i = 0; i < end; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

}  // namespace sim
