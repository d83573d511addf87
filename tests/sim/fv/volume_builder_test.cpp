// The board's volume builder produces what the PI format requires of a volume: a header that
// checks out, 8-byte aligned files with valid header checksums, 4-byte aligned sections and
// erased flash after the last file.
#include <gtest/gtest.h>

#include <cstring>
#include <type_traits>

#include "sim/fv/volume_builder.h"

namespace {

uint16_t Le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t Le32(const uint8_t* p) {
  return Le16(p) | (static_cast<uint32_t>(Le16(p + 2)) << 16);
}

TEST(VolumeBuilder, BuildsAWellFormedVolume) {
  const EFI_GUID a = {0x11111111, 0x2222, 0x3333, {4, 4, 5, 5, 5, 5, 5, 5}};
  const EFI_GUID b = {0x66666666, 0x7777, 0x8888, {9, 9, 9, 9, 9, 9, 9, 9}};
  sim::FvVolumeSpec spec;
  spec.files = {{a, EFI_FV_FILETYPE_RAW, {{EFI_SECTION_RAW, std::vector<uint8_t>(5, 0x11)}}},
                {b, EFI_FV_FILETYPE_FREEFORM, {{0x15, std::vector<uint8_t>(3, 0x22)}, {EFI_SECTION_RAW, {0x33}}}}};
  sim::FirmwareVolumeImage image = sim::BuildFirmwareVolume(spec);
  const std::vector<uint8_t>& fv = image.bytes();
  // A temporary's bytes come out by value: a reference kept to them cannot outlive the volume.
  static_assert(std::is_same_v<decltype(sim::BuildFirmwareVolume(spec).bytes()), std::vector<uint8_t>>);
  EXPECT_EQ(sim::BuildFirmwareVolume(spec).bytes(), fv);

  ASSERT_EQ(fv.size(), 0x1000u);                  // one whole block
  EXPECT_EQ(Le32(&fv[32]), 0x1000u);              // FvLength
  EXPECT_EQ(std::memcmp(&fv[40], "_FVH", 4), 0);  // Signature
  EXPECT_EQ(Le16(&fv[48]), 72u);                  // HeaderLength
  EXPECT_EQ(Le32(&fv[56]), 1u);                   // one block ...
  EXPECT_EQ(Le32(&fv[60]), 0x1000u);              // ... of 4 KiB
  EXPECT_EQ(Le32(&fv[64]) | Le32(&fv[68]), 0u);   // block map terminator
  uint16_t sum = 0;
  for (size_t i = 0; i < 72; i += 2) sum = static_cast<uint16_t>(sum + Le16(&fv[i]));
  EXPECT_EQ(sum, 0u) << "header checksum";

  // File 1 at 72 (24 + 4 + 5 = 33 bytes), file 2 at 72 + 40 = 112, its sections at +24 and
  // +24 + 8 (the 7-byte name section padded to 4).
  ASSERT_EQ(image.files().size(), 2u);
  EXPECT_EQ(image.files()[0].offset, 72u);
  EXPECT_EQ(image.files()[1].offset, 112u);
  EXPECT_EQ(image.files()[1].sectionOffsets, (std::vector<size_t>{136, 144}));
  for (const auto& file : image.files()) {
    uint8_t headerSum = 0;
    for (size_t i = 0; i < 24; ++i) {
      if (i != 17 && i != 23) headerSum = static_cast<uint8_t>(headerSum + fv[file.offset + i]);
    }
    EXPECT_EQ(headerSum, 0u) << "file header checksum at " << file.offset;
    EXPECT_EQ(fv[file.offset + 23], 0xF8) << "state: header and data valid";
  }
  EXPECT_EQ(fv[144], 5u);  // raw section size: header + 1 byte
  EXPECT_EQ(fv[147], EFI_SECTION_RAW);
  for (size_t i = 149; i < fv.size(); ++i) ASSERT_EQ(fv[i], 0xFF) << "erased at " << i;
}

}  // namespace
