// The chipset's memory-mapped register block at 0xFED80000 (8 KiB). Plain storage, 0 at
// power-on except the board data of ChipsetDefaults (0x364 PM timer port, 0xE80 status).
//
// Offsets 0x3D8/0x3D9 double as an index/data pair onto the strap bytes while bit 5 of 0x3C8
// is set: 0x3D8 keeps the index as storage, a read of 0x3D9 returns the strap byte it names and
// a write there is ignored (straps are fixed by the board). With bit 5 clear 0x3D9 is storage.
//
// A device model may claim a range of offsets (Claim): an access whose first byte lies in a
// claimed range goes whole to the model (with its full address), and so do Peek and Poke of
// such an offset; the storage behind the range is never read. The block itself is never
// replaced, so a reference to it stays the live one for the life of the chipset core.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <vector>

#include "sim/bus/byte_storage.h"
#include "sim/bus/device.h"
#include "sim/chipset/chipset_defaults.h"

namespace sim {

class ChipsetMmio : public MmioDevice {
 public:
  static constexpr uint64_t kBase = 0xFED80000;
  static constexpr uint64_t kSize = 0x2000;
  static constexpr uint32_t kPmTimerPort = 0x364;
  static constexpr uint32_t kPm2ControlPort = 0x36C;
  static constexpr uint32_t kBridgeTimingByte = 0x354;
  static constexpr uint32_t kStrapSelect = 0x3C8;
  static constexpr uint8_t kStrapSelectBit = 0x20;
  static constexpr uint32_t kStrapIndex = 0x3D8;
  static constexpr uint32_t kStrapData = 0x3D9;
  static constexpr uint32_t kMiscStatus = 0xE80;

  explicit ChipsetMmio(const ChipsetDefaults& defaults);

  uint64_t MmioRead(uint64_t address, uint8_t bytes) override;
  void MmioWrite(uint64_t address, uint8_t bytes, uint64_t value) override;
  std::optional<Target> MmioTarget(uint64_t address) const override;

  // Hands offsets offset .. offset + size - 1 to `device`; a later claim takes precedence where
  // the two overlap. The device must outlive the block (Bus::Make).
  void Claim(uint32_t offset, uint32_t size, MmioDevice& device);

  // What the block holds by offset, without tracing and without the strap window (a claimed
  // offset answers through its model).
  uint64_t Peek(uint32_t offset, uint8_t bytes) const;
  void Poke(uint32_t offset, uint8_t bytes, uint64_t value);
  // As Poke by address, but a claimed offset takes the value through its model's Preset, without
  // what a write does; false when that model takes no preset.
  bool Preset(uint64_t address, uint8_t bytes, uint64_t value) override;
  std::array<uint8_t, 256>& Straps() { return straps_; }

 private:
  struct ClaimedRange {
    uint32_t offset;
    uint32_t size;
    MmioDevice* device;
  };
  MmioDevice* ClaimOf(uint32_t offset) const;
  bool StrapWindowSelected() const { return (bytes_[kStrapSelect] & kStrapSelectBit) != 0; }

  ByteStorage<kSize> bytes_;
  std::array<uint8_t, 256> straps_;
  std::vector<ClaimedRange> claims_;
  std::bitset<kSize> claimed_;  // the offsets some claim holds: most accesses reach none
};

}  // namespace sim
