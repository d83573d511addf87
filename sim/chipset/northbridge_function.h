// The processor's northbridge function on bus 0 device 0x18 function 1, as far as this board's
// firmware reaches it: plain configuration storage whose register 0xBC bit 7 the resume sets.
//
// Northbridge is the board's part: it installs the function and, at S3, takes register 0xBC
// (it reads 0 after the resume); after the resume bit 7 must be as it was before sleep.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/bus/bus.h"
#include "sim/parts/component.h"

namespace sim {

class Northbridge : public Component {
 public:
  static constexpr PciLocation kLocation{0, 0x18, 1};
  static constexpr uint16_t kControlRegister = 0xBC;
  static constexpr uint8_t kControlBit = 0x80;

  explicit Northbridge(Bus& bus) : function_(bus.AddPciFunction(kLocation)) {}
  ConfigSpace& Function() { return function_; }

  void LoseStateForS3() override { function_.Poke(kControlRegister, 1, 0); }
  std::optional<HeldState> Held() override {
    return HeldState{"northbridge 00:18.1", {{"register 0xBC bit 7", ControlBit() != 0 ? "1" : "0"}}};
  }

 private:
  uint32_t ControlBit() const { return function_.Peek(kControlRegister, 1) & kControlBit; }

  ConfigSpace& function_;
};

}  // namespace sim
