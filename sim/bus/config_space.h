// One PCI function's configuration space: 4 KiB, reached both through 0xCF8/0xCFC and through
// the enhanced configuration window at 0xE0000000.
//
// The base class is plain storage whose contents can be preset (Poke) and inspected (Peek)
// without side effects. A model that reacts to its registers (a bridge, a controller) derives
// from it and overrides Read/Write, calling the base for the registers it leaves as storage.
// A wide access at the end of the space wraps to register 0.
//
// The first 256 bytes (the PCI-compatible header and capabilities) are held always; the extended
// space from 0x100 is held from the first nonzero byte written there and reads zeros until then:
// most functions never use it, and a board holds a few dozen functions.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

namespace sim {

// Bus, device and function of a PCI function.
struct PciLocation {
  uint8_t bus = 0;
  uint8_t device = 0;
  uint8_t function = 0;
  friend bool operator<(const PciLocation& a, const PciLocation& b) { return a.Key() < b.Key(); }
  friend bool operator==(const PciLocation& a, const PciLocation& b) { return a.Key() == b.Key(); }
  constexpr uint32_t Key() const { return (uint32_t{bus} << 8) | ((device & 0x1Fu) << 3) | (function & 7u); }
};

// The function an offset into the enhanced configuration window reaches: the offset is
// bus << 20 | device << 15 | function << 12 | register.
constexpr PciLocation EnhancedConfigLocation(uint64_t offset) {
  return {static_cast<uint8_t>(offset >> 20), static_cast<uint8_t>((offset >> 15) & 0x1F),
          static_cast<uint8_t>((offset >> 12) & 7)};
}

class ConfigSpace {
 public:
  static constexpr uint16_t kSize = 4096;

  ConfigSpace() = default;
  // Storage with the identity registers preset: vendor and device ID, revision.
  ConfigSpace(uint16_t vendor_id, uint16_t device_id, uint8_t revision = 0);
  virtual ~ConfigSpace() = default;

  virtual uint32_t Read(uint16_t reg, uint8_t bytes);
  virtual void Write(uint16_t reg, uint8_t bytes, uint32_t value);

  uint32_t Peek(uint16_t reg, uint8_t bytes) const;
  void Poke(uint16_t reg, uint8_t bytes, uint32_t value);
  // Every register to zero, without the effects of a write (a model's reset presets from there).
  void Clear();

 private:
  static constexpr uint16_t kCompatibleSize = 256;
  using ExtendedSpace = std::array<uint8_t, kSize - kCompatibleSize>;

  std::array<uint8_t, kCompatibleSize> compatible_{};
  std::unique_ptr<ExtendedSpace> extended_;  // null: all zeros
};

}  // namespace sim
