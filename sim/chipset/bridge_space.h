// The 32-bit bridge register space behind the index port 0xCD8 and the data port 0xCDC.
//
// The data port reaches the register the index names. Two indices are windows onto further
// register sets: data index 0x00000034 reaches the register whose number was written at index
// 0x00000030, and data index 0x4000003C the one written at index 0x40000038. Every register
// reads what was last written to it, 0 before that, unless a device model claims it (Claim):
// then the data port, Peek and Poke reach the model and the storage behind it is never read. A
// model that needs live registers (link training state, for example) claims them; the space
// itself is never replaced, so a reference to it stays the live one for the life of the chipset
// core.
//
// Ports 0xCD8-0xCDB are the byte lanes of the index, 0xCDC-0xCDF those of the data register.
#pragma once

#include <compare>
#include <cstdint>
#include <string>

#include "sim/bus/device.h"
#include "sim/parts/flat_map.h"

namespace sim {

class BridgeSpace : public IoDevice, public RegisterSpace {
 public:
  static constexpr uint16_t kIndexPort = 0xCD8;
  static constexpr uint16_t kDataPort = 0xCDC;
  static constexpr uint32_t kWindowAPointer = 0x00000030;
  static constexpr uint32_t kWindowAData = 0x00000034;
  static constexpr uint32_t kWindowBPointer = 0x40000038;
  static constexpr uint32_t kWindowBData = 0x4000003C;

  enum class Bank : uint8_t { Direct, WindowA, WindowB };
  struct Register {
    Bank bank = Bank::Direct;
    uint32_t number = 0;
    auto operator<=>(const Register&) const = default;
  };

  // A model of single 32-bit registers of the space.
  class RegisterDevice {
   public:
    virtual ~RegisterDevice() = default;
    virtual uint32_t ReadRegister(Register reg) = 0;
    virtual void WriteRegister(Register reg, uint32_t value) = 0;
  };

  uint32_t IoRead(uint16_t port, uint8_t bytes) override;
  void IoWrite(uint16_t port, uint8_t bytes, uint32_t value) override;
  // Data-port accesses are named by the index: "ab:C00000C0".
  std::optional<Target> IoTarget(uint16_t port) const override;

  uint32_t Index() const { return index_; }
  // The register a data-port access reaches with the current contents of the window pointers.
  Register Resolve(uint32_t index) const;
  // What the register holds, without tracing (a claimed register answers through its model).
  uint32_t Peek(Register reg) const;
  void Poke(Register reg, uint32_t value);
  // A board file's preset: Poke of the register a data-port access at `index` reaches.
  void PresetNumbered(uint64_t index, uint8_t bytes, uint64_t value) override;

  // Hands one register to `device`; a later claim of it replaces an earlier one. The device
  // must outlive the space (Bus::Make).
  void Claim(Register reg, RegisterDevice& device) { registers_[reg].device = &device; }
  bool Claimed(Register reg) const {
    const Slot* slot = registers_.Find(reg);
    return slot != nullptr && slot->device != nullptr;
  }

 private:
  // A register written or claimed: its value, or the model that holds it (one lookup an access).
  struct Slot {
    uint32_t value = 0;
    RegisterDevice* device = nullptr;
  };

  uint32_t index_ = 0;
  FlatMap<Register, Slot> registers_;
};

}  // namespace sim
