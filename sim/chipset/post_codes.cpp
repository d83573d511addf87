/*
 * Stores each byte of a port write in its lane, and appends the low byte to the progress-code list
 * when the write starts at the first port.
 */
#include "sim/chipset/post_codes.h"

namespace sim {

uint32_t PostCodePort::IoRead(uint16_t port, uint8_t bytes) {
  uint32_t value = 0;
  for (uint16_t i = 0; i < bytes; ++i) {
    uint16_t lane = port - kPort + i;
    value |= uint32_t{lane < kPortCount ? lanes_[lane] : uint8_t{0xFF}} << (8 * i);
  }
  return value;
}

void PostCodePort::IoWrite(uint16_t port, uint8_t bytes, uint32_t value) {
  for (uint16_t i = 0; i < bytes; ++i) {
    uint16_t lane = port - kPort + i;
    // A 32-bit write at 0x82 fills lanes 2 and 3 and drops its upper two bytes.
    if (lane >= kPortCount) break;
    lanes_[lane] = static_cast<uint8_t>(value >> (8 * i));
  }
  if (port == kPort) codes_.push_back(static_cast<uint8_t>(value));
}

}  // namespace sim
