// SMI status register 0x84 of the chipset's SMI block: the 32 bits at 0xFED80284, each written
// 1 to clear. Bit 15 (mask 0x8000, bit 7 of the byte at 0xFED80285) is the SMI source that
// ChipsetSmiSourceDispatch serves with context (0x84, 0x8000): Assert sets it and raises that
// SMI. Board option: bits that never clear (the driver's bounded clear loop meets one).
#pragma once

#include <cstdint>

#include "sim/chipset/chipset_core.h"
#include "sim/parts/component.h"
#include "sim/smm/smm_foundation.h"

namespace sim {

struct SmiStatusOptions {
  uint32_t stuckBits = 0;  // bits of register 0x84 that a write of 1 does not clear
};

class SmiStatus : public Component, public MmioDevice {
 public:
  static constexpr uint32_t kRegister = 0x84;             // of the SMI block
  static constexpr uint32_t kOffset = 0x200 + kRegister;  // in the chipset block
  static constexpr uint32_t kSourceMask = 0x8000;

  SmiStatus(ChipsetCore& core, SmmFoundation& smm, const SmiStatusOptions& options);

  uint64_t MmioRead(uint64_t address, uint8_t bytes) override;
  void MmioWrite(uint64_t address, uint8_t bytes, uint64_t value) override;
  // Sets the status bits as given, raising no SMI.
  bool Preset(uint64_t address, uint8_t bytes, uint64_t value) override;

  // The source's status bit is set and its SMI raised.
  void Assert();
  uint32_t value() const { return status_; }

 private:
  SmmFoundation& smm_;
  const uint32_t stuckBits_;
  uint32_t status_ = 0;
};

}  // namespace sim
