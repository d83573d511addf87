// The SATA controller's identity and implemented ports across a sleep, as a board part.
//
// S3 takes them (SataController::LoseState). Held lists the device ID, the class code and
// revision, the subsystem ID, PI and CAP.NP, which after the resume must be as they were before
// sleep. The board's SATA settings agree with its ChipsetConfig block (AHCI with four ports on
// the default board): on the board the platform programs them at cold boot from that block,
// which the simulated boot does not run, so the power-on values stand for what it programmed.
#pragma once

#include <cstdint>

#include "sim/chipset/sata_controller.h"
#include "sim/parts/component.h"

namespace sim {

class SataResumeState : public Component {
 public:
  explicit SataResumeState(SataController& controller) : controller_(controller) {}

  void LoseStateForS3() override { controller_.LoseState(); }
  std::optional<HeldState> Held() override;

 private:
  struct Item {
    const char* name;
    bool in_register_block;  // else the configuration space
    uint16_t offset;
    uint8_t bytes;
    uint32_t mask;  // the bits held; the value is shown with as many digits as the mask has
  };
  // clang-format off
  static constexpr Item kItems[] = {
      {"device ID", false, 0x02, 2, 0xFFFF},
      {"class code and revision", false, 0x08, 4, 0xFFFFFFFF},
      {"subsystem ID", false, 0x2C, 4, 0xFFFFFFFF},
      {"PI", true, SataController::kPi, 4, 0xFFFFFFFF},
      {"CAP.NP", true, SataController::kCap, 4, 0x1F},
  };
  // clang-format on

  uint32_t Value(const Item& item) const;

  SataController& controller_;
};

}  // namespace sim
