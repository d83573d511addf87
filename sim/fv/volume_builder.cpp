/*
 * Lays out a firmware volume in memory and lets tests damage it afterwards. BuildFirmwareVolume
 * goes over the files twice: first to add up the size and settle the volume's length, then to
 * write headers, sections and checksums into a buffer of that length. Both passes must apply the
 * same alignment rules, or the second would write past what the first measured. The offsets
 * recorded in the second pass are what the image's Set methods use to find the field to overwrite.
 */
#include "sim/fv/volume_builder.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace sim {

namespace {

// Readable, memory-mapped flash whose erased bits read 1.
constexpr uint32_t kFvbReadEnabledCap = 0x00000002;
constexpr uint32_t kFvbReadStatus = 0x00000004;
constexpr uint32_t kFvbMemoryMapped = 0x00000200;
constexpr uint32_t kFvbErasePolarity = 0x00000800;
constexpr uint32_t kVolumeAttributes = kFvbReadEnabledCap | kFvbReadStatus | kFvbMemoryMapped | kFvbErasePolarity;
constexpr uint8_t kVolumeRevision = 2;
// With erase polarity 1 the state bits are inverted: header under construction, header valid and
// data valid all set reads as 0xF8.
constexpr uint8_t kFileStateValid = 0xF8;
constexpr uint8_t kFileFixedChecksum = 0xAA;      // file checksum when the checksum attribute is clear
constexpr uint8_t kFileAttributeChecksum = 0x40;  // FFS_ATTRIB_CHECKSUM

constexpr size_t kFileHeaderSize = sizeof(EFI_FFS_FILE_HEADER);
constexpr size_t kSectionHeaderSize = sizeof(EFI_COMMON_SECTION_HEADER);
constexpr uint32_t kMaxSize24 = 0xFFFFFF;

// The mask works only for an alignment that is a power of two.
size_t AlignUp(size_t value, size_t alignment) {
  return (value + alignment - 1) & ~(alignment - 1);
}

// The Put helpers store little-endian byte by byte, so the target needs no alignment and the
// host's byte order does not matter.
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
// Bits above 24 are dropped; the builder checks file sizes against kMaxSize24 before it gets here.
void Put24(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, static_cast<uint16_t>(v));
  Put16(p + 2, static_cast<uint16_t>(v >> 16));
}
void Put64(uint8_t* p, uint64_t v) {
  Put32(p, static_cast<uint32_t>(v));
  Put32(p + 4, static_cast<uint32_t>(v >> 32));
}

// The header checksum makes the header's bytes sum to zero, with State and the file checksum
// counted as zero.
void UpdateFileHeaderChecksum(uint8_t* header) {
  // Cleared first, so that the old checksum does not enter the new sum.
  header[offsetof(EFI_FFS_FILE_HEADER, IntegrityCheck)] = 0;
  uint8_t sum = 0;
  for (size_t i = 0; i < kFileHeaderSize; ++i) {
    bool counted = i != offsetof(EFI_FFS_FILE_HEADER, IntegrityCheck) + 1 && i != offsetof(EFI_FFS_FILE_HEADER, State);
    if (counted) sum = static_cast<uint8_t>(sum + header[i]);
  }
  header[offsetof(EFI_FFS_FILE_HEADER, IntegrityCheck)] = static_cast<uint8_t>(-sum);
}

// Counts from the end of the file header. That gives the same padding as the absolute offsets in
// BuildFirmwareVolume, because files start 8-byte aligned and the header's 24 bytes keep 4-byte
// alignment. Sections with 5 and 3 data bytes take 4 + 5 = 9, padded to 12, then 4 + 3, so 19 in
// all; the last section gets no padding.
size_t SectionsSize(const FvFile& file) {
  size_t size = 0;
  for (const FvSection& section : file.sections) {
    size = AlignUp(size, 4) + kSectionHeaderSize + section.data.size();
  }
  return size;
}

}  // namespace

FirmwareVolumeImage BuildFirmwareVolume(const FvVolumeSpec& spec) {
  if (spec.blockSize == 0) {
    throw std::invalid_argument("firmware volume: block size 0");
  }
  size_t content = FirmwareVolumeImage::kHeaderLength;
  for (const FvFile& file : spec.files) {
    // A first file with one 10-byte section takes 24 + 4 + 10 = 38 bytes, so content goes from 72
    // to 110; a second file would start at 112.
    content = AlignUp(content, 8) + kFileHeaderSize + SectionsSize(file);
  }
  // A length given by the caller is used as it is and not rounded to blocks.
  uint64_t length = spec.length != 0 ? spec.length : AlignUp(content, spec.blockSize);
  if (length < content) {
    throw std::invalid_argument("firmware volume: " + std::to_string(content) + " bytes of content do not fit in " +
                                std::to_string(length));
  }

  FirmwareVolumeImage image;
  // The buffer keeps this size until the function returns, so the raw pointer fv stays valid
  // throughout. Whatever no file covers, including the gaps between files, keeps the erased value.
  image.bytes_.assign(length, FirmwareVolumeImage::kErased);
  uint8_t* fv = image.bytes_.data();
  // Header fields that are not set below stay zero, and so does the block map's terminator.
  std::memset(fv, 0, FirmwareVolumeImage::kHeaderLength);
  std::memcpy(fv + offsetof(EFI_FIRMWARE_VOLUME_HEADER, FileSystemGuid), &kFirmwareFileSystem2Guid, sizeof(EFI_GUID));
  Put64(fv + offsetof(EFI_FIRMWARE_VOLUME_HEADER, FvLength), length);
  Put32(fv + offsetof(EFI_FIRMWARE_VOLUME_HEADER, Signature), EFI_FVH_SIGNATURE);
  Put32(fv + offsetof(EFI_FIRMWARE_VOLUME_HEADER, Attributes), kVolumeAttributes);
  Put16(fv + offsetof(EFI_FIRMWARE_VOLUME_HEADER, HeaderLength), FirmwareVolumeImage::kHeaderLength);
  fv[offsetof(EFI_FIRMWARE_VOLUME_HEADER, Revision)] = kVolumeRevision;
  // One run of whole blocks (a partial last block counts as one), then the zero terminator.
  uint8_t* blockMap = fv + offsetof(EFI_FIRMWARE_VOLUME_HEADER, BlockMap);
  Put32(blockMap, static_cast<uint32_t>((length + spec.blockSize - 1) / spec.blockSize));
  Put32(blockMap + 4, spec.blockSize);
  // Has to follow the last header field written, since the sum covers the whole header.
  image.UpdateHeaderChecksum();

  size_t offset = FirmwareVolumeImage::kHeaderLength;
  for (const FvFile& file : spec.files) {
    // Repeats the step of the measuring loop, so each file lands where the size calculation placed
    // it.
    offset = AlignUp(offset, 8);
    size_t fileSize = kFileHeaderSize + SectionsSize(file);
    if (fileSize > kMaxSize24) {
      throw std::invalid_argument("firmware volume: file larger than a 24-bit size");
    }
    FirmwareVolumeImage::FileLayout layout{offset, fileSize, {}};
    uint8_t* header = fv + offset;
    std::memcpy(header + offsetof(EFI_FFS_FILE_HEADER, Name), &file.name, sizeof(EFI_GUID));
    header[offsetof(EFI_FFS_FILE_HEADER, Type)] = file.type;
    header[offsetof(EFI_FFS_FILE_HEADER, Attributes)] = file.checksummed ? kFileAttributeChecksum : 0;
    Put24(header + offsetof(EFI_FFS_FILE_HEADER, Size), static_cast<uint32_t>(fileSize));
    // Stays in place unless the file is checksummed, in which case it is replaced once the
    // sections are written.
    header[offsetof(EFI_FFS_FILE_HEADER, IntegrityCheck) + 1] = kFileFixedChecksum;
    header[offsetof(EFI_FFS_FILE_HEADER, State)] = kFileStateValid;
    // The header checksum leaves out the file checksum byte, so replacing that byte later does not
    // make it stale.
    UpdateFileHeaderChecksum(header);

    size_t section = offset + kFileHeaderSize;
    for (const FvSection& s : file.sections) {
      // Padding between sections is zero, inside the file; erased flash lies only between files.
      size_t aligned = AlignUp(section, 4);
      std::memset(fv + section, 0, aligned - section);
      section = aligned;
      layout.sectionOffsets.push_back(section);
      Put24(fv + section, static_cast<uint32_t>(kSectionHeaderSize + s.data.size()));
      fv[section + offsetof(EFI_COMMON_SECTION_HEADER, Type)] = s.type;
      std::memcpy(fv + section + kSectionHeaderSize, s.data.data(), s.data.size());
      section += kSectionHeaderSize + s.data.size();
    }
    if (file.checksummed) {
      // The data's bytes and the checksum sum to zero.
      uint8_t sum = 0;
      // Runs after the sections are copied and includes their headers and padding. If the bytes
      // add up to 0x35, the checksum is 0xCB, and 0x35 + 0xCB is 0 in eight bits.
      for (size_t i = offset + kFileHeaderSize; i < offset + fileSize; ++i) sum = static_cast<uint8_t>(sum + fv[i]);
      header[offsetof(EFI_FFS_FILE_HEADER, IntegrityCheck) + 1] = static_cast<uint8_t>(-sum);
    }
    image.files_.push_back(std::move(layout));
    offset += fileSize;
  }
  return image;
}

// Sums the header as little-endian 16-bit words and stores the negated sum, so all the words
// together give zero.
void FirmwareVolumeImage::UpdateHeaderChecksum() {
  uint8_t* checksum = bytes_.data() + offsetof(EFI_FIRMWARE_VOLUME_HEADER, Checksum);
  Put16(checksum, 0);
  uint16_t sum = 0;
  // Goes by the constant kHeaderLength and not by the header's own field, which SetHeaderLength
  // may have changed.
  for (size_t i = 0; i + 1 < kHeaderLength && i + 1 < bytes_.size(); i += 2) {
    sum = static_cast<uint16_t>(sum + (bytes_[i] | (bytes_[i + 1] << 8)));
  }
  Put16(checksum, static_cast<uint16_t>(-sum));
}

// Changes only the field: the buffer keeps its size, so the header can claim more or less than
// there is.
void FirmwareVolumeImage::SetFvLength(uint64_t length) {
  Put64(bytes_.data() + offsetof(EFI_FIRMWARE_VOLUME_HEADER, FvLength), length);
  UpdateHeaderChecksum();
}

void FirmwareVolumeImage::SetHeaderLength(uint16_t length) {
  Put16(bytes_.data() + offsetof(EFI_FIRMWARE_VOLUME_HEADER, HeaderLength), length);
  UpdateHeaderChecksum();
}

void FirmwareVolumeImage::SetFileSize(size_t file, uint32_t size) {
  // An index with no such file throws std::out_of_range. The recorded FileLayout keeps the real
  // size.
  uint8_t* header = bytes_.data() + files_.at(file).offset;
  Put24(header + offsetof(EFI_FFS_FILE_HEADER, Size), size);
  UpdateFileHeaderChecksum(header);
}

void FirmwareVolumeImage::SetSectionSize(size_t file, size_t section, uint32_t size) {
  // The section's size is the first field of its header, so the recorded offset is used directly.
  Put24(bytes_.data() + files_.at(file).sectionOffsets.at(section), size);
}

void FirmwareVolumeImage::Truncate(size_t length) {
  // The lower bound keeps the whole volume header in the buffer, which SetFvLength below writes
  // to. The current size is accepted and cuts nothing.
  if (length < kHeaderLength || length > bytes_.size()) {
    throw std::invalid_argument("firmware volume: cannot truncate to " + std::to_string(length));
  }
  bytes_.resize(length);
  SetFvLength(length);
}

}  // namespace sim
