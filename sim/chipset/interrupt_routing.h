// The chipset's PCI interrupt-routing table: 256 bytes behind index port 0xC00 and data port
// 0xC01 (the bus's route space, plain storage). S3 takes the whole table (back to 0, its
// power-on value); after the resume every byte must hold what it held before sleep.
//
// A byte still at its power-on value before sleep is not checked: on the board the platform's
// own chipset initialisation programs routing bytes at cold boot from the configuration block the
// resume uses, which the simulated boot does not run (as for the chipset-block registers of
// resume_registers.h).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/bus/indexed_space.h"
#include "sim/chipset/component.h"

namespace sim {

class InterruptRouting : public Component {
 public:
  explicit InterruptRouting(IndexedSpace& table) : table_(table) {}

  void NoteBeforeSleep() override;
  void LoseStateForS3() override;
  std::vector<std::string> CheckAfterResume() override;
  std::optional<HeldState> Held() override;

 private:
  IndexedSpace& table_;
  std::array<uint8_t, 256> before_{};
};

}  // namespace sim
