// The I/O window of logical device 5 behind the configuration port: an index/data pair at
// kIndexPort/kDataPort onto 256 byte registers.
//
// The window decodes only while the configuration port's logical device 5 is active (its
// register 0x30 bit 0) with its base registers 0x60/0x61 naming kIndexPort; otherwise both ports
// read 0xFF and writes are ignored. The index port latches a register number and reads it back.
// Every register reads 0 until written.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "sim/chipset/chipset_core.h"

namespace sim {

class Device5Window : public IoDevice {
 public:
  static constexpr uint16_t kIndexPort = 0x0550;
  static constexpr uint16_t kDataPort = 0x0551;
  static constexpr uint8_t kLogicalDevice = 5;

  // Maps the two ports on the bus, which keeps the model alive.
  static Device5Window& Install(ChipsetCore& core);
  explicit Device5Window(ConfigPort& port) : port_(port) {}

  uint32_t IoRead(uint16_t port, uint8_t bytes) override;
  void IoWrite(uint16_t port, uint8_t bytes, uint32_t value) override;

  uint8_t Peek(uint8_t reg) const { return registers_[reg]; }
  void Poke(uint8_t reg, uint8_t value) { registers_[reg] = value; }

 private:
  bool Decoded() const;

  ConfigPort& port_;
  uint8_t index_ = 0;
  std::array<uint8_t, 256> registers_{};
};

}  // namespace sim
