#include "sim/chipset/sata_resume_state.h"

#include "sim/firmware/text.h"

namespace sim {

uint32_t SataResumeState::Value(const Item& item) const {
  const uint32_t raw =
      item.in_register_block ? controller_.BlockRegister(item.offset) : controller_.Peek(item.offset, item.bytes);
  return raw & item.mask;
}

void SataResumeState::NoteBeforeSleep() {
  for (size_t i = 0; i < std::size(kItems); ++i) before_[i] = Value(kItems[i]);
}

std::vector<std::string> SataResumeState::CheckAfterResume() {
  std::vector<std::string> problems;
  for (size_t i = 0; i < std::size(kItems); ++i) {
    const uint32_t now = Value(kItems[i]);
    if (now == before_[i]) continue;
    problems.push_back(std::string("SATA 00:11.0 ") + kItems[i].name + " holds " + Hex(now) + ", " + Hex(before_[i]) +
                       " before sleep");
  }
  return problems;
}

}  // namespace sim
