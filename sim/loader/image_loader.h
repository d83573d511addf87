// Loads a PE32+ image into memory the caller provides (below 4 GiB), applies its base
// relocations for the actual address and fills its exported host-bus pointer.
//
// Each load is an independent copy with its own globals. The memory provider is pluggable: the
// board loads boot-time images into LowMemoryPages, the SMM foundation loads SMRAM copies into
// its own arena.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "foundation/host_bus.h"
#include "platform/system_table.h"
#include "sim/loader/pe_image.h"

namespace sim {

// Returns `bytes` bytes of readable, writable and executable memory below 4 GiB, aligned to at
// least 4 KiB, that stays valid for as long as the image is used; throws when it cannot.
using ImageMemoryProvider = std::function<uint8_t*(size_t bytes)>;

// The default provider: private anonymous mappings in the low 4 GiB, unmapped at destruction.
// Mappings are placed at the first free addresses from `firstAddress` upwards, so the same
// sequence of loads gets the same addresses from run to run (and the same trace); only when that
// region is taken does it fall back to wherever the kernel puts a 32-bit mapping.
class LowMemoryPages {
 public:
  static constexpr uint64_t kDefaultFirstAddress = 0x30000000;
  explicit LowMemoryPages(uint64_t firstAddress = kDefaultFirstAddress) : next_(firstAddress) {}
  LowMemoryPages(const LowMemoryPages&) = delete;
  LowMemoryPages& operator=(const LowMemoryPages&) = delete;
  ~LowMemoryPages();

  uint8_t* Allocate(size_t bytes);
  ImageMemoryProvider Provider() {
    return [this](size_t bytes) { return Allocate(bytes); };
  }

 private:
  std::vector<std::pair<void*, size_t>> mappings_;
  uint64_t next_;
};

struct LoadedImage {
  std::string name;
  uint8_t* base = nullptr;
  uint32_t size = 0;
  uint16_t subsystem = 0;
  EFI_IMAGE_ENTRY_POINT entry = nullptr;
  HostBus** hostBusSlot = nullptr;  // the image's gHostBus; null when it exports none

  // An image built for the board (real port instructions and memory accesses) exports no gHostBus.
  bool boardBuild() const { return hostBusSlot == nullptr; }

  uint64_t address() const { return reinterpret_cast<uintptr_t>(base); }
};

struct LoadOptions {
  std::string name;               // for messages and the report (e.g. "FirewireDxe")
  HostBus* hostBus = nullptr;     // written into gHostBus; when set, the image must export it...
  bool acceptBoardBuild = false;  // ...unless this is set: an image built for the board exports none
};

// Parses, copies, zero-fills and relocates `file` into memory from `memory`. Throws
// ImageFormatError (naming `options.name`) for a file that is not a loadable image.
// The RVA of the image's gHostBus slot, checked as the loader needs it: inside a writable
// section and aligned for a pointer (ImageFormatError, after "`label`: " when one is given); nullopt when the
// image exports none, which is an ImageFormatError when `required`.
std::optional<uint32_t> HostBusExport(const PeImage& pe, const std::string& label, bool required);

LoadedImage LoadPeImage(std::span<const uint8_t> file, const ImageMemoryProvider& memory, const LoadOptions& options);

}  // namespace sim
