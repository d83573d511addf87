// Registers of the chipset block that lose their contents in S3 and that the resume firmware
// must write again: the USB enable byte (0xFED803EF), the HPET base (0xFED80350, 32-bit) and the
// network controller's disable bit (0xFED803F6 bit 0). They stay plain storage of the block;
// this model only takes them at S3 (back to 0, their power-on value) and checks them after the
// resume against what they held before sleep.
//
// A register that still held its power-on value before sleep is not checked. On the board the
// platform's own chipset initialisation programs these registers at cold boot from the same
// configuration block the resume uses; the simulated boot runs none of it, so such a register
// shows only that nothing set it before sleep, and the resume may program it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/bus/bus.h"
#include "sim/chipset/component.h"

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

  void NoteBeforeSleep() override;
  void LoseStateForS3() override;
  std::vector<std::string> CheckAfterResume() override;
  std::optional<HeldState> Held() override;

 private:
  ChipsetMmio& block_;
  uint32_t before_[std::size(kRegisters)] = {};
};

}  // namespace sim
