// Board-file key "registers": initial register values keyed by trace target names.
#include <nlohmann/json.hpp>

#include "sim/board/board_config.h"
#include "sim/board/board_file.h"
#include "sim/parts/text.h"

namespace sim {
namespace {

// Bytes a value gives itself: two hex digits per byte when "0x" is followed by 2, 4, 8 or 16 of
// them, else the smallest of 1, 2, 4 and 8 that holds it.
uint8_t ValueBytes(const BoardFileValue& value, uint64_t number) {
  if (value.json().is_string()) {
    const std::string text = value.String();
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
      const size_t digits = text.size() - 2;
      if (digits == 2 || digits == 4 || digits == 8 || digits == 16) return static_cast<uint8_t>(digits / 2);
    }
  }
  return number <= 0xFF ? 1 : number <= 0xFFFF ? 2 : number <= 0xFFFFFFFF ? 4 : 8;
}

// The widths a target's register takes: the bridge space's are 32-bit; configuration registers
// and ports 8, 16 or 32; memory up to 64; the index spaces' byte registers one or more in a row.
bool WidthFits(Target::Space space, uint8_t bytes) {
  switch (space) {
    case Target::Space::kBridge: return bytes == 4;
    case Target::Space::kMem: return true;
    default: return bytes <= 4;
  }
}

}  // namespace

void ApplyRegisterSettings(const BoardFileValue& value, BoardConfig& config) {
  config.registers.clear();
  value.ForEachMember([&](const std::string& name, const BoardFileValue& member) {
    const std::optional<Target> target = ParseTargetName(name);
    if (!target) {
      throw BoardFileError(member.path() +
                           ": unknown register (trace target names: pci:BB:DD.F:RRR, pm:II, pm2:II, route:II, "
                           "cd4:II, mbox:RR, cfgport:RR, ab:XXXXXXXX, io:PPPP, mem:AAAAAAAA)");
    }
    const uint64_t number = member.Unsigned(UINT64_MAX);
    uint8_t bytes = ValueBytes(member, number);
    if (target->space == Target::Space::kBridge && bytes < 4) bytes = 4;
    if (!WidthFits(target->space, bytes)) {
      member.Fail(target->space == Target::Space::kBridge ? "a 32-bit value" : "a value of at most 32 bits");
    }
    config.registers.push_back({member.path(), *target, bytes, number});
  });
}

}  // namespace sim
