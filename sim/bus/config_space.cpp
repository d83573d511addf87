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
  return static_cast<uint32_t>(bytes_.Load(reg, bytes));
}

void ConfigSpace::Poke(uint16_t reg, uint8_t bytes, uint32_t value) {
  bytes_.Store(reg, bytes, value);
}

}  // namespace sim
