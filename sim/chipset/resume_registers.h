// Registers of the chipset block that lose their contents in S3 and that the resume firmware
// must write again: the resume control register (0xFED80300), the late control register
// (0xFED80256), the USB enable byte (0xFED803EF), the HPET base (0xFED80350, 32-bit) and the
// network controller's disable bit (0xFED803F6 bit 0). They stay plain storage of the block;
// this model sets them to their power-on values when the board is built and at S3, and holds
// what they hold, which after the resume must be what they held before sleep.
//
// Power-on values (the bits this model checks):
//   0x300  0x01        bit 0 on (the always-on well's resume enable), the resume bits 4:1 off
//   0x256  0x06        the late control's default mode, until firmware writes its own
//   0x3EF  0x7F        every USB host pair and the single controller on, xHCI off
//   0x350  0x00000000  no HPET base, decoding off, until firmware places it
//   0x3F6  bit 0 = 0   the network controller enabled
// so a resume step that writes a register whole where it should change bits (a lost AND mask)
// leaves a value that differs from the one the cold boot programmed.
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
    uint32_t powerOn;
  };
  static constexpr Register kRegisters[] = {
      {"resume control 0xFED80300", 0x300, 1, 0xFF, 0x01},
      {"late control 0xFED80256", 0x256, 1, 0xFF, 0x06},
      {"USB enable byte 0xFED803EF", 0x3EF, 1, 0xFF, 0x7F},
      {"HPET base 0xFED80350", 0x350, 4, 0xFFFFFFFF, 0x00000000},
      {"network disable bit 0xFED803F6 bit 0", 0x3F6, 1, 0x01, 0x00},
  };

  explicit ChipsetResumeRegisters(ChipsetMmio& block);

  void LoseStateForS3() override;
  std::optional<HeldState> Held() override;

 private:
  ChipsetMmio& block_;
};

}  // namespace sim
