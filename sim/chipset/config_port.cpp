/*
 * Models an index/data port pair behind a lock that key values written to the index port open and
 * close. Data accesses reach the register index_ names: a shared one below kFirstDeviceRegister,
 * otherwise one of the logical device selected in global_[kDeviceSelect]. Peek, Poke and presets
 * ignore the lock.
 */
#include "sim/chipset/config_port.h"

#include "sim/bus/target_name.h"
#include "sim/bus/trace.h"

namespace sim {

uint8_t& ConfigPort::Slot(uint8_t logical_device, uint8_t reg) {
  if (reg < kFirstDeviceRegister) return global_[reg];
  return devices_[logical_device][reg - kFirstDeviceRegister];
}

uint8_t ConfigPort::Peek(uint8_t logical_device, uint8_t reg) const {
  if (reg < kFirstDeviceRegister) return global_[reg];
  auto found = devices_.find(logical_device);
  return found == devices_.end() ? 0 : found->second[reg - kFirstDeviceRegister];
}

void ConfigPort::Poke(uint8_t logical_device, uint8_t reg, uint8_t value) {
  Slot(logical_device, reg) = value;
}

uint8_t ConfigPort::Read(bool data_port) {
  if (locked_) return 0xFF;
  if (!data_port) return index_;
  return Peek(global_[kDeviceSelect], index_);
}

void ConfigPort::Write(bool data_port, uint8_t value) {
  if (!data_port) {
    // Keys are tested before the lock, so a key value never becomes the index, even while the port
    // is open.
    if (value == kEnterKey) {
      locked_ = false;
    } else if (value == kExitKey) {
      locked_ = true;
    } else if (!locked_) {
      index_ = value;
    }
    return;
  }
  if (!locked_) Slot(global_[kDeviceSelect], index_) = value;
}

std::optional<sim::Target> ConfigPort::Target(bool data_port) const {
  if (!data_port) return std::nullopt;
  return sim::Target{sim::Target::Space::kCfgPort, {}, index_};
}

void ConfigPort::PresetNumbered(uint64_t reg, uint8_t bytes, uint64_t value) {
  RequirePresetWithin(reg, bytes, 256);
  for (uint8_t i = 0; i < bytes; ++i) {
    // The device select is read again for each byte, so a preset that changes it redirects any
    // later bytes that fall in device registers.
    Poke(Peek(0, kDeviceSelect), static_cast<uint8_t>(reg + i), static_cast<uint8_t>(value >> (8 * i)));
  }
}

}  // namespace sim
