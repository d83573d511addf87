// Text forms of firmware values for reports, logs and the state file.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/uefi_types.h"

namespace sim {

// Registry form without braces, upper case: 9851740C-22E0-440D-9090-EF2D71C251C9.
std::string FormatGuid(const EFI_GUID& guid);
// All sixteen bytes equal.
bool SameGuid(const EFI_GUID& a, const EFI_GUID& b);
// The inverse of FormatGuid (either case accepted); nullopt when the text is not a GUID.
std::optional<EFI_GUID> ParseGuid(const std::string& text);

// UTF-16 variable names to and from UTF-8. Lone surrogates become U+FFFD.
std::string Utf16ToUtf8(const std::u16string& text);
std::u16string Utf8ToUtf16(const std::string& text);
// A NUL-terminated name an image passed, for the service log: at most 512 characters are read,
// so a name without its NUL cannot run the log off the end of memory; null gives "(null)".
std::string VariableNameForLog(const CHAR16* name);

// Text from outside (a name, an argument) made safe to echo to a terminal: control characters and
// DEL as \xNN, and at most `limit` characters kept, the rest shown as "...".
std::string Printable(const std::string& text, size_t limit = 80);
// A file or folder name is shown up to this length: long enough for any real path.
constexpr size_t kShownPathLength = 255;

// "line L, column C" of the 1-based byte position a JSON parse error reports in `text`; a parse
// error is told by its position, never by the text around it (which may be a password's bytes).
std::string LineAndColumn(const std::string& text, size_t byte);

std::string HexBytes(const void* data, size_t size);  // "0A1B2C", upper case
// Upper-case hex, zero-padded to at least `digits` (at most 16), without "0x": the trace's form.
std::string HexDigits(uint64_t value, int digits);
// The same digits written at `out` (room for 16), for text built without a string per number;
// returns the end of what it wrote.
char* PutHexDigits(char* out, uint64_t value, int digits);
std::string Hex(uint64_t value, int digits = 0);  // "0x82B8": "0x" and HexDigits
// Inverses of HexBytes and Hex ("0x" followed by 1 to 16 hex digits); nullopt when malformed.
std::optional<std::vector<uint8_t>> ParseHexBytes(const std::string& text);
std::optional<uint64_t> ParseHexNumber(const std::string& text);

}  // namespace sim
