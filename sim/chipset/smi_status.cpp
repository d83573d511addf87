#include "sim/chipset/smi_status.h"

namespace sim {
namespace {

// An access of the register's bytes from `address` on: where its lanes sit in the register.
unsigned LaneShift(uint64_t address) {
  return 8 * static_cast<unsigned>(address - ChipsetMmio::kBase - SmiStatus::kOffset);
}
uint64_t Lanes(uint8_t bytes) {
  return bytes >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * bytes)) - 1;
}

}  // namespace

SmiStatus::SmiStatus(ChipsetCore& core, SmmFoundation& smm, const SmiStatusOptions& options)
    : smm_(smm), stuckBits_(options.stuckBits) {
  core.Chipset().Claim(kOffset, 4, *this);
}

// Lanes past the register read 0.
uint64_t SmiStatus::MmioRead(uint64_t address, uint8_t bytes) {
  return (status_ >> LaneShift(address)) & Lanes(bytes);
}

void SmiStatus::MmioWrite(uint64_t address, uint8_t bytes, uint64_t value) {
  const auto cleared = static_cast<uint32_t>((value & Lanes(bytes)) << LaneShift(address));
  status_ &= ~(cleared & ~stuckBits_);
}

bool SmiStatus::Preset(uint64_t address, uint8_t bytes, uint64_t value) {
  const unsigned shift = LaneShift(address);
  status_ = static_cast<uint32_t>((status_ & ~(Lanes(bytes) << shift)) | ((value & Lanes(bytes)) << shift));
  return true;
}

void SmiStatus::Assert() {
  status_ |= kSourceMask;
  smm_.RaiseSmiSourceSmi(kRegister, kSourceMask);
}

}  // namespace sim
