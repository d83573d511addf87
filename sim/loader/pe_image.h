// A PE32+ image file as the loader and the image checker see it, parsed from the PE/COFF format.
//
// ParsePeImage validates the structure every use depends on (headers inside the file, x86-64,
// PE32+, sections inside the file and the image, base relocations and exports inside the image)
// and refuses anything else with an ImageFormatError naming the fault. What a well-built
// deliverable must additionally satisfy (subsystem, no imports, ...) is image_check's business.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim {

class ImageFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

constexpr uint16_t kPeMachineX64 = 0x8664;
constexpr uint16_t kPeMagicPe32Plus = 0x20B;
constexpr uint16_t kPeSubsystemEfiBootServiceDriver = 11;
constexpr uint16_t kPeSubsystemEfiRuntimeDriver = 12;
constexpr uint16_t kPeFileRelocsStripped = 0x0001;
constexpr uint16_t kPeFileDll = 0x2000;
constexpr uint16_t kPeDllDynamicBase = 0x0040;
constexpr uint16_t kPeRelocationAbsolute = 0;
constexpr uint16_t kPeRelocationDir64 = 10;
constexpr uint32_t kPeSectionExecute = 0x20000000;
constexpr uint32_t kPeSectionRead = 0x40000000;
constexpr uint32_t kPeSectionWrite = 0x80000000;

struct PeSection {
  std::string name;
  uint32_t virtualAddress = 0;
  uint32_t virtualSize = 0;  // bytes the section occupies in memory (raw size when 0)
  uint32_t rawOffset = 0;
  uint32_t rawSize = 0;
  uint32_t characteristics = 0;

  bool executable() const { return (characteristics & kPeSectionExecute) != 0; }
  bool writable() const { return (characteristics & kPeSectionWrite) != 0; }
  uint32_t memorySize() const { return virtualSize != 0 ? virtualSize : rawSize; }
  bool contains(uint32_t rva, uint32_t length = 1) const {
    return rva >= virtualAddress && uint64_t{rva} + length <= uint64_t{virtualAddress} + memorySize();
  }
};

struct PeExport {
  std::string name;
  uint32_t rva = 0;
};

struct PeImage {
  uint16_t machine = 0;
  uint16_t fileCharacteristics = 0;
  uint16_t subsystem = 0;
  uint16_t dllCharacteristics = 0;
  uint64_t preferredBase = 0;
  uint32_t entryRva = 0;
  uint32_t sizeOfImage = 0;
  uint32_t sizeOfHeaders = 0;
  uint32_t sectionAlignment = 0;
  uint32_t fileAlignment = 0;
  bool hasImportDirectory = false;
  bool hasDebugDirectory = false;
  std::vector<PeSection> sections;
  std::vector<PeExport> exports;
  // Every DIR64 fix-up (ABSOLUTE padding entries are dropped); each lies inside the image.
  std::vector<uint32_t> dir64Relocations;

  bool isDll() const { return (fileCharacteristics & kPeFileDll) != 0; }
  const PeSection* sectionContaining(uint32_t rva, uint32_t length = 1) const;
  std::optional<uint32_t> exportRva(const std::string& name) const;
};

// Parses `file`; throws ImageFormatError with a message naming what is wrong.
PeImage ParsePeImage(std::span<const uint8_t> file);

// Reads a whole file; throws ImageFormatError when it cannot be read.
std::vector<uint8_t> ReadImageFile(const std::string& path);

}  // namespace sim
