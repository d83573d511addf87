// The probe fixture image (tests/fixtures/probe_image.cpp) as the image tests see it.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/host_bus.h"
#include "sim/loader/pe_image.h"

namespace probe {

// Same layout as ProbeRecord in the fixture.
struct Record {
  Record* Self;
  const char* Name;
  uint32_t EntryCount;
  HostBus* BusSeenAtEntry;
};

inline std::vector<uint8_t> ReadProbe(const char* flavour) {
  return sim::ReadImageFile(std::string(PROBE_IMAGE_ROOT) + "/" + flavour + "/ProbeImage.efi");
}

// Field offsets in the file, found from the PE/COFF headers, for tests that damage one field.
struct HeaderOffsets {
  size_t coff;
  size_t optional;
  size_t sectionTable;
  size_t dataDirectory(unsigned index) const { return optional + 112 + 8 * index; }
  size_t section(unsigned index) const { return sectionTable + 40 * index; }
};

inline uint32_t Read32(const std::vector<uint8_t>& file, size_t at) {
  uint32_t value;
  std::memcpy(&value, file.data() + at, 4);
  return value;
}
inline void Write16(std::vector<uint8_t>& file, size_t at, uint16_t value) {
  std::memcpy(file.data() + at, &value, 2);
}
inline void Write32(std::vector<uint8_t>& file, size_t at, uint32_t value) {
  std::memcpy(file.data() + at, &value, 4);
}

inline HeaderOffsets FindHeaders(const std::vector<uint8_t>& file) {
  HeaderOffsets offsets;
  offsets.coff = Read32(file, 0x3C) + 4;
  offsets.optional = offsets.coff + 20;
  uint16_t optionalSize;
  std::memcpy(&optionalSize, file.data() + offsets.coff + 16, 2);
  offsets.sectionTable = offsets.optional + optionalSize;
  return offsets;
}

// The file offset of the byte at `rva`, through the section table (0 when no section holds it).
inline size_t FileOffsetOfRva(const std::vector<uint8_t>& file, uint32_t rva) {
  for (const sim::PeSection& section : sim::ParsePeImage(file).sections) {
    if (section.contains(rva)) return section.rawOffset + (rva - section.virtualAddress);
  }
  return 0;
}

// The file offset of the export address table entry of the first exported name: the RVA of
// gHostBus in a simulator image. The export directory holds AddressOfFunctions at byte 28 and
// AddressOfNameOrdinals at byte 36.
inline size_t HostBusExportAddress(const std::vector<uint8_t>& file) {
  size_t directory = FileOffsetOfRva(file, Read32(file, FindHeaders(file).dataDirectory(0)));
  uint16_t ordinal;
  std::memcpy(&ordinal, file.data() + FileOffsetOfRva(file, Read32(file, directory + 36)), 2);
  return FileOffsetOfRva(file, Read32(file, directory + 28) + 4u * ordinal);
}

}  // namespace probe
