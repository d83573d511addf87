// Progress codes: ports 0x80-0x83. Every write that covers port 0x80 appends the byte it puts
// there to the list; the other lanes of a wide write are kept too (a 16-bit write to 0x80 leaves
// its high byte at 0x81). Each port reads the last byte written to it, 0xFF before that.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sim/bus/device.h"

namespace sim {

class PostCodePort : public IoDevice {
 public:
  static constexpr uint16_t kPort = 0x80;
  static constexpr uint16_t kPortCount = 4;

  PostCodePort() { lanes_.fill(0xFF); }

  uint32_t IoRead(uint16_t port, uint8_t bytes) override;
  void IoWrite(uint16_t port, uint8_t bytes, uint32_t value) override;

  const std::vector<uint8_t>& Codes() const { return codes_; }
  // The last byte written to port 0x80 + lane.
  uint8_t Lane(uint16_t lane) const { return lanes_[lane]; }

 private:
  std::vector<uint8_t> codes_;
  std::array<uint8_t, kPortCount> lanes_;
};

}  // namespace sim
