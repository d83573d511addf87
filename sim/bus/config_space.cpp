/*
 * Stores a function's registers byte by byte, the extended part in an array allocated on demand.
 * Read and Write pass straight to Peek and Poke, which split a value into little-endian bytes and
 * choose the array for each byte separately, so one access may span both arrays.
 */
#include "sim/bus/config_space.h"

namespace sim {

ConfigSpace::ConfigSpace(uint16_t vendor_id, uint16_t device_id, uint8_t revision) {
  Poke(0x00, 2, vendor_id);
  Poke(0x02, 2, device_id);
  Poke(0x08, 1, revision);
}

uint32_t ConfigSpace::Read(uint16_t reg, uint8_t bytes) {
  return Peek(reg, bytes);
}

void ConfigSpace::Write(uint16_t reg, uint8_t bytes, uint32_t value) {
  Poke(reg, bytes, value);
}

uint32_t ConfigSpace::Peek(uint16_t reg, uint8_t bytes) const {
  uint32_t value = 0;
  for (uint8_t i = 0; i < bytes; ++i) {
    // Four bytes at 0xFFE take registers 0xFFE, 0xFFF, 0x000 and 0x001.
    const uint16_t at = (reg + i) % kSize;
    uint8_t byte = 0;
    if (at < kCompatibleSize) {
      byte = compatible_[at];
    } else if (extended_) {
      byte = (*extended_)[at - kCompatibleSize];
    }
    value |= uint32_t{byte} << (8 * i);
  }
  return value;
}

void ConfigSpace::Poke(uint16_t reg, uint8_t bytes, uint32_t value) {
  for (uint8_t i = 0; i < bytes; ++i) {
    const uint16_t at = (reg + i) % kSize;
    const auto byte = static_cast<uint8_t>(value >> (8 * i));
    if (at < kCompatibleSize) {
      compatible_[at] = byte;
    } else if (extended_ || byte != 0) {
      if (!extended_) extended_ = std::make_unique<ExtendedSpace>();
      (*extended_)[at - kCompatibleSize] = byte;
    }
  }
}

// The identity registers go to zero too, so a model has to poke them again.
void ConfigSpace::Clear() {
  compatible_.fill(0);
  extended_.reset();
}

}  // namespace sim
