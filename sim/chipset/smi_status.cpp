#include "sim/chipset/smi_status.h"

namespace sim {

SmiStatus::SmiStatus(Bus& bus, SmmFoundation& smm, const SmiStatusOptions& options)
    : smm_(smm), stuckBits_(options.stuckBits) {
  bus.Chipset().Claim(kOffset, 4, *this);
}

// An access of the register's bytes from `address` on; lanes past the register read 0.
uint64_t SmiStatus::MmioRead(uint64_t address, uint8_t bytes) {
  const unsigned shift = 8 * static_cast<unsigned>(address - ChipsetMmio::kBase - kOffset);
  const uint64_t value = status_ >> shift;
  return bytes >= 8 ? value : value & ((uint64_t{1} << (8 * bytes)) - 1);
}

void SmiStatus::MmioWrite(uint64_t address, uint8_t bytes, uint64_t value) {
  const unsigned shift = 8 * static_cast<unsigned>(address - ChipsetMmio::kBase - kOffset);
  const uint64_t lanes = bytes >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * bytes)) - 1;
  const auto cleared = static_cast<uint32_t>((value & lanes) << shift);
  status_ &= ~(cleared & ~stuckBits_);
}

void SmiStatus::Assert() {
  status_ |= kSourceMask;
  smm_.RaiseSmiSourceSmi(kRegister, kSourceMask);
}

}  // namespace sim
