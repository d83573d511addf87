#include "sim/chipset/resume_registers.h"

namespace sim {

void ChipsetResumeRegisters::NoteBeforeSleep() {
  for (size_t i = 0; i < std::size(kRegisters); ++i) {
    before_[i] = static_cast<uint32_t>(block_.Peek(kRegisters[i].offset, kRegisters[i].bytes)) & kRegisters[i].mask;
  }
}

void ChipsetResumeRegisters::LoseStateForS3() {
  for (const Register& r : kRegisters) {
    const uint64_t kept = block_.Peek(r.offset, r.bytes) & ~uint64_t{r.mask};
    block_.Poke(r.offset, r.bytes, kept);
  }
}

std::vector<std::string> ChipsetResumeRegisters::CheckAfterResume() {
  std::vector<std::string> problems;
  for (size_t i = 0; i < std::size(kRegisters); ++i) {
    const Register& r = kRegisters[i];
    const uint32_t now = static_cast<uint32_t>(block_.Peek(r.offset, r.bytes)) & r.mask;
    if (before_[i] != kPowerOnValue && now != before_[i]) {
      problems.push_back(std::string(r.name) + " holds 0x" + HexDigits(now, 2 * r.bytes) + ", 0x" +
                         HexDigits(before_[i], 2 * r.bytes) + " before sleep");
    }
  }
  return problems;
}

std::optional<HeldState> ChipsetResumeRegisters::Held() {
  HeldState held{"chipset resume registers", {}, kPowerOnText};
  for (const Register& r : kRegisters) {
    const uint32_t now = static_cast<uint32_t>(block_.Peek(r.offset, r.bytes)) & r.mask;
    if (now != kPowerOnValue) held.values.push_back({r.name, "0x" + HexDigits(now, 2 * r.bytes)});
  }
  return held;
}

}  // namespace sim
