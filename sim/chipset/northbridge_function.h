// The processor's northbridge function on bus 0 device 0x18 function 1, as far as this board's
// firmware reaches it: plain configuration storage whose register 0xBC bit 7 the resume sets.
//
// S3 takes register 0xBC (it reads 0 after the resume); CheckAfterResume wants bit 7 as it was
// before sleep.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/bus/bus.h"

namespace sim {

class NorthbridgeFunction : public ConfigSpace {
 public:
  static constexpr PciLocation kLocation{0, 0x18, 1};
  static constexpr uint16_t kControlRegister = 0xBC;
  static constexpr uint8_t kControlBit = 0x80;

  static NorthbridgeFunction& Install(Bus& bus) {
    return bus.AddPciFunction<NorthbridgeFunction>(kLocation);
  }

  void NoteBeforeSleep() { before_ = Peek(kControlRegister, 1) & kControlBit; }
  void LoseStateForS3() { Poke(kControlRegister, 1, 0); }
  std::vector<std::string> CheckAfterResume() const {
    if ((Peek(kControlRegister, 1) & kControlBit) == before_) return {};
    return {"northbridge 00:18.1 register 0xBC bit 7 differs from before sleep"};
  }

 private:
  uint32_t before_ = 0;
};

}  // namespace sim
