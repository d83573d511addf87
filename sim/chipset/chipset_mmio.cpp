/*
 * Serves the register block from byte storage, with claimed offsets diverted to device models.
 * Each access asks ClaimOf about its first byte only and hands a claiming model the whole access;
 * otherwise it reaches bytes_. MmioRead and MmioWrite also apply the strap window, which Peek,
 * Poke and Preset bypass.
 */
#include "sim/chipset/chipset_mmio.h"

namespace sim {

ChipsetMmio::ChipsetMmio(const ChipsetDefaults& defaults) : straps_(defaults.identity.straps) {
  // No claim exists yet, so these values land in storage; a model that claims one of the offsets
  // later does not receive them from here.
  Poke(kPmTimerPort, 2, defaults.pm_timer_port);
  Poke(kPm2ControlPort, 2, defaults.pm2_control_port);
  Poke(kBridgeTimingByte, 1, defaults.bridge_timing_byte);
  Poke(kMiscStatus, 4, defaults.identity.misc_status);
}

void ChipsetMmio::Claim(uint32_t offset, uint32_t size, MmioDevice& device) {
  claims_.push_back({offset, size, &device});
  // The 64-bit sum keeps a large size from wrapping, and the kSize bound keeps set() from throwing
  // on an offset outside the block.
  for (uint64_t at = offset; at < uint64_t{offset} + size && at < kSize; ++at) claimed_.set(at);
}

MmioDevice* ChipsetMmio::ClaimOf(uint32_t offset) const {
  if (offset >= kSize || !claimed_.test(offset)) return nullptr;
  // Searched newest first, so the later claim wins: after claims of 0x100 size 0x10 and 0x104 size
  // 4, offset 0x106 goes to the second and 0x108 to the first.
  for (auto it = claims_.rbegin(); it != claims_.rend(); ++it) {
    if (offset >= it->offset && offset - it->offset < it->size) return it->device;
  }
  return nullptr;
}

uint64_t ChipsetMmio::Peek(uint32_t offset, uint8_t bytes) const {
  if (MmioDevice* model = ClaimOf(offset % kSize)) return model->MmioRead(kBase + offset % kSize, bytes);
  return bytes_.Load(offset, bytes);
}

void ChipsetMmio::Poke(uint32_t offset, uint8_t bytes, uint64_t value) {
  if (MmioDevice* model = ClaimOf(offset % kSize)) return model->MmioWrite(kBase + offset % kSize, bytes, value);
  bytes_.Store(offset, bytes, value);
}

bool ChipsetMmio::Preset(uint64_t address, uint8_t bytes, uint64_t value) {
  const auto offset = static_cast<uint32_t>(address - kBase);
  if (MmioDevice* model = ClaimOf(offset % kSize)) return model->Preset(kBase + offset % kSize, bytes, value);
  bytes_.Store(offset, bytes, value);
  return true;
}

uint64_t ChipsetMmio::MmioRead(uint64_t address, uint8_t bytes) {
  uint32_t offset = static_cast<uint32_t>(address - kBase);
  if (MmioDevice* model = ClaimOf(offset % kSize)) return model->MmioRead(address, bytes);
  uint64_t value = 0;
  for (uint8_t i = 0; i < bytes; ++i) {
    uint32_t at = (offset + i) % kSize;
    // The window is decided per byte: with it selected, a 2-byte read at 0x3D8 returns the index
    // in the low byte and the strap it names in the high byte.
    uint8_t byte = at == kStrapData && StrapWindowSelected() ? straps_[bytes_[kStrapIndex]] : bytes_[at];
    value |= uint64_t{byte} << (8 * i);
  }
  return value;
}

void ChipsetMmio::MmioWrite(uint64_t address, uint8_t bytes, uint64_t value) {
  uint32_t offset = static_cast<uint32_t>(address - kBase);
  if (MmioDevice* model = ClaimOf(offset % kSize)) return model->MmioWrite(address, bytes, value);
  for (uint8_t i = 0; i < bytes; ++i) {
    uint32_t at = (offset + i) % kSize;
    // Skips this byte only, so a 2-byte write at 0x3D8 still updates the index.
    if (at == kStrapData && StrapWindowSelected()) continue;
    bytes_[at] = static_cast<uint8_t>(value >> (8 * i));
  }
}

std::optional<Target> ChipsetMmio::MmioTarget(uint64_t address) const {
  MmioDevice* model = ClaimOf(static_cast<uint32_t>(address - kBase) % kSize);
  return model != nullptr ? model->MmioTarget(address) : std::nullopt;
}

}  // namespace sim
