/*
 * Zeroes the routing table at sleep and lists its bytes for comparison, both through the space's
 * Peek and Poke.
 */
#include "sim/chipset/interrupt_routing.h"

#include "sim/parts/text.h"

namespace sim {

void InterruptRouting::LoseStateForS3() {
  // The counter is an int because a uint8_t would wrap after 255 and never end the loop.
  for (int index = 0; index < 256; ++index) table_.Poke(static_cast<uint8_t>(index), 0);
}

std::optional<HeldState> InterruptRouting::Held() {
  HeldState held{"interrupt routing", {}};
  held.values.reserve(256);
  for (int index = 0; index < 256; ++index) {
    held.values.push_back({"index " + Hex(index, 2), Hex(table_.Peek(static_cast<uint8_t>(index)), 2)});
  }
  return held;
}

}  // namespace sim
