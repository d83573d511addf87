// The chipset's hardware monitor: five temperature channels and five fan controllers.
//
// It decodes the chipset block's offsets 0x400-0x4FF (storage) and registers of the second
// power-management space (0xCD0/0xCD1):
//   0x10 x f + j (f 0-4, j 0-13)  fan f's 14-byte register image
//   0x63, 0xF8, 0xF9              storage (0xF8/0xF9: the channel-type bits)
//   0xEA                          the gain byte, fixed by the board (writes are ignored)
// All of it is lost in S3 (back to 0, its power-on value); after a resume the fan images, the
// registers above and every byte of the block must hold what they held before sleep (Held lists
// them all).
#pragma once

#include <array>
#include <cstdint>

#include "sim/chipset/chipset_core.h"
#include "sim/parts/component.h"

namespace sim {

struct HardwareMonitorOptions {
  uint8_t gain_byte = 0x00;  // second power-management register 0xEA
};

class HardwareMonitor : public Component {
 public:
  static constexpr uint32_t kBlockOffset = 0x400;
  static constexpr uint32_t kBlockSize = 0x100;
  static constexpr int kFans = 5;
  static constexpr int kImageBytes = 14;
  static constexpr uint8_t kGainRegister = 0xEA;

  HardwareMonitor(ChipsetCore& core, const HardwareMonitorOptions& options);

  // Fan f's image as the hardware holds it.
  std::array<uint8_t, kImageBytes> FanImage(int fan) const;

  void LoseStateForS3() override;
  std::optional<HeldState> Held() override;
  std::optional<ReportSection> Section() override;

 private:
  class Block;
  class Pm2Registers;

  Block& block_;       // owned by the bus
  Pm2Registers& pm2_;  // owned by the bus
};

}  // namespace sim
