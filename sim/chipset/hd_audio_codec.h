// One HD audio codec on an SDIN line of the controller.
//
// The codec answers the verbs the board firmware sends through the immediate command
// interface: get parameter 0 of node 0 (vendor and device ID), the four byte-wide set verbs of a
// pin's configuration default (0x71C-0x71F: byte 0 to 3) and of the subsystem ID (0x720-0x723),
// and the matching get verbs (0xF1C, 0xF20). The configuration defaults and the subsystem ID
// survive a link reset (the controller's reset bit) but not a power loss: after S3 they are
// back at their power-on value 0 until firmware writes them again.
#pragma once

#include <cstdint>
#include <map>

namespace sim {

class HdAudioCodec {
 public:
  explicit HdAudioCodec(uint32_t vendor_id) : vendorId_(vendor_id) {}

  // Carries out one command (bits 27:20 node, 19:8 verb, 7:0 payload; the address bits 31:28
  // are the controller's business) and returns the response.
  uint32_t Execute(uint32_t command);

  uint32_t vendor_id() const { return vendorId_; }
  // Every node whose configuration default has been written, with its value.
  const std::map<uint8_t, uint32_t>& pin_configs() const { return pinConfigs_; }
  uint32_t subsystem_id() const { return subsystemId_; }

  void LosePower();

 private:
  uint32_t vendorId_;
  std::map<uint8_t, uint32_t> pinConfigs_;
  uint32_t subsystemId_ = 0;
};

}  // namespace sim
