/*
 * Converts between a target's parts and its text name, with one table driving both directions.
 * TargetName looks up the row by space and writes prefix and digits; ParseTargetName looks it up
 * by prefix and checks each number against its range. A new space needs a row here, or it would be
 * named and parsed wrongly.
 */
#include "sim/bus/target_name.h"

#include "sim/bus/trace.h"

namespace sim {
namespace {

struct SpaceName {
  Target::Space space;
  const char* prefix;
  int digits;    // of the number
  uint64_t max;  // the largest number
};

// clang-format off
constexpr SpaceName kSpaceNames[] = {
    {Target::Space::kPci, "pci", 3, 0xFFF},
    {Target::Space::kPm, "pm", 2, 0xFF},
    {Target::Space::kPm2, "pm2", 2, 0xFF},
    {Target::Space::kRoute, "route", 2, 0xFF},
    {Target::Space::kCd4, "cd4", 2, 0xFF},
    {Target::Space::kMailbox, "mbox", 2, 0xFF},
    {Target::Space::kCfgPort, "cfgport", 2, 0xFF},
    {Target::Space::kBridge, "ab", 8, 0xFFFFFFFF},
    {Target::Space::kIo, "io", 4, 0xFFFF},
    {Target::Space::kMem, "mem", 8, 0xFFFFFFFF},
};
// clang-format on

const SpaceName& NameOf(Target::Space space) {
  for (const SpaceName& name : kSpaceNames) {
    if (name.space == space) return name;
  }
  // Reached only for a space without a row, which then takes the pci prefix and digit count.
  return kSpaceNames[0];
}

// Hex digits only, at most `max`.
std::optional<uint64_t> HexField(const std::string& text, uint64_t max) {
  // Sixteen digits are the most that fit in 64 bits, so stoull below cannot overflow; the digit
  // check also keeps out the signs, spaces and 0x that stoull would accept.
  if (text.empty() || text.size() > 16 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    return std::nullopt;
  }
  const uint64_t value = std::stoull(text, nullptr, 16);
  if (value > max) return std::nullopt;
  return value;
}

}  // namespace

const char* TargetPrefix(Target::Space space) {
  return NameOf(space).prefix;
}

std::string TargetName(const Target& target) {
  const SpaceName& name = NameOf(target.space);
  // Written into one buffer: the trace names every access it writes, and a step every register.
  char text[64];
  // end is the next free position, and PutHexDigits returns it moved past the digits it wrote; no
  // terminator is needed because the string is built from the two pointers.
  char* end = text;
  for (const char* prefix = name.prefix; *prefix != '\0'; ++prefix) *end++ = *prefix;
  *end++ = ':';
  if (target.space == Target::Space::kPci) {
    end = PutHexDigits(end, target.pci.bus, 2);
    *end++ = ':';
    end = PutHexDigits(end, target.pci.device, 2);
    *end++ = '.';
    end = PutHexDigits(end, target.pci.function, 1);
    *end++ = ':';
  }
  end = PutHexDigits(end, target.number, name.digits);
  return std::string(text, end);
}

std::optional<Target> ParseTargetName(const std::string& text) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return std::nullopt;
  const std::string prefix = text.substr(0, colon);
  std::string rest = text.substr(colon + 1);
  for (const SpaceName& name : kSpaceNames) {
    // The whole prefix is compared, so pm does not take a pm2 name. It is case-sensitive, unlike
    // the digits.
    if (prefix != name.prefix) continue;
    Target target;
    target.space = name.space;
    if (name.space == Target::Space::kPci) {
      // BB:DD.F:RRR
      const size_t first = rest.find(':');
      const size_t dot = rest.find('.');
      const size_t last = rest.rfind(':');
      // For 00:1F.3:040 the separators are at 2, 5 and 7, which gives bus 00, device 1F, function
      // 3 and register 040. A single colon makes last equal first and is refused; a surplus colon
      // ends up inside a field, where HexField refuses it.
      if (first == std::string::npos || dot == std::string::npos || last == first || dot < first || dot > last) {
        return std::nullopt;
      }
      const auto bus = HexField(rest.substr(0, first), 0xFF);
      const auto device = HexField(rest.substr(first + 1, dot - first - 1), 0x1F);
      const auto function = HexField(rest.substr(dot + 1, last - dot - 1), 7);
      if (!bus || !device || !function) return std::nullopt;
      target.pci = {static_cast<uint8_t>(*bus), static_cast<uint8_t>(*device), static_cast<uint8_t>(*function)};
      rest = rest.substr(last + 1);
    }
    const auto number = HexField(rest, name.max);
    if (!number) return std::nullopt;
    target.number = *number;
    return target;
  }
  return std::nullopt;
}

}  // namespace sim
