/*
 * Builds the file specification for a driver and reads a finished firmware volume back into files
 * and sections. ReadFirmwareVolume checks the volume header first, then walks the files; each goes
 * through CheckFile, and ReadSections splits the sound ones that are not padding. Damage that
 * makes the layout unusable throws VolumeFormatError, while a failed checksum or state in one file
 * is only noted in its problem field. The lookup and naming helpers work on the result of that
 * walk.
 */
#include "sim/fv/driver_volume.h"

#include <cstring>
#include <utility>

#include "sim/parts/text.h"

namespace sim {

namespace {

constexpr size_t kFileHeaderSize = sizeof(EFI_FFS_FILE_HEADER);
constexpr size_t kSectionHeaderSize = sizeof(EFI_COMMON_SECTION_HEADER);
constexpr uint8_t kFileAttributeChecksum = 0x40;  // FFS_ATTRIB_CHECKSUM
constexpr uint8_t kFixedFileChecksum = 0xAA;
constexpr uint8_t kFileStateDataValid = 0x04;  // EFI_FILE_DATA_VALID, inverted by erase polarity 1
constexpr uint8_t kFileStateDeleted = 0x10;    // EFI_FILE_MARKED_FOR_UPDATE | DELETED live above it
constexpr size_t kExtHeaderSizeOffset = 16;    // EFI_FIRMWARE_VOLUME_EXT_HEADER.ExtHeaderSize

std::vector<uint8_t> Utf16Bytes(const std::string& text) {
  std::vector<uint8_t> bytes;
  for (char16_t c : Utf8ToUtf16(text) + u'\0') {
    bytes.push_back(static_cast<uint8_t>(c));
    bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  return bytes;
}

// Copies with memcpy because `at` need not be aligned for T. Nothing is range-checked, so the
// caller must know that sizeof(T) bytes follow `at`.
template <class T>
T Get(const std::vector<uint8_t>& bytes, size_t at) {
  T value;
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

// Low byte first: 2A 01 00 reads as 0x12A, or 298.
uint32_t Get24(const std::vector<uint8_t>& bytes, size_t at) {
  return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16);
}

uint8_t Sum8(const std::vector<uint8_t>& bytes, size_t from, size_t to) {
  uint8_t sum = 0;
  for (size_t i = from; i < to; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
  return sum;
}

// The mask works only for powers of two: AlignUp(61, 4) is 64, and 64 stays 64.
size_t AlignUp(size_t value, size_t alignment) {
  return (value + alignment - 1) & ~(alignment - 1);
}

// The problem with the file at `at` of `size` bytes, "" when it is sound.
std::string CheckFile(const std::vector<uint8_t>& bytes, size_t at, size_t size) {
  // The header sums to zero with State and the file checksum counted as zero.
  uint8_t headerSum =
      static_cast<uint8_t>(Sum8(bytes, at, at + kFileHeaderSize) - bytes[at + offsetof(EFI_FFS_FILE_HEADER, State)] -
                           bytes[at + offsetof(EFI_FFS_FILE_HEADER, IntegrityCheck) + 1]);
  if (headerSum != 0) return "file header checksum fails";
  uint8_t checksum = bytes[at + offsetof(EFI_FFS_FILE_HEADER, IntegrityCheck) + 1];
  if (bytes[at + offsetof(EFI_FFS_FILE_HEADER, Attributes)] & kFileAttributeChecksum) {
    // The stored checksum brings the data's byte sum to zero modulo 256: data summing to 0x30
    // needs 0xD0. The header is left out, as it has its own checksum.
    if (static_cast<uint8_t>(Sum8(bytes, at + kFileHeaderSize, at + size) + checksum) != 0)
      return "file checksum fails";
  } else if (checksum != kFixedFileChecksum) {
    return "file checksum is " + Hex(checksum, 2) + ", not 0xAA, with the checksum attribute clear";
  }
  // Erase polarity 1: a state bit is set when it reads 0.
  uint8_t state = static_cast<uint8_t>(~bytes[at + offsetof(EFI_FFS_FILE_HEADER, State)]);
  // A stored 0xF8 inverts to 0x07, which has the data-valid bit set. The message shows the
  // inverted value, not the stored byte.
  if (!(state & kFileStateDataValid) || (state & kFileStateDeleted))
    return "file state " + Hex(state, 2) + " is not valid";
  return "";
}

// Sections start on 4-byte boundaries: one at 0x60 of size 0x1D ends at 0x7D, and the next is read
// at 0x80. A tail too short for a section header is ignored.
std::vector<VolumeSection> ReadSections(const std::vector<uint8_t>& bytes, size_t from, size_t end) {
  std::vector<VolumeSection> sections;
  for (size_t at = AlignUp(from, 4); at + kSectionHeaderSize <= end; at = AlignUp(at, 4)) {
    uint32_t size = Get24(bytes, at);
    // The size counts the header, so 4 means an empty section. Refusing less also keeps the loop
    // moving forward, and the loop condition keeps end - at from wrapping.
    if (size < kSectionHeaderSize || size > end - at) {
      throw VolumeFormatError("section at " + Hex(at) + " has size " + Hex(size) + ", outside its file");
    }
    VolumeSection section;
    section.type = bytes[at + offsetof(EFI_COMMON_SECTION_HEADER, Type)];
    section.offset = at;
    section.data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at + kSectionHeaderSize),
                        bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
    sections.push_back(std::move(section));
    at += size;
  }
  return sections;
}

}  // namespace

FvFile DriverFile(const DriverFileSpec& spec) {
  // Version "1.0" gives 00 00 31 00 2E 00 30 00 00 00: two bytes of build number, then the
  // terminated string.
  std::vector<uint8_t> version = {0, 0};  // build number 0, then the string
  std::vector<uint8_t> versionText = Utf16Bytes(spec.version);
  version.insert(version.end(), versionText.begin(), versionText.end());
  FvFile file;
  file.name = spec.guid;
  file.type = kFvFileTypeDriver;
  file.checksummed = true;
  file.sections = {{kSectionDxeDepex, spec.depex},
                   {kSectionPe32, spec.image},
                   {kSectionUserInterface, Utf16Bytes(spec.name)},
                   {kSectionVersion, version}};
  return file;
}

VolumeContents ReadFirmwareVolume(const std::vector<uint8_t>& bytes) {
  constexpr size_t kFixedHeader = offsetof(EFI_FIRMWARE_VOLUME_HEADER, BlockMap);
  // Room for one block map entry and its terminator. The fixed-offset header reads below rely on
  // this check.
  if (bytes.size() < kFixedHeader + 2 * sizeof(EFI_FV_BLOCK_MAP_ENTRY)) {
    throw VolumeFormatError("volume of " + std::to_string(bytes.size()) + " bytes is shorter than its header");
  }
  if (Get<uint32_t>(bytes, offsetof(EFI_FIRMWARE_VOLUME_HEADER, Signature)) != EFI_FVH_SIGNATURE) {
    throw VolumeFormatError("no _FVH signature");
  }
  if (!SameGuid(Get<EFI_GUID>(bytes, offsetof(EFI_FIRMWARE_VOLUME_HEADER, FileSystemGuid)), kFirmwareFileSystem2Guid)) {
    throw VolumeFormatError("file system is not FFS2");
  }
  VolumeContents volume;
  volume.length = Get<uint64_t>(bytes, offsetof(EFI_FIRMWARE_VOLUME_HEADER, FvLength));
  volume.attributes = Get<uint32_t>(bytes, offsetof(EFI_FIRMWARE_VOLUME_HEADER, Attributes));
  size_t headerLength = Get<uint16_t>(bytes, offsetof(EFI_FIRMWARE_VOLUME_HEADER, HeaderLength));
  if (volume.length != bytes.size()) {
    throw VolumeFormatError("FvLength " + Hex(volume.length) + " is not the file's " + Hex(bytes.size()) + " bytes");
  }
  // The length must be even because the checksum below adds 16-bit words, and within the volume
  // because that loop reads up to it.
  if (headerLength < kFixedHeader + 2 * sizeof(EFI_FV_BLOCK_MAP_ENTRY) || headerLength > bytes.size() ||
      headerLength % 2 != 0) {
    throw VolumeFormatError("header length " + std::to_string(headerLength) + " does not fit");
  }
  uint16_t sum = 0;
  // The stored checksum is among the words added, so an intact header sums to 0 modulo 65536.
  for (size_t i = 0; i < headerLength; i += 2) sum = static_cast<uint16_t>(sum + Get<uint16_t>(bytes, i));
  if (sum != 0) throw VolumeFormatError("volume header checksum fails");
  uint64_t mapped = 0;
  for (size_t at = kFixedHeader; at + sizeof(EFI_FV_BLOCK_MAP_ENTRY) <= headerLength;
       at += sizeof(EFI_FV_BLOCK_MAP_ENTRY)) {
    EFI_FV_BLOCK_MAP_ENTRY entry = Get<EFI_FV_BLOCK_MAP_ENTRY>(bytes, at);
    if (entry.NumBlocks == 0 && entry.Length == 0) break;
    volume.blockMap.push_back(entry);
    // Widened before multiplying, since 0x10000 blocks of 0x10000 bytes would wrap to 0 in 32
    // bits. The map may cover more than the volume but not less.
    mapped += static_cast<uint64_t>(entry.NumBlocks) * entry.Length;
  }
  if (mapped < volume.length) throw VolumeFormatError("block map covers " + Hex(mapped) + " of " + Hex(volume.length));

  size_t at = headerLength;
  if (uint16_t ext = Get<uint16_t>(bytes, offsetof(EFI_FIRMWARE_VOLUME_HEADER, ExtHeaderOffset)); ext != 0) {
    if (ext + kExtHeaderSizeOffset + 4 > bytes.size()) throw VolumeFormatError("extended header outside the volume");
    // Files then start after the extended header: one at 0x60 of size 0x14 ends at 0x74, so the
    // first file is looked for at 0x78.
    at = ext + Get<uint32_t>(bytes, ext + kExtHeaderSizeOffset);
  }
  for (at = AlignUp(at, 8); at + kFileHeaderSize <= bytes.size(); at = AlignUp(at, 8)) {
    bool erased = true;
    for (size_t i = at; i < at + kFileHeaderSize; ++i) erased = erased && bytes[i] == 0xFF;
    if (erased) break;  // free space to the end
    VolumeFile file;
    file.name = Get<EFI_GUID>(bytes, at);
    file.type = bytes[at + offsetof(EFI_FFS_FILE_HEADER, Type)];
    file.attributes = bytes[at + offsetof(EFI_FFS_FILE_HEADER, Attributes)];
    file.offset = at;
    file.size = Get24(bytes, at + offsetof(EFI_FFS_FILE_HEADER, Size));
    // The lower bound keeps the walk advancing; the upper one keeps CheckFile and ReadSections
    // inside the buffer.
    if (file.size < kFileHeaderSize || file.size > bytes.size() - at) {
      throw VolumeFormatError("file at " + Hex(at) + " has size " + Hex(file.size) + ", outside the volume");
    }
    file.problem = CheckFile(bytes, at, file.size);
    // An unsound file is still listed, without sections, and the walk goes on past it by its
    // stated size.
    if (file.problem.empty() && file.type != kFvFileTypePad) {
      file.sections = ReadSections(bytes, at + kFileHeaderSize, at + file.size);
    }
    volume.files.push_back(std::move(file));
    // Read from the stored element because `file` has just been moved from.
    at += volume.files.back().size;
  }
  return volume;
}

std::string FileUserInterfaceName(const VolumeFile& file) {
  const VolumeSection* section = FindSection(file, kSectionUserInterface);
  if (section == nullptr) return "";
  std::u16string name;
  // Stops at the first NUL; an odd last byte is ignored.
  for (size_t i = 0; i + 1 < section->data.size(); i += 2) {
    char16_t c = static_cast<char16_t>(section->data[i] | (section->data[i + 1] << 8));
    if (c == u'\0') break;
    name += c;
  }
  return Utf16ToUtf8(name);
}

// The pointer refers into file.sections, so it is valid only while that vector is left unchanged.
const VolumeSection* FindSection(const VolumeFile& file, uint8_t type) {
  for (const VolumeSection& section : file.sections) {
    if (section.type == type) return &section;
  }
  return nullptr;
}

VolumeSection* FindSection(VolumeFile& file, uint8_t type) {
  // as_const selects the const overload; without it this function would call itself. Casting const
  // away is allowed because the caller's file is not const.
  return const_cast<VolumeSection*>(FindSection(std::as_const(file), type));
}

// Types without a case keep their number, so 0x02 gives "type 0x02".
std::string FvFileTypeName(uint8_t type) {
  switch (type) {
    case EFI_FV_FILETYPE_RAW: return "RAW";
    case EFI_FV_FILETYPE_FREEFORM: return "FREEFORM";
    case kFvFileTypeDriver: return "DRIVER";
    case kFvFileTypePad: return "FFS_PAD";
    default: return "type " + Hex(type, 2);
  }
}

std::string SectionTypeName(uint8_t type) {
  switch (type) {
    case kSectionPe32: return "PE32";
    case kSectionDxeDepex: return "DXE_DEPEX";
    case kSectionVersion: return "VERSION";
    case kSectionUserInterface: return "USER_INTERFACE";
    case EFI_SECTION_RAW: return "RAW";
    default: return "type " + Hex(type, 2);
  }
}

}  // namespace sim
