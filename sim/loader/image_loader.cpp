/*
 * Loads a PE image into memory below 4 GiB and makes it ready to run. LoadPeImage parses and
 * checks the file, asks the caller's provider for memory, copies headers and sections, applies the
 * relocations and finally fills the host bus slot. It does not call the entry point; the address
 * is returned in LoadedImage. LowMemoryPages hands out suitable memory and owns it, so an image
 * placed there is usable only as long as that object lives.
 */
#include "sim/loader/image_loader.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "sim/parts/low_mapping.h"

namespace sim {
namespace {

constexpr size_t kPageSize = 4096;

size_t RoundUpToPage(size_t bytes) {
  return (bytes + kPageSize - 1) & ~(kPageSize - 1);
}

}  // namespace

LowMemoryPages::~LowMemoryPages() {
  for (auto& [address, bytes] : mappings_) munmap(address, bytes);
}

uint8_t* LowMemoryPages::Allocate(size_t bytes) {
  constexpr uint64_t kStep = 64 * 1024;  // mappings start on 64 KiB boundaries
  const size_t length = RoundUpToPage(bytes);
  // Writable and executable at once, because the loader fills the same pages the image's code then
  // runs from, and it sets no protection per section.
  void* address = MapLowFixed(next_, kStep, length, PROT_READ | PROT_WRITE | PROT_EXEC);
  if (address == nullptr) throw std::runtime_error("cannot map image memory below 4 GiB");
  mappings_.emplace_back(address, length);
  // The next search starts past this mapping, on the following boundary. A request of 0x11800
  // bytes placed at 0x10000000 has length 0x12000, so next_ becomes 0x10020000.
  next_ = (reinterpret_cast<uint64_t>(address) + length + kStep - 1) & ~(kStep - 1);
  return static_cast<uint8_t*>(address);
}

// A missing export is an error only when required; one that is present is checked either way.
std::optional<uint32_t> HostBusExport(const PeImage& pe, const std::string& label, bool required) {
  const std::string prefix = label.empty() ? std::string() : label + ": ";
  std::optional<uint32_t> busRva = pe.exportRva(HOST_BUS_EXPORT_NAME);
  if (busRva) {
    const PeSection* section = pe.sectionContaining(*busRva, sizeof(HostBus*));
    if (section == nullptr || !section->writable()) {
      throw ImageFormatError(prefix + "exported " HOST_BUS_EXPORT_NAME " is not in a writable section");
    }
    // The loader stores a pointer through it: the slot must be aligned for one.
    if (*busRva % alignof(HostBus*) != 0) {
      throw ImageFormatError(prefix + "exported " HOST_BUS_EXPORT_NAME " is not aligned to " +
                             std::to_string(alignof(HostBus*)) + " bytes");
    }
  } else if (required) {
    throw ImageFormatError(prefix + "not a simulator image (it exports no " HOST_BUS_EXPORT_NAME ")");
  }
  return busRva;
}

LoadedImage LoadPeImage(std::span<const uint8_t> file, const ImageMemoryProvider& memory, const LoadOptions& options) {
  const std::string label = options.name.empty() ? std::string("image") : options.name;
  PeImage pe;
  try {
    pe = ParsePeImage(file);
  } catch (const ImageFormatError& error) {
    throw ImageFormatError(label + ": " + error.what());
  }

  LoadedImage loaded;
  loaded.name = options.name;
  loaded.size = pe.sizeOfImage;
  loaded.subsystem = pe.subsystem;

  // The export is required only when the caller supplies a bus and does not accept board builds.
  // This and the entry check come before memory is requested, so a rejected file uses none.
  std::optional<uint32_t> busRva = HostBusExport(pe, label, options.hostBus != nullptr && !options.acceptBoardBuild);
  if (pe.sectionContaining(pe.entryRva) == nullptr) {
    throw ImageFormatError(label + ": entry point is not inside a section");
  }

  uint8_t* base = memory(pe.sizeOfImage);
  // An image that ends exactly at 4 GiB still passes.
  if (reinterpret_cast<uintptr_t>(base) % kPageSize != 0 ||
      reinterpret_cast<uintptr_t>(base) + pe.sizeOfImage > (uint64_t{1} << 32)) {
    throw std::runtime_error(label + ": image memory must be page-aligned and below 4 GiB");
  }
  // The subtraction may wrap. Base 0x10000000 and preferred base 0x180000000 give
  // 0xFFFFFFFE90000000, and adding that to a stored 0x180001000 wraps to 0x10001000, the right
  // address.
  uint64_t delta = reinterpret_cast<uintptr_t>(base) - pe.preferredBase;
  if (delta != 0 && (pe.fileCharacteristics & kPeFileRelocsStripped) != 0) {
    throw ImageFormatError(label + ": base relocations were stripped, so it loads only at its preferred base");
  }
  // Memory beyond a section's file data has to read as zero, so the clearing comes before the
  // copies.
  std::memset(base, 0, pe.sizeOfImage);
  std::memcpy(base, file.data(), pe.sizeOfHeaders);
  for (const PeSection& section : pe.sections) {
    // File data can be padded past the section's memory size: 0x200 raw bytes for 0x1A0 in memory
    // copies 0x1A0. With 0x3000 in memory, 0x200 are copied and the rest stays zero.
    size_t copied = std::min<size_t>(section.rawSize, section.memorySize());
    std::memcpy(base + section.virtualAddress, file.data() + section.rawOffset, copied);
  }

  // DIR64 fix-ups add the distance between the actual and the preferred base (mod 2^64).
  for (uint32_t rva : pe.dir64Relocations) {
    uint64_t value;
    // Copied through memcpy, since a fix-up need not lie on an 8-byte boundary.
    std::memcpy(&value, base + rva, sizeof value);
    value += delta;
    std::memcpy(base + rva, &value, sizeof value);
  }

  loaded.base = base;
  loaded.entry = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(base + pe.entryRva);
  // Written after the sections and fix-ups, which could otherwise overwrite the pointer. Without a
  // bus in the options, an exported slot receives null.
  if (busRva) {
    loaded.hostBusSlot = reinterpret_cast<HostBus**>(base + *busRva);
    *loaded.hostBusSlot = options.hostBus;
  }
  return loaded;
}

}  // namespace sim
