// Registers of the chipset block that lose their contents in S3 and that the resume firmware
// must write again: the USB enable byte (0xFED803EF), the HPET base (0xFED80350, 32-bit) and the
// network controller's disable bit (0xFED803F6 bit 0). They stay plain storage of the block;
// this model only takes them at S3 (back to 0, their power-on value) and holds what they hold,
// which after the resume must be what they held before sleep.
//
// Held lists only the registers away from their power-on value (the power-on rule of
// component.h): on the board the platform's own chipset initialisation programs them at cold
// boot from the same configuration block the resume uses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/chipset/chipset_mmio.h"
#include "sim/parts/component.h"
#include "sim/parts/text.h"

namespace sim {

class ChipsetResumeRegisters : public Component {
 public:
  struct Register {
    const char* name;
    uint32_t offset;  // in the chipset block
    uint8_t bytes;
    uint32_t mask;  // the bits that are lost and checked
  };
  static constexpr Register kRegisters[] = {
      {"USB enable byte 0xFED803EF", 0x3EF, 1, 0xFF},
      {"HPET base 0xFED80350", 0x350, 4, 0xFFFFFFFF},
      {"network disable bit 0xFED803F6 bit 0", 0x3F6, 1, 0x01},
  };

  static constexpr uint32_t kPowerOnValue = 0;

  explicit ChipsetResumeRegisters(ChipsetMmio& block) : block_(block) {}

  void LoseStateForS3() override;
  std::optional<HeldState> Held() override;

 private:
  ChipsetMmio& block_;
};

}  // namespace sim
