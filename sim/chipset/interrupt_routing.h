// The chipset's PCI interrupt-routing table: 256 bytes behind index port 0xC00 and data port
// 0xC01 (the bus's route space, plain storage). S3 takes the whole table (back to 0, its
// power-on value, not routed); after the resume every byte must hold what it held before sleep,
// so Held lists all 256.
#pragma once

#include <cstdint>

#include "sim/chipset/indexed_space.h"
#include "sim/parts/component.h"

namespace sim {

class InterruptRouting : public Component {
 public:
  explicit InterruptRouting(IndexedSpace& table) : table_(table) {}

  void LoseStateForS3() override;
  std::optional<HeldState> Held() override;

 private:
  IndexedSpace& table_;
};

}  // namespace sim
