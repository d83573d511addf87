#include "sim/chipset/interrupt_routing.h"

#include "sim/firmware/text.h"

namespace sim {

void InterruptRouting::NoteBeforeSleep() {
  for (int index = 0; index < 256; ++index) before_[index] = table_.Peek(static_cast<uint8_t>(index));
}

void InterruptRouting::LoseStateForS3() {
  for (int index = 0; index < 256; ++index) table_.Poke(static_cast<uint8_t>(index), 0);
}

std::vector<std::string> InterruptRouting::CheckAfterResume() {
  std::vector<std::string> problems;
  for (int index = 0; index < 256; ++index) {
    const uint8_t now = table_.Peek(static_cast<uint8_t>(index));
    if (before_[index] != 0 && now != before_[index]) {
      problems.push_back("interrupt routing index " + Hex(index, 2) + " holds " + Hex(now, 2) + ", " +
                         Hex(before_[index], 2) + " before sleep");
    }
  }
  return problems;
}

std::optional<HeldState> InterruptRouting::Held() {
  HeldState held{"interrupt routing", {}, kPowerOnText};
  for (int index = 0; index < 256; ++index) {
    const uint8_t value = table_.Peek(static_cast<uint8_t>(index));
    if (value != 0) held.values.push_back({"index " + Hex(index, 2), Hex(value, 2)});
  }
  return held;
}

}  // namespace sim
