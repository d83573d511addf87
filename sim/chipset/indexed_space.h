// A 256-register space behind an 8-bit index port and a data port: the power-management spaces
// (0xCD6/0xCD7, 0xCD0/0xCD1), the interrupt routing table (0xC00/0xC01), the 0xCD4/0xCD5 space
// and the mailbox pair 0x3E/0x3F.
//
// The index port keeps the last index and reads it back. A wide access at the data port moves
// consecutive registers from the current index, wrapping modulo 256; a wide write at the index
// port takes its low byte as the index.
//
// Each register is plain storage (it reads what was last written) unless a device model claims
// it (Claim): then every access to it, through the data port or through Peek and Poke, reaches
// the model, and the storage behind it is never read. The space itself is never replaced, so a
// reference to it stays the live one for the life of the chipset core.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "sim/bus/device.h"
#include "sim/bus/target_name.h"

namespace sim {

class IndexedSpace : public IoDevice, public RegisterSpace {
 public:
  // A model of single registers of the space.
  class RegisterDevice {
   public:
    virtual ~RegisterDevice() = default;
    virtual uint8_t ReadRegister(uint8_t index) = 0;
    virtual void WriteRegister(uint8_t index, uint8_t value) = 0;
  };

  // `space` names the data port's accesses in the trace (Target::Space::kPm gives "pm:BE").
  IndexedSpace(Target::Space space, uint16_t index_port, uint16_t data_port, uint8_t reset = 0);

  uint32_t IoRead(uint16_t port, uint8_t bytes) override;
  void IoWrite(uint16_t port, uint8_t bytes, uint32_t value) override;
  std::optional<Target> IoTarget(uint16_t port) const override;

  // Hands registers first .. first + count - 1 (wrapping modulo 256) to `device`; a later claim
  // of a register replaces an earlier one. The device must outlive the space (Bus::Make).
  void Claim(uint8_t first, uint16_t count, RegisterDevice& device);
  bool Claimed(uint8_t index) const { return claims_[index] != nullptr; }

  Target::Space space() const { return space_; }
  const char* name() const { return TargetPrefix(space_); }
  uint16_t IndexPort() const { return indexPort_; }
  uint16_t DataPort() const { return dataPort_; }
  uint8_t Index() const { return index_; }
  // What the register holds, without tracing (a claimed register answers through its model).
  uint8_t Peek(uint8_t index) const;
  void Poke(uint8_t index, uint8_t value);
  // Presets consecutive registers, low byte first.
  void PokeLittleEndian(uint8_t index, uint8_t bytes, uint32_t value);
  // A board file's preset: as PokeLittleEndian, refused when a claimed register's model does not
  // keep the value (a board setting, a live status), which would silently lose it.
  void PresetNumbered(uint64_t index, uint8_t bytes, uint64_t value) override;

 private:
  Target::Space space_;
  uint16_t indexPort_;
  uint16_t dataPort_;
  uint8_t index_ = 0;
  std::array<uint8_t, 256> registers_;
  std::array<RegisterDevice*, 256> claims_{};
};

}  // namespace sim
