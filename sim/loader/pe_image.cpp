/*
 * Turns the bytes of a PE32+ file into a PeImage, checking from the outside in: DOS header, PE
 * signature, COFF header, optional header, section table, then the export and relocation
 * directories. FileReader guards reads by file offset, and RvaReader builds on it by translating
 * an RVA through the parsed section list. The section table therefore has to be parsed before any
 * directory contents. Later steps rely on limits set by earlier ones, above all sizeOfImage and
 * sizeOfHeaders, so the order of the checks matters. A separate helper reads a file from disk into
 * the byte vector that the parser takes.
 */
#include "sim/loader/pe_image.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "sim/parts/text.h"

namespace sim {
namespace {

// Header layout (PE/COFF): offsets inside each structure.
constexpr uint32_t kDosMagicOffset = 0x00;
// The 32-bit field at this offset holds the file offset of the PE signature.
constexpr uint32_t kDosPeOffset = 0x3C;
constexpr uint32_t kDosHeaderSize = 0x40;
constexpr uint32_t kCoffHeaderSize = 20;
constexpr uint32_t kOptionalHeaderFixedSize = 112;  // PE32+ up to NumberOfRvaAndSizes
constexpr uint32_t kSectionHeaderSize = 40;
// Indexes into the data directory array that follows the fixed part of the optional header, 8
// bytes per entry.
constexpr uint32_t kDataDirectoryExport = 0;
constexpr uint32_t kDataDirectoryImport = 1;
constexpr uint32_t kDataDirectoryBaseRelocation = 5;
constexpr uint32_t kDataDirectoryDebug = 6;
constexpr uint32_t kExportDirectorySize = 40;
constexpr uint32_t kRelocationBlockHeaderSize = 8;

// Bounds-checked little-endian reads from the file.
class FileReader {
 public:
  explicit FileReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  // Compares the length with what is left after the offset instead of adding the two, so huge
  // values cannot wrap around. The offset test has to come first, or the subtraction would
  // underflow. In a 100-byte file, offset 96 with length 4 fits and with length 8 does not.
  bool fits(uint64_t offset, uint64_t length) const {
    return offset <= bytes_.size() && length <= bytes_.size() - offset;
  }
  void require(uint64_t offset, uint64_t length, const std::string& what) const {
    if (!fits(offset, length)) {
      throw ImageFormatError("truncated image: " + what + " (" + std::to_string(length) + " bytes at file offset " +
                             Hex(offset) + ") lies beyond the end of the " + std::to_string(bytes_.size()) +
                             "-byte file");
    }
  }
  template <typename T>
  T read(uint64_t offset, const char* what) const {
    require(offset, sizeof(T), what);
    T value;
    // Copied rather than read through a cast pointer because the offset may be unaligned for T.
    // The bytes keep their order, so the host has to be little-endian like the file.
    std::memcpy(&value, bytes_.data() + offset, sizeof(T));
    return value;
  }
  size_t size() const { return bytes_.size(); }

 private:
  std::span<const uint8_t> bytes_;
};

// Reads structures named by RVA: the bytes must be file-backed, in the headers or in a section.
class RvaReader {
 public:
  // Keeps references only, so the file reader and the image must outlive this object. Sections are
  // looked up at each call, and only those already in the image are found.
  RvaReader(const FileReader& file, const PeImage& image) : file_(file), image_(image) {}

  // In the headers an RVA equals its file offset; in a section the distance from the section start
  // is added to rawOffset. With a section at RVA 0x1000 and raw offset 0x400, RVA 0x1010 gives
  // 0x410. The limit is rawSize, not the memory size, so a range reaching into the zero-filled
  // tail of a section is refused. The whole range must lie in one section.
  uint64_t fileOffset(uint32_t rva, uint32_t length, const char* what) const {
    if (uint64_t{rva} + length <= image_.sizeOfHeaders) return rva;
    for (const PeSection& section : image_.sections) {
      if (rva >= section.virtualAddress &&
          uint64_t{rva} + length <= uint64_t{section.virtualAddress} + section.rawSize) {
        return uint64_t{section.rawOffset} + (rva - section.virtualAddress);
      }
    }
    throw ImageFormatError(std::string(what) + " at RVA " + Hex(rva) + " (" + std::to_string(length) +
                           " bytes) is not inside the file data of any section");
  }
  template <typename T>
  T read(uint32_t rva, const char* what) const {
    return file_.read<T>(fileOffset(rva, sizeof(T), what), what);
  }
  // Reads one byte at a time so that each step is bounds-checked and a name may end right at the
  // end of a section's data. A name of 256 characters is accepted if the terminator follows; a
  // 257th character throws.
  std::string readName(uint32_t rva, const char* what) const {
    std::string name;
    for (uint32_t i = 0;; ++i) {
      char c = static_cast<char>(read<uint8_t>(rva + i, what));
      if (c == '\0') return name;
      if (name.size() >= 256) throw ImageFormatError(std::string(what) + " is not terminated");
      name.push_back(c);
    }
  }

 private:
  const FileReader& file_;
  const PeImage& image_;
};

struct DataDirectory {
  uint32_t rva = 0;
  uint32_t size = 0;
};

// Needs sizeOfHeaders, sizeOfImage and fileAlignment already set in the image, because each
// section is checked against them. A section is appended only after it passes.
void ParseSections(const FileReader& file, uint64_t tableOffset, uint16_t count, PeImage& image) {
  file.require(tableOffset, uint64_t{count} * kSectionHeaderSize, "section table");
  for (uint16_t i = 0; i < count; ++i) {
    uint64_t at = tableOffset + uint64_t{i} * kSectionHeaderSize;
    PeSection section;
    // The name field is 8 bytes and has no terminator when full; the ninth byte stays zero and
    // ends the string.
    char name[9] = {};
    for (int c = 0; c < 8; ++c) name[c] = static_cast<char>(file.read<uint8_t>(at + c, "section name"));
    section.name = name;
    section.virtualSize = file.read<uint32_t>(at + 8, "section header");
    section.virtualAddress = file.read<uint32_t>(at + 12, "section header");
    section.rawSize = file.read<uint32_t>(at + 16, "section header");
    section.rawOffset = file.read<uint32_t>(at + 20, "section header");
    section.characteristics = file.read<uint32_t>(at + 36, "section header");
    const std::string label = "section " + section.name;
    // A section without file data may carry any raw offset, since nothing is read from it.
    if (section.rawSize != 0) file.require(section.rawOffset, section.rawSize, label + " data");
    if (section.virtualAddress < image.sizeOfHeaders ||
        uint64_t{section.virtualAddress} + section.memorySize() > image.sizeOfImage) {
      throw ImageFormatError(label + " (RVA " + Hex(section.virtualAddress) + ", " + Hex(section.memorySize()) +
                             " bytes) lies outside the image of " + Hex(image.sizeOfImage) + " bytes");
    }
    // An excess below one file alignment unit passes as padding. With alignment 0x200 and virtual
    // size 0x1234, a raw size of 0x1400 exceeds it by 0x1CC and passes, while 0x1600 exceeds it by
    // 0x3CC and throws. A virtual size of 0 skips the test because memorySize() then equals the
    // raw size.
    if (section.virtualSize != 0 && section.rawSize > section.virtualSize &&
        section.rawSize - section.virtualSize >= image.fileAlignment) {
      // More file data than memory is only file-alignment padding.
      throw ImageFormatError(label + " has more file data than memory size");
    }
    // Comparing with the earlier sections covers each pair once. Ranges are half-open, so a
    // section may start exactly where another ends.
    for (const PeSection& earlier : image.sections) {
      bool disjoint = uint64_t{section.virtualAddress} + section.memorySize() <= earlier.virtualAddress ||
                      uint64_t{earlier.virtualAddress} + earlier.memorySize() <= section.virtualAddress;
      if (!disjoint) throw ImageFormatError(label + " overlaps section " + earlier.name);
    }
    image.sections.push_back(section);
  }
}

// Collects named exports. Entry i of the name table pairs with entry i of the ordinal table, whose
// value indexes the address table. Functions without a name are not recorded, and an absent
// directory leaves the list empty.
void ParseExports(const RvaReader& rva, DataDirectory directory, PeImage& image) {
  if (directory.rva == 0 && directory.size == 0) return;
  if (directory.size < kExportDirectorySize) throw ImageFormatError("export directory is too small");
  // The returned offset is dropped; the call is made for its exception, so that the whole
  // directory is known to be file-backed before its fields are read.
  rva.fileOffset(directory.rva, kExportDirectorySize, "export directory");
  uint32_t count = rva.read<uint32_t>(directory.rva + 20, "export directory");
  uint32_t nameCount = rva.read<uint32_t>(directory.rva + 24, "export directory");
  uint32_t functions = rva.read<uint32_t>(directory.rva + 28, "export directory");
  uint32_t names = rva.read<uint32_t>(directory.rva + 32, "export directory");
  uint32_t ordinals = rva.read<uint32_t>(directory.rva + 36, "export directory");
  // The cap bounds the loop below and matches the number of values a 16-bit ordinal can take.
  if (nameCount > count || count > 0x10000) throw ImageFormatError("export directory counts are invalid");
  for (uint32_t i = 0; i < nameCount; ++i) {
    uint32_t nameRva = rva.read<uint32_t>(names + 4 * i, "export name table");
    uint16_t ordinal = rva.read<uint16_t>(ordinals + 2 * i, "export ordinal table");
    // The ordinal is used as a plain index from 0; the directory's ordinal base is not involved.
    if (ordinal >= count) throw ImageFormatError("export ordinal " + std::to_string(ordinal) + " is out of range");
    PeExport entry;
    entry.name = rva.readName(nameRva, "export name");
    entry.rva = rva.read<uint32_t>(functions + 4 * ordinal, "export address table");
    if (entry.rva >= image.sizeOfImage) {
      throw ImageFormatError("export " + entry.name + " points outside the image");
    }
    image.exports.push_back(entry);
  }
}

// Walks a run of blocks, each an 8-byte header (page RVA, block size including the header)
// followed by 16-bit entries. An empty directory yields no relocations.
void ParseRelocations(const RvaReader& rva, DataDirectory directory, PeImage& image) {
  uint32_t offset = 0;
  while (offset < directory.size) {
    if (directory.size - offset < kRelocationBlockHeaderSize) {
      throw ImageFormatError("base relocation block header is cut off at the end of the directory");
    }
    uint32_t page = rva.read<uint32_t>(directory.rva + offset, "base relocation block");
    uint32_t blockSize = rva.read<uint32_t>(directory.rva + offset + 4, "base relocation block");
    // The lower limit also guarantees progress, since a size of 0 would repeat the same block
    // forever. An even size keeps the inner loop from reading half an entry past the block.
    if (blockSize < kRelocationBlockHeaderSize || blockSize % 2 != 0 || blockSize > directory.size - offset) {
      throw ImageFormatError("base relocation block at page " + Hex(page) + " has invalid size " +
                             std::to_string(blockSize));
    }
    for (uint32_t at = kRelocationBlockHeaderSize; at < blockSize; at += 2) {
      uint16_t entry = rva.read<uint16_t>(directory.rva + offset + at, "base relocation entry");
      // The top 4 bits are the type and the low 12 the offset in the page. Entry 0xA008 in page
      // 0x1000 is type 10 (DIR64) with target 0x1008.
      uint16_t type = entry >> 12;
      uint32_t target = page + (entry & 0xFFF);
      // Skipped before the bounds check, because a padding entry patches nothing and its target
      // has no meaning.
      if (type == kPeRelocationAbsolute) continue;
      if (type != kPeRelocationDir64) {
        throw ImageFormatError("base relocation of type " + std::to_string(type) + " at RVA " + Hex(target) +
                               " (only DIR64 and ABSOLUTE are valid in a PE32+ image)");
      }
      // A DIR64 fix-up rewrites 8 bytes, so all 8 must lie inside the image, not just the first.
      if (uint64_t{target} + 8 > image.sizeOfImage) {
        throw ImageFormatError("base relocation at RVA " + Hex(target) + " lies outside the image");
      }
      image.dir64Relocations.push_back(target);
    }
    offset += blockSize;
  }
}

}  // namespace

// Returns null when the range lies in the headers, in a gap or across two sections. The pointer
// refers into `sections` and becomes invalid when that vector changes or the image is destroyed.
const PeSection* PeImage::sectionContaining(uint32_t rva, uint32_t length) const {
  for (const PeSection& section : sections) {
    if (section.contains(rva, length)) return &section;
  }
  return nullptr;
}

// The match is exact, and the first entry wins if a name occurs twice.
std::optional<uint32_t> PeImage::exportRva(const std::string& name) const {
  for (const PeExport& entry : exports) {
    if (entry.name == name) return entry.rva;
  }
  return std::nullopt;
}

PeImage ParsePeImage(std::span<const uint8_t> bytes) {
  FileReader file(bytes);
  // Testing the size first makes a tiny file report a missing MZ header instead of a truncated
  // image.
  if (!file.fits(0, kDosHeaderSize) || file.read<uint16_t>(kDosMagicOffset, "DOS header") != 0x5A4D) {
    throw ImageFormatError("not a PE image: no MZ header");
  }
  uint32_t peOffset = file.read<uint32_t>(kDosPeOffset, "DOS header");
  if (!file.fits(peOffset, 4) || file.read<uint32_t>(peOffset, "PE signature") != 0x00004550) {
    throw ImageFormatError("not a PE image: no PE signature at file offset " + Hex(peOffset));
  }
  // Held in 64 bits so that a PE offset near 4 GiB cannot wrap in the sums below.
  uint64_t coff = uint64_t{peOffset} + 4;
  file.require(coff, kCoffHeaderSize, "COFF file header");
  PeImage image;
  image.machine = file.read<uint16_t>(coff, "COFF file header");
  uint16_t sectionCount = file.read<uint16_t>(coff + 2, "COFF file header");
  uint16_t optionalSize = file.read<uint16_t>(coff + 16, "COFF file header");
  image.fileCharacteristics = file.read<uint16_t>(coff + 18, "COFF file header");
  if (image.machine != kPeMachineX64) {
    throw ImageFormatError("not an x86-64 image: machine " + Hex(image.machine) + ", expected 0x8664");
  }

  uint64_t optional = coff + kCoffHeaderSize;
  // The magic is checked before the header size so that a PE32 file is reported as the wrong
  // format. The field offsets below hold for PE32+ only.
  file.require(optional, 2, "optional header");
  uint16_t magic = file.read<uint16_t>(optional, "optional header");
  if (magic != kPeMagicPe32Plus) {
    throw ImageFormatError("not a PE32+ image: optional-header magic " + Hex(magic) + ", expected 0x20B");
  }
  if (optionalSize < kOptionalHeaderFixedSize) throw ImageFormatError("optional header is too small");
  file.require(optional, optionalSize, "optional header");
  image.entryRva = file.read<uint32_t>(optional + 16, "optional header");
  image.preferredBase = file.read<uint64_t>(optional + 24, "optional header");
  image.sectionAlignment = file.read<uint32_t>(optional + 32, "optional header");
  image.fileAlignment = file.read<uint32_t>(optional + 36, "optional header");
  image.sizeOfImage = file.read<uint32_t>(optional + 56, "optional header");
  image.sizeOfHeaders = file.read<uint32_t>(optional + 60, "optional header");
  image.subsystem = file.read<uint16_t>(optional + 68, "optional header");
  image.dllCharacteristics = file.read<uint16_t>(optional + 70, "optional header");
  uint32_t directoryCount = file.read<uint32_t>(optional + 108, "optional header");
  // An optional header of 240 bytes has room for (240 - 112) / 8 = 16 directories. The size check
  // above keeps the subtraction from going negative.
  if (directoryCount > (optionalSize - kOptionalHeaderFixedSize) / 8) {
    throw ImageFormatError("optional header declares more data directories than it holds");
  }
  // Zero needs its own test because it would pass the bit test, which is zero when at most one bit
  // is set.
  if (image.sectionAlignment == 0 || image.fileAlignment == 0 ||
      (image.sectionAlignment & (image.sectionAlignment - 1)) != 0 ||
      (image.fileAlignment & (image.fileAlignment - 1)) != 0) {
    throw ImageFormatError("section or file alignment is not a power of two");
  }
  // Caps the image at 256 MiB.
  if (image.sizeOfImage == 0 || image.sizeOfImage > (256u << 20)) {
    throw ImageFormatError("image size " + Hex(image.sizeOfImage) + " is invalid");
  }
  uint64_t sectionTable = optional + optionalSize;
  // Keeps the header range inside the file, which RvaReader relies on when it takes a header RVA
  // as a file offset. The section table must end within that range too.
  if (image.sizeOfHeaders > image.sizeOfImage || !file.fits(0, image.sizeOfHeaders) ||
      sectionTable + uint64_t{sectionCount} * kSectionHeaderSize > image.sizeOfHeaders) {
    throw ImageFormatError("headers (" + Hex(image.sizeOfHeaders) + " bytes) do not fit the file and the image");
  }
  if (image.entryRva == 0 || image.entryRva >= image.sizeOfImage) {
    throw ImageFormatError("entry point RVA " + Hex(image.entryRva) + " lies outside the image");
  }

  // An index past the declared count yields an empty directory, the same as an absent one. The
  // bound here is the image as a whole; whether the bytes are file-backed is checked on each read.
  auto directory = [&](uint32_t index) {
    DataDirectory d;
    if (index < directoryCount) {
      d.rva = file.read<uint32_t>(optional + kOptionalHeaderFixedSize + 8 * index, "data directory");
      d.size = file.read<uint32_t>(optional + kOptionalHeaderFixedSize + 8 * index + 4, "data directory");
    }
    if (uint64_t{d.rva} + d.size > image.sizeOfImage) {
      throw ImageFormatError("data directory " + std::to_string(index) + " lies outside the image");
    }
    return d;
  };

  // Must run before the directories are parsed, because RvaReader resolves their RVAs through
  // image.sections.
  ParseSections(file, sectionTable, sectionCount, image);
  RvaReader rva(file, image);
  image.hasImportDirectory = directory(kDataDirectoryImport).size != 0;
  image.hasDebugDirectory = directory(kDataDirectoryDebug).size != 0;
  ParseExports(rva, directory(kDataDirectoryExport), image);
  ParseRelocations(rva, directory(kDataDirectoryBaseRelocation), image);
  return image;
}

std::vector<uint8_t> ReadImageFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) throw ImageFormatError("cannot read image file " + path);
  // Read whole, not byte by byte: the volume is read on every run.
  const std::streamoff size = in.tellg();
  // tellg reports failure as -1, which would turn into an enormous size in the cast below.
  if (size < 0) throw ImageFormatError("cannot read image file " + path);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  // The stream was opened at its end to learn the size, so it has to be rewound before reading.
  in.seekg(0);
  // A short read fails the stream and throws. An empty file reads successfully and returns an
  // empty vector, which ParsePeImage then refuses.
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
    throw ImageFormatError("cannot read image file " + path);
  }
  return bytes;
}

}  // namespace sim
