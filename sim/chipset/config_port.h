// The configuration port: an index/data pair at base and base + 1, where base is register 0xA4
// of 00:14.3 with bit 0 cleared (the bus decodes it on every port access).
//
// The port starts locked. Writing 0x5A to the index port unlocks it and 0xA5 locks it again;
// while locked both ports read 0xFF and every other write is ignored. Unlocked, the index port
// latches a register number and reads it back, and the data port reaches that register.
// Registers 0x00-0x2F are global; 0x30-0xFF belong to the logical device selected by global
// register 0x07. Every register reads 0 until written.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "sim/bus/device.h"

namespace sim {

class ConfigPort : public RegisterSpace {
 public:
  static constexpr uint8_t kEnterKey = 0x5A;
  static constexpr uint8_t kExitKey = 0xA5;
  static constexpr uint8_t kDeviceSelect = 0x07;
  static constexpr uint8_t kFirstDeviceRegister = 0x30;

  uint8_t Read(bool data_port);
  void Write(bool data_port, uint8_t value);
  // cfgport:RR for the data port, nullopt for the index port.
  std::optional<sim::Target> Target(bool data_port) const;

  bool Locked() const { return locked_; }
  uint8_t Index() const { return index_; }
  // Register contents regardless of the lock; a device register of the given logical device.
  uint8_t Peek(uint8_t logical_device, uint8_t reg) const;
  void Poke(uint8_t logical_device, uint8_t reg, uint8_t value);
  // A board file's preset of registers `reg` on: from 0x30 on those of the logical device that
  // global register 0x07 selects.
  void PresetNumbered(uint64_t reg, uint8_t bytes, uint64_t value) override;

 private:
  uint8_t& Slot(uint8_t logical_device, uint8_t reg);

  bool locked_ = true;
  uint8_t index_ = 0;
  std::array<uint8_t, kFirstDeviceRegister> global_{};
  std::map<uint8_t, std::array<uint8_t, 256 - kFirstDeviceRegister>> devices_;
};

}  // namespace sim
