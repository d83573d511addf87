// A PCI Express endpoint behind a general-purpose root port: a type-0 header with a class code,
// one function or several, and a capability list holding a power-management capability followed
// by a PCI Express capability whose Link Capabilities advertise the function's ASPM support.
//
// Layout of each function: capability pointer 0x34 -> 0x40 power management (next 0x50) ->
// 0x50 PCI Express (next 0x00); Link Capabilities at 0x5C (ASPM support in bits 11:10, that is
// bits 3:2 of byte 0x5D), Link Control at 0x60. Two broken lists can be asked for: the power
// management capability's next pointer 0xFF (the list ends before the PCI Express capability)
// or pointing at itself (a loop).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/bus/config_space.h"

namespace sim {

enum class CapabilityList { Normal, NextPointerFF, Looping };

struct PcieEndpointOptions {
  uint32_t class_code = 0x020000;  // network controller; 0x030000 is a display controller
  // ASPM support of each function (bit 0 L0s, bit 1 L1); more than one entry makes the device
  // multi-function (header type bit 7) with functions 0, 1, ... present.
  std::vector<uint8_t> function_aspm = {0x3};
  CapabilityList capability_list = CapabilityList::Normal;
};

class PcieEndpointFunction : public ConfigSpace {
 public:
  static constexpr uint16_t kPowerManagementCapability = 0x40;
  static constexpr uint16_t kPciExpressCapability = 0x50;
  static constexpr uint16_t kLinkCapabilities = kPciExpressCapability + 0x0C;
  static constexpr uint16_t kLinkControl = kPciExpressCapability + 0x10;

  PcieEndpointFunction(const PcieEndpointOptions& options, uint8_t function);
  // Back to the reset image: what firmware programmed (ASPM control among it) is gone.
  void Reset();
  // ASPM control bits 1:0 of Link Control: what the firmware enabled.
  uint8_t AspmControl() const { return static_cast<uint8_t>(Peek(kLinkControl, 1) & 3); }

 private:
  PcieEndpointOptions options_;
  uint8_t function_;
};

// The functions of one device, to be reached at device 0 of the port's secondary bus.
struct PcieEndpoint {
  explicit PcieEndpoint(const PcieEndpointOptions& options);
  std::vector<std::unique_ptr<PcieEndpointFunction>> functions;
};

}  // namespace sim
