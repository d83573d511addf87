// Driver files of a firmware volume: the FFS file a driver ships as (a DXE_DEPEX, PE32,
// USER_INTERFACE and VERSION section in a checksummed EFI_FV_FILETYPE_DRIVER file), and the walk
// that reads any PI volume back (header checksum, file header and data checksums, sections).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/firmware_volume.h"
#include "sim/fv/volume_builder.h"

namespace sim {

inline constexpr uint8_t kFvFileTypeDriver = 0x07;      // EFI_FV_FILETYPE_DRIVER
inline constexpr uint8_t kFvFileTypePad = 0xF0;         // EFI_FV_FILETYPE_FFS_PAD
inline constexpr uint8_t kSectionPe32 = 0x10;           // EFI_SECTION_PE32
inline constexpr uint8_t kSectionDxeDepex = 0x13;       // EFI_SECTION_DXE_DEPEX
inline constexpr uint8_t kSectionVersion = 0x14;        // EFI_SECTION_VERSION
inline constexpr uint8_t kSectionUserInterface = 0x15;  // EFI_SECTION_USER_INTERFACE

struct DriverFileSpec {
  std::string name;  // the USER_INTERFACE section
  EFI_GUID guid{};
  std::vector<uint8_t> depex;  // the DXE_DEPEX section's bytes
  std::vector<uint8_t> image;  // the PE32 section, unchanged
  std::string version;         // the VERSION section's string (build number 0)
};
FvFile DriverFile(const DriverFileSpec& spec);

// A volume that cannot be walked: no _FVH, a header checksum that fails, lengths that do not fit.
class VolumeFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct VolumeSection {
  uint8_t type = 0;
  size_t offset = 0;  // of the section header, in the volume
  std::vector<uint8_t> data;
};

struct VolumeFile {
  EFI_GUID name{};
  uint8_t type = 0;
  uint8_t attributes = 0;
  size_t offset = 0;  // of the file header
  uint32_t size = 0;  // header included
  // Empty for a sound file; otherwise why it is not ("file checksum fails", ...). The sections
  // of an unsound file are not read.
  std::string problem;
  std::vector<VolumeSection> sections;
};

struct VolumeContents {
  uint64_t length = 0;
  uint32_t attributes = 0;
  std::vector<EFI_FV_BLOCK_MAP_ENTRY> blockMap;
  std::vector<VolumeFile> files;
};

// Reads `bytes` as a PI volume of the FFS2 file system; throws VolumeFormatError.
VolumeContents ReadFirmwareVolume(const std::vector<uint8_t>& bytes);

// The UTF-8 form of a file's USER_INTERFACE section, "" when it has none.
std::string FileUserInterfaceName(const VolumeFile& file);
// The first section of `type`, or nullptr.
const VolumeSection* FindSection(const VolumeFile& file, uint8_t type);
VolumeSection* FindSection(VolumeFile& file, uint8_t type);
std::string FvFileTypeName(uint8_t type);
std::string SectionTypeName(uint8_t type);

}  // namespace sim
