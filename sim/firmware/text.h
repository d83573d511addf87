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

std::string HexBytes(const void* data, size_t size);  // "0A1B2C", upper case
std::string Hex(uint64_t value, int digits = 0);       // "0x82B8"; digits = zero-padded width
// Inverses of HexBytes and Hex ("0x" followed by 1 to 16 hex digits); nullopt when malformed.
std::optional<std::vector<uint8_t>> ParseHexBytes(const std::string& text);
std::optional<uint64_t> ParseHexNumber(const std::string& text);

}  // namespace sim
