// The processor's northbridge function on bus 0 device 0x18 function 1, as far as this board's
// firmware reaches it: plain configuration storage whose register 0xBC bit 7 the resume sets.
//
// Northbridge is the board's part: it installs the function and, at S3, takes register 0xBC
// (it reads 0 after the resume); its check wants bit 7 set again when it was set before sleep.
// A bit still clear before sleep is not checked: on the board the platform's own chipset
// initialisation sets it at cold boot, which the simulated boot does not run (as for the
// chipset-block registers of resume_registers.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/bus/bus.h"
#include "sim/chipset/component.h"

namespace sim {

class Northbridge : public Component {
 public:
  static constexpr PciLocation kLocation{0, 0x18, 1};
  static constexpr uint16_t kControlRegister = 0xBC;
  static constexpr uint8_t kControlBit = 0x80;

  explicit Northbridge(Bus& bus) : function_(bus.AddPciFunction(kLocation)) {}
  ConfigSpace& Function() { return function_; }

  void NoteBeforeSleep() override { before_ = ControlBit(); }
  void LoseStateForS3() override { function_.Poke(kControlRegister, 1, 0); }
  std::vector<std::string> CheckAfterResume() override {
    if (before_ == 0 || ControlBit() == before_) return {};
    return {"northbridge 00:18.1 register 0xBC bit 7 differs from before sleep"};
  }
  std::optional<HeldState> Held() override {
    HeldState held{"northbridge 00:18.1", {}, kPowerOnText};
    if (ControlBit() != 0) held.values.push_back({"register 0xBC bit 7", "1"});
    return held;
  }

 private:
  uint32_t ControlBit() const { return function_.Peek(kControlRegister, 1) & kControlBit; }

  ConfigSpace& function_;
  uint32_t before_ = 0;
};

}  // namespace sim
