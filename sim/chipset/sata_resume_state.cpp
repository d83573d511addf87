/*
 * Reads each listed register from the controller's register block or through its Peek, masks it,
 * and pairs its name with hex text.
 */
#include "sim/chipset/sata_resume_state.h"

#include <bit>

#include "sim/parts/text.h"

namespace sim {

uint32_t SataResumeState::Value(const Item& item) const {
  const uint32_t raw =
      item.in_register_block ? controller_.BlockRegister(item.offset) : controller_.Peek(item.offset, item.bytes);
  return raw & item.mask;
}

std::optional<HeldState> SataResumeState::Held() {
  HeldState held{"SATA 00:11.0", {}};
  for (const Item& item : kItems) {
    // Rounds up to whole hex digits: mask 0x1FFFF is 17 bits wide and gives 5.
    const int digits = (std::bit_width(item.mask) + 3) / 4;
    held.values.push_back({item.name, Hex(Value(item), digits)});
  }
  return held;
}

}  // namespace sim
