/*
 * Splits a 32-bit command into node, verb and payload and runs it against a map of pin
 * configuration defaults and one subsystem ID. Set verbs change one byte each, so four of them
 * build a full value.
 */
#include "sim/chipset/hd_audio_codec.h"

namespace sim {
namespace {

constexpr uint32_t kGetParameter = 0xF00;
constexpr uint8_t kVendorIdParameter = 0x00;
constexpr uint32_t kSetConfigDefault = 0x71C;  // .. 0x71F
constexpr uint32_t kGetConfigDefault = 0xF1C;
constexpr uint32_t kSetSubsystemId = 0x720;  // .. 0x723
constexpr uint32_t kGetSubsystemId = 0xF20;

uint32_t WithByte(uint32_t value, uint32_t byte, uint8_t payload) {
  const uint32_t shift = 8 * byte;
  return (value & ~(0xFFu << shift)) | (uint32_t{payload} << shift);
}

}  // namespace

uint32_t HdAudioCodec::Execute(uint32_t command) {
  // The cast drops address bits 31:28. Command 0x01471C10 gives node 0x14, verb 0x71C and payload
  // 0x10, so byte 0 of that node's default becomes 0x10.
  const uint8_t node = static_cast<uint8_t>(command >> 20);
  const uint32_t verb = (command >> 8) & 0xFFF;
  const uint8_t payload = static_cast<uint8_t>(command);
  if (verb == kGetParameter) {
    return node == 0 && payload == kVendorIdParameter ? vendorId_ : 0;
  }
  if (verb >= kSetConfigDefault && verb < kSetConfigDefault + 4) {
    pinConfigs_[node] = WithByte(pinConfigs_[node], verb - kSetConfigDefault, payload);
    return 0;
  }
  if (verb >= kSetSubsystemId && verb < kSetSubsystemId + 4) {
    subsystemId_ = WithByte(subsystemId_, verb - kSetSubsystemId, payload);
    return 0;
  }
  if (verb == kGetConfigDefault) {
    // Uses find rather than operator[], so that a read adds no entry to pin_configs().
    auto found = pinConfigs_.find(node);
    return found == pinConfigs_.end() ? 0 : found->second;
  }
  if (verb == kGetSubsystemId) return subsystemId_;
  return 0;
}

void HdAudioCodec::LosePower() {
  pinConfigs_.clear();
  subsystemId_ = 0;
}

}  // namespace sim
