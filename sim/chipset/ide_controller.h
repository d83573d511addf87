// The chipset's IDE controller, PCI function 00:14.1, companion of the SATA controller.
//
// Configuration space: class code 0x01018A (IDE, legacy and native capable), revision 0x40. While
// bit 0 of register 0x40 is clear the identity registers (class code and revision 0x08-0x0B,
// subsystem ID 0x2C), the capability pointer 0x34 and the status register 0x06 are read-only.
// Every other register is storage.
#pragma once

#include <cstdint>

#include "sim/bus/config_space.h"

namespace sim {

class Bus;

class IdeController : public ConfigSpace {
 public:
  static constexpr PciLocation kLocation{0, 0x14, 1};
  static constexpr uint16_t kIdentityUnlock = 0x40;  // bit 0
  static constexpr uint32_t kClassCode = 0x01018A;
  static constexpr uint8_t kRevision = 0x40;

  IdeController();
  void Write(uint16_t reg, uint8_t bytes, uint32_t value) override;
};

// Puts the controller in the place of a plain 00:14.1 (the bus owns it) and returns it.
IdeController& InstallIdeController(Bus& bus);

}  // namespace sim
