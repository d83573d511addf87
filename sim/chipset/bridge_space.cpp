/*
 * Serves the bridge index and data ports. An index-port access reads or merges into index_, while
 * a data-port access turns index_ into a register through Resolve and then goes through Peek or
 * Poke. Those two choose between the stored value and the claiming model, for port accesses and
 * presets alike.
 */
#include "sim/chipset/bridge_space.h"

#include "sim/bus/target_name.h"
#include "sim/bus/trace.h"

namespace sim {
namespace {

// Merges the lanes of a `bytes`-wide access starting at byte `lane` into a 32-bit register.
uint32_t MergeLanes(uint32_t old_value, uint16_t lane, uint8_t bytes, uint32_t value) {
  // Lanes past byte 3 are dropped. Writing 0xAABB as 2 bytes at lane 1 over 0x11223344 puts 0xBB
  // in bits 15:8 and 0xAA in bits 23:16, giving 0x11AABB44.
  for (uint8_t i = 0; i < bytes && lane + i < 4; ++i) {
    uint32_t shift = 8 * (lane + i);
    old_value = (old_value & ~(0xFFu << shift)) | (((value >> (8 * i)) & 0xFFu) << shift);
  }
  return old_value;
}

uint32_t ExtractLanes(uint32_t reg_value, uint16_t lane, uint8_t bytes) {
  uint32_t value = 0;
  for (uint8_t i = 0; i < bytes && lane + i < 4; ++i) {
    value |= ((reg_value >> (8 * (lane + i))) & 0xFFu) << (8 * i);
  }
  return value;
}

}  // namespace

BridgeSpace::Register BridgeSpace::Resolve(uint32_t index) const {
  // The pointer is read through Peek, so a model that claims the pointer register also steers the
  // window.
  if (index == kWindowAData) return {Bank::WindowA, Peek({Bank::Direct, kWindowAPointer})};
  if (index == kWindowBData) return {Bank::WindowB, Peek({Bank::Direct, kWindowBPointer})};
  return {Bank::Direct, index};
}

uint32_t BridgeSpace::Peek(Register reg) const {
  const Slot* slot = registers_.Find(reg);
  if (slot == nullptr) return 0;
  return slot->device != nullptr ? slot->device->ReadRegister(reg) : slot->value;
}

// The slot is not used after the model's write: the model may claim or write other registers,
// which moves the slots.
void BridgeSpace::Poke(Register reg, uint32_t value) {
  Slot& slot = registers_[reg];
  if (slot.device != nullptr) {
    slot.device->WriteRegister(reg, value);
  } else {
    slot.value = value;
  }
}

uint32_t BridgeSpace::IoRead(uint16_t port, uint8_t bytes) {
  // An access that starts in the index port stays there: 4 bytes at 0xCDA return index bits 31:16
  // with zeros above, not data-port bytes.
  if (port < kDataPort) return ExtractLanes(index_, port - kIndexPort, bytes);
  return ExtractLanes(Peek(Resolve(index_)), port - kDataPort, bytes);
}

void BridgeSpace::IoWrite(uint16_t port, uint8_t bytes, uint32_t value) {
  if (port < kDataPort) {
    index_ = MergeLanes(index_, port - kIndexPort, bytes, value);
    return;
  }
  Register reg = Resolve(index_);
  uint16_t lane = port - kDataPort;
  // A full 32-bit write skips the read, so a claiming model sees only WriteRegister; a narrower
  // one calls its ReadRegister first, then writes the merged value.
  Poke(reg, lane == 0 && bytes == 4 ? value : MergeLanes(Peek(reg), lane, bytes, value));
}

std::optional<Target> BridgeSpace::IoTarget(uint16_t port) const {
  if (port < kDataPort) return std::nullopt;
  return Target{Target::Space::kBridge, {}, index_};
}

void BridgeSpace::PresetNumbered(uint64_t index, uint8_t, uint64_t value) {
  Poke(Resolve(static_cast<uint32_t>(index)), static_cast<uint32_t>(value));
}

}  // namespace sim
