/*
 * Gives two PCI functions a sparse bank of indirect registers, reached through an index and data
 * pair in configuration space. An access that begins in the data window is shifted into place and
 * applied to the 32-bit register the latched index names; other accesses go to ConfigSpace.
 * XhciController adds both functions to the bus, clears their banks for S3 and lists the banks'
 * contents as held state.
 */
#include "sim/chipset/xhci_controller.h"

#include <algorithm>

#include "sim/bus/bus.h"
#include "sim/bus/trace.h"

namespace sim {

namespace {

constexpr uint16_t kBarRegister = 0x10;
constexpr uint16_t kCommandRegister = 0x04;
constexpr uint16_t kCacheLineRegister = 0x0C;
constexpr uint16_t kInterruptLineRegister = 0x3C;

}  // namespace

XhciFunction::XhciFunction(uint32_t bar) {
  Poke(kBarRegister, 4, bar);
  Poke(kCommandRegister, 2, 0x0006);
  Poke(kCacheLineRegister, 1, 0x10);
  Poke(kInterruptLineRegister, 1, 0x0B);
}

uint32_t XhciFunction::Indirect(uint32_t index) const {
  const uint32_t* found = bank_.Find(index);
  return found == nullptr ? 0 : *found;
}

uint32_t XhciFunction::Read(uint16_t reg, uint8_t bytes) {
  if (!IsData(reg)) return ConfigSpace::Read(reg, bytes);
  // A byte read at 0x4D of a register holding 0x11223344 shifts by 8 and gives 0x33. Lanes past
  // 0x4F read 0.
  const unsigned shift = 8 * (reg - kDataRegister);
  const uint64_t value = uint64_t{Indirect(Peek(kIndexRegister, 4))} >> shift;
  return static_cast<uint32_t>(bytes >= 4 ? value : value & ((uint64_t{1} << (8 * bytes)) - 1));
}

void XhciFunction::Write(uint16_t reg, uint8_t bytes, uint32_t value) {
  if (!IsData(reg)) {
    ConfigSpace::Write(reg, bytes, value);
    return;
  }
  const uint32_t index = Peek(kIndexRegister, 4);
  const unsigned shift = 8 * (reg - kDataRegister);
  const unsigned lanes = std::min<unsigned>(bytes, 4 - (reg - kDataRegister));
  // The mask is built in 64 bits because a full write shifts 1 by 32. Writing the word 0xABCD at
  // 0x4E over 0x11223344 gives 0xABCD3344.
  const uint64_t mask = ((uint64_t{1} << (8 * lanes)) - 1) << shift;
  const uint64_t merged = (uint64_t{Indirect(index)} & ~mask) | ((uint64_t{value} << shift) & mask);
  bank_[index] = static_cast<uint32_t>(merged);
}

XhciController::XhciController(Bus& bus)
    : function0_(&bus.AddPciFunction<XhciFunction>(kFunction0, kBar0)),
      function1_(&bus.AddPciFunction<XhciFunction>(kFunction1, kBar1)) {}

// The latched index is configuration storage and stays.
void XhciController::LoseStateForS3() {
  function0_->LoseBank();
  function1_->LoseBank();
}

// A register written 0 and one never written read the same, so unlisted is that value.
std::optional<HeldState> XhciController::Held() {
  HeldState held{"xHCI 00:10.0 and 00:10.1", {}, HexDigits(0, 8)};
  const XhciFunction* functions[2] = {function0_, function1_};
  for (int f = 0; f < 2; ++f) {
    for (const auto& [index, value] : functions[f]->Bank()) {
      held.values.push_back(
          {"00:10." + std::to_string(f) + " indirect register " + HexDigits(index, 8), HexDigits(value, 8)});
    }
  }
  return held;
}

}  // namespace sim
