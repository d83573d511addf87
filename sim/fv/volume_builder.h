// Builds PI firmware-volume images from a list of files, for the simulated board's flash and for
// the tests. A volume is a PI header (signature _FVH, one block-map run, header checksum, erase
// polarity 1), then the files, each 8-byte aligned, then erased flash (0xFF) up to FvLength.
// Sections inside a file are 4-byte aligned.
//
// The built image keeps the offset of every file and section header, so a test can damage one
// field in place (a size cut short, running past the end, zero, ...) and see the walk end cleanly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/firmware_volume.h"

namespace sim {

// PI firmware file system, revision 2.
inline constexpr EFI_GUID kFirmwareFileSystem2Guid = {
    0x8C8CE578, 0x8A3D, 0x4F1C, {0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3}};

struct FvSection {
  uint8_t type = EFI_SECTION_RAW;
  std::vector<uint8_t> data;
};

struct FvFile {
  EFI_GUID name{};
  uint8_t type = EFI_FV_FILETYPE_FREEFORM;
  std::vector<FvSection> sections;
  // Sets FFS_ATTRIB_CHECKSUM and a file checksum over the data; otherwise the checksum is the
  // fixed 0xAA that the clear attribute asks for.
  bool checksummed = false;
};

struct FvVolumeSpec {
  std::vector<FvFile> files;
  uint32_t blockSize = 0x1000;
  // Total length; 0 rounds the content up to whole blocks. A length too small for the content
  // is an error (std::invalid_argument).
  uint64_t length = 0;
};

class FirmwareVolumeImage {
 public:
  static constexpr size_t kHeaderLength = 72;  // fixed header, one block-map run, terminator
  static constexpr uint8_t kErased = 0xFF;

  struct FileLayout {
    size_t offset = 0;                   // of the file header
    size_t size = 0;                     // the file's real size, header included
    std::vector<size_t> sectionOffsets;  // of each section header
  };

  // A built volume that is only a temporary hands its bytes over rather than a reference into
  // itself, so `const auto& fv = BuildFirmwareVolume(spec).bytes();` cannot dangle.
  const std::vector<uint8_t>& bytes() const& { return bytes_; }
  std::vector<uint8_t> bytes() && { return std::move(bytes_); }
  const std::vector<FileLayout>& files() const { return files_; }

  // Damage, each in place. Header fields keep a correct header checksum, so only the named field
  // is wrong.
  void SetFvLength(uint64_t length);
  void SetHeaderLength(uint16_t length);
  void SetFileSize(size_t file, uint32_t size);  // the 24-bit Size field of the file header
  void SetSectionSize(size_t file, size_t section, uint32_t size);
  // Cuts the image (and its FvLength) at `length` bytes, as if the volume ended there.
  void Truncate(size_t length);

 private:
  friend FirmwareVolumeImage BuildFirmwareVolume(const FvVolumeSpec& spec);
  void UpdateHeaderChecksum();

  std::vector<uint8_t> bytes_;
  std::vector<FileLayout> files_;
};

FirmwareVolumeImage BuildFirmwareVolume(const FvVolumeSpec& spec);

}  // namespace sim
