// The processor's northbridge function on bus 0 device 0x18 function 1, as far as this board's
// firmware reaches it: plain configuration storage whose register 0xBC bit 7 the resume sets.
//
// Northbridge is the board's part: it installs the function and, at S3, takes register 0xBC
// (it reads 0 after the resume); bit 7 set before sleep must be set again after the resume.
// Held lists the bit only when set (the power-on rule of component.h): on the board the
// platform's own chipset initialisation sets it at cold boot.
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
    HeldState held{"northbridge 00:18.1", {}, kPowerOnText};
    if (ControlBit() != 0) held.values.push_back({"register 0xBC bit 7", "1"});
    return held;
  }

 private:
  uint32_t ControlBit() const { return function_.Peek(kControlRegister, 1) & kControlBit; }

  ConfigSpace& function_;
};

}  // namespace sim
