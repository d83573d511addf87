/*
 * Keeps a chipset register window as plain bytes that presets and bus accesses share. Poke and
 * Peek go straight to the stored bytes, while MmioRead and MmioWrite work one byte lane at a time
 * and put a strap table behind one data byte for as long as its window is selected.
 */
#include "sim/bus/chipset_mmio.h"

namespace sim {

ChipsetMmio::ChipsetMmio(const ChipsetDefaults& defaults) : straps_(defaults.identity.straps) {
  Poke(kPmTimerPort, 2, defaults.pm_timer_port);
  Poke(kMiscStatus, 4, defaults.identity.misc_status);
}

uint64_t ChipsetMmio::Peek(uint32_t offset, uint8_t bytes) const { return bytes_.Load(offset, bytes); }

void ChipsetMmio::Poke(uint32_t offset, uint8_t bytes, uint64_t value) { bytes_.Store(offset, bytes, value); }

uint64_t ChipsetMmio::MmioRead(uint64_t address, uint8_t bytes) {
  uint32_t offset = static_cast<uint32_t>(address - kBase);
  uint64_t value = 0;
  for (uint8_t i = 0; i < bytes; ++i) {
    uint32_t at = (offset + i) % kSize;
    uint8_t byte = at == kStrapData && StrapWindowSelected() ? straps_[bytes_[kStrapIndex]]
                                                             : bytes_[at];
    value |= uint64_t{byte} << (8 * i);
  }
  return value;
}

void ChipsetMmio::MmioWrite(uint64_t address, uint8_t bytes, uint64_t value) {
  uint32_t offset = static_cast<uint32_t>(address - kBase);
  for (uint8_t i = 0; i < bytes; ++i) {
    uint32_t at = (offset + i) % kSize;
    // The lane is dropped so that the plain byte stored at this offset keeps its value for reads
    // made while the window is not selected.
    if (at == kStrapData && StrapWindowSelected()) continue;
    bytes_[at] = static_cast<uint8_t>(value >> (8 * i));
  }
}

}  // namespace sim
