// Fixed-size register storage of a device model, read and written little-endian a byte lane at a
// time. An access that runs past the end wraps to the start, so no model offset can reach
// outside the array.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace sim {

template <size_t Size>
class ByteStorage {
 public:
  uint64_t Load(uint64_t offset, uint8_t bytes) const {
    uint64_t value = 0;
    for (uint8_t i = 0; i < bytes; ++i) value |= uint64_t{bytes_[(offset + i) % Size]} << (8 * i);
    return value;
  }
  void Store(uint64_t offset, uint8_t bytes, uint64_t value) {
    for (uint8_t i = 0; i < bytes; ++i) bytes_[(offset + i) % Size] = static_cast<uint8_t>(value >> (8 * i));
  }
  uint8_t& operator[](size_t offset) { return bytes_[offset % Size]; }
  uint8_t operator[](size_t offset) const { return bytes_[offset % Size]; }

 private:
  std::array<uint8_t, Size> bytes_{};
};

}  // namespace sim
