// Interfaces of the device models behind the simulated bus, and of the register spaces a board
// file's register presets reach by name.
//
// The bus hands a model the whole access: the first port or address it covers, its width in
// bytes (1, 2 or 4 for ports; 1, 2, 4 or 8 for memory) and the value, little-endian. A model
// decides what the other byte lanes of a wide access mean. Models must not keep state that
// depends on host time: the same accesses give the same results.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "sim/bus/target_name.h"

namespace sim {

class IoDevice {
 public:
  virtual ~IoDevice() = default;
  virtual uint32_t IoRead(uint16_t port, uint8_t bytes) = 0;
  virtual void IoWrite(uint16_t port, uint8_t bytes, uint32_t value) = 0;
  // The trace target of an access at this port (for example pm:BE for a data port), or nullopt
  // when the access names itself (io:PPPP). Asked on every access, so it only computes a value.
  virtual std::optional<Target> IoTarget(uint16_t port) const {
    (void)port;
    return std::nullopt;
  }
  // Sets what the register at `port` holds without what a write to it does (a board file's
  // initial values); false when the model keeps no value there to set, and the preset is refused.
  virtual bool Preset(uint16_t port, uint8_t bytes, uint32_t value) {
    (void)port, (void)bytes, (void)value;
    return false;
  }
};

class MmioDevice {
 public:
  virtual ~MmioDevice() = default;
  virtual uint64_t MmioRead(uint64_t address, uint8_t bytes) = 0;
  virtual void MmioWrite(uint64_t address, uint8_t bytes, uint64_t value) = 0;
  // As IoTarget: nullopt when the access names itself (mem:AAAAAAAA).
  virtual std::optional<Target> MmioTarget(uint64_t address) const {
    (void)address;
    return std::nullopt;
  }
  // As IoDevice::Preset.
  virtual bool Preset(uint64_t address, uint8_t bytes, uint64_t value) {
    (void)address, (void)bytes, (void)value;
    return false;
  }
};

// The registers behind a trace target prefix of their own (pm:, ab:, cfgport:, ...), as a register
// preset reaches them (Bus::AddRegisterSpace).
class RegisterSpace {
 public:
  virtual ~RegisterSpace() = default;
  // Sets registers `number` on to `value` (`bytes` wide, little-endian) without the effects of a
  // write; throws std::invalid_argument saying why when the space holds no such value.
  virtual void PresetNumbered(uint64_t number, uint8_t bytes, uint64_t value) = 0;
};

// The refusal of a preset of `bytes` at `number` that runs past a space of `size` registers.
inline void RequirePresetWithin(uint64_t number, uint8_t bytes, uint64_t size) {
  if (number + bytes > size) {
    throw std::invalid_argument("a " + std::to_string(bytes) + "-byte value runs past the end of the space");
  }
}

// Answers the ports whose owner a register names, so that they move at run time. The bus asks it
// on every access to a port that no mapping holds.
class PortDecoder {
 public:
  virtual ~PortDecoder() = default;
  // The model that answers `port` now, or null.
  virtual IoDevice* DecodePort(uint16_t port) = 0;
  // Why a register preset at a port DecodePort answers is refused.
  virtual std::string PresetRefusal(uint16_t port) = 0;
};

}  // namespace sim
