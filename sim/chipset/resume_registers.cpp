/*
 * Puts a table of chipset block registers at their power-on values at construction and at S3, and
 * reports their masked contents.
 */
#include "sim/chipset/resume_registers.h"

namespace sim {

ChipsetResumeRegisters::ChipsetResumeRegisters(ChipsetMmio& block) : block_(block) {
  LoseStateForS3();  // power-on contents
}

void ChipsetResumeRegisters::LoseStateForS3() {
  for (const Register& r : kRegisters) {
    // Bits outside the mask survive: with mask 0x01 and power-on value 0x00, a stored 0x81 becomes
    // 0x80.
    const uint64_t kept = block_.Peek(r.offset, r.bytes) & ~uint64_t{r.mask};
    block_.Poke(r.offset, r.bytes, kept | r.powerOn);
  }
}

std::optional<HeldState> ChipsetResumeRegisters::Held() {
  HeldState held{"chipset resume registers", {}};
  for (const Register& r : kRegisters) {
    const uint32_t now = static_cast<uint32_t>(block_.Peek(r.offset, r.bytes)) & r.mask;
    held.values.push_back({r.name, "0x" + HexDigits(now, 2 * r.bytes)});
  }
  return held;
}

}  // namespace sim
