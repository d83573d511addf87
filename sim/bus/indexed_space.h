// A 256-register space behind an 8-bit index port and a data port: the power-management spaces
// (0xCD6/0xCD7, 0xCD0/0xCD1), the interrupt routing table (0xC00/0xC01), the 0xCD4/0xCD5 space
// and the mailbox pair 0x3E/0x3F. Plain storage: a register reads what was last written.
//
// The index port keeps the last index and reads it back. A wide access at the data port moves
// consecutive registers from the current index, wrapping modulo 256; a wide write at the index
// port takes its low byte as the index.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "sim/bus/device.h"

namespace sim {

class IndexedSpace : public IoDevice {
 public:
  // `name` is the trace prefix of the data port ("pm" gives "pm:BE").
  IndexedSpace(std::string name, uint16_t index_port, uint16_t data_port, uint8_t reset = 0);

  uint32_t IoRead(uint16_t port, uint8_t bytes) override;
  void IoWrite(uint16_t port, uint8_t bytes, uint32_t value) override;
  std::string IoTarget(uint16_t port) const override;

  uint16_t IndexPort() const { return index_port_; }
  uint16_t DataPort() const { return data_port_; }
  uint8_t Index() const { return index_; }
  uint8_t Peek(uint8_t index) const { return registers_[index]; }
  void Poke(uint8_t index, uint8_t value) { registers_[index] = value; }
  // Presets consecutive registers, low byte first.
  void PokeLittleEndian(uint8_t index, uint8_t bytes, uint32_t value);

 private:
  std::string name_;
  uint16_t index_port_;
  uint16_t data_port_;
  uint8_t index_ = 0;
  std::array<uint8_t, 256> registers_;
};

}  // namespace sim
