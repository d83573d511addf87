// The firmware-file and section walks on volumes in guarded flash (a read past a volume's end
// faults on the guard page that follows it): a damaged header the walk cannot get past ends it
// with "not found"; a named file or raw section whose size overshoots is still found, its range
// clipped to the file and the volume.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "platform/guids.h"
#include "rom_table/rom_table.h"
#include "sim/fv/flash_volume.h"
#include "sim/fv/rom_table_data.h"
#include "sim/fv/volume_builder.h"

namespace {

constexpr EFI_GUID kOtherFileGuid = {0x0B9E4C12, 0x3A57, 0x4F60, {0x81, 0x2D, 0x6E, 0x0A, 0x95, 0x33, 0x7C, 0x14}};
constexpr uint8_t kUserInterfaceSection = 0x15;
constexpr size_t kOtherFile = 0;
constexpr size_t kTableFile = 1;
constexpr size_t kNameSection = 0;
constexpr size_t kRawSection = 1;

std::vector<uint8_t> TableData() {
  return sim::BuildRomTableData({0x11223344, {{1, 2, {0xAB, 0xCD}}}, true});
}

// Another file, then the table file (a name section, then the raw section) as the last bytes of
// the volume: no erased flash follows it.
sim::FirmwareVolumeImage TightTableVolume() {
  sim::FvVolumeSpec spec;
  spec.files = {
      {kOtherFileGuid, EFI_FV_FILETYPE_RAW, {{EFI_SECTION_RAW, std::vector<uint8_t>(13, 0x5A)}}},
      {kRomTableFileGuid,
       EFI_FV_FILETYPE_FREEFORM,
       {{kUserInterfaceSection, {'T', 0, 0, 0}}, {EFI_SECTION_RAW, TableData()}}},
  };
  sim::FirmwareVolumeImage image = sim::BuildFirmwareVolume(spec);
  const auto& table = image.files()[kTableFile];
  image.Truncate(table.offset + table.size);
  return image;
}

MemoryRange WalkVolume(const sim::FlashVolume& flash, const sim::FirmwareVolumeImage& image) {
  UINTN base = static_cast<UINTN>(flash.address());
  return FindFvFile(&kRomTableFileGuid, base + sim::FirmwareVolumeImage::kHeaderLength, base + image.bytes().size());
}

TEST(FvWalk, FindsTheRawSectionDataOfTheNamedFile) {
  sim::FirmwareVolumeImage image = TightTableVolume();
  sim::FlashVolume flash(image.bytes());
  MemoryRange data = WalkVolume(flash, image);

  size_t rawHeader = image.files()[kTableFile].sectionOffsets[kRawSection];
  ASSERT_EQ(data.Start, flash.address() + rawHeader + 4);
  ASSERT_EQ(data.End, flash.address() + image.bytes().size());
  std::vector<uint8_t> expected = TableData();
  EXPECT_EQ(
      std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(data.Start), reinterpret_cast<const uint8_t*>(data.End)),
      expected);
}

struct DamageCase {
  std::string name;
  std::function<void(sim::FirmwareVolumeImage&)> damage;
};

void PrintTo(const DamageCase& d, std::ostream* os) {
  *os << d.name;
}

class FvWalkDamage : public testing::TestWithParam<DamageCase> {};

TEST_P(FvWalkDamage, EndsTheWalkWithoutReadingOutside) {
  sim::FirmwareVolumeImage image = TightTableVolume();
  GetParam().damage(image);
  sim::FlashVolume flash(image.bytes());
  MemoryRange data = WalkVolume(flash, image);
  EXPECT_EQ(data.Start, 0u);
  EXPECT_EQ(data.End, 0u);
}

uint32_t TableFileSize(const sim::FirmwareVolumeImage& image) {
  return static_cast<uint32_t>(image.files()[kTableFile].size);
}
uint32_t RawSectionSize(const sim::FirmwareVolumeImage& image) {
  const auto& file = image.files()[kTableFile];
  return static_cast<uint32_t>(file.offset + file.size - file.sectionOffsets[kRawSection]);
}
uint32_t RawSectionOffsetInFile(const sim::FirmwareVolumeImage& image) {
  const auto& file = image.files()[kTableFile];
  return static_cast<uint32_t>(file.sectionOffsets[kRawSection] - file.offset);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, FvWalkDamage,
    testing::Values(
        DamageCase{"FileHeaderCutByVolumeEnd",
                   [](auto& v) { v.Truncate(v.files()[kTableFile].offset + 12); }},
        DamageCase{"EarlierFileRunsPastVolumeEnd",
                   [](auto& v) { v.SetFileSize(kOtherFile, 0xFFFFFF); }},
        DamageCase{"EarlierFileSizeZero", [](auto& v) { v.SetFileSize(kOtherFile, 0); }},
        DamageCase{"EarlierFileSizeBelowHeader", [](auto& v) { v.SetFileSize(kOtherFile, 23); }},
        DamageCase{"TableFileSizeBelowHeader", [](auto& v) { v.SetFileSize(kTableFile, 20); }},
        DamageCase{"SectionRunsPastFileEnd",
                   [](auto& v) { v.SetSectionSize(kTableFile, kNameSection, 0x10000); }},
        DamageCase{"SectionSizeZero",
                   [](auto& v) { v.SetSectionSize(kTableFile, kNameSection, 0); }},
        DamageCase{"SectionSizeBelowHeader",
                   [](auto& v) { v.SetSectionSize(kTableFile, kNameSection, 3); }},
        DamageCase{"SectionHeaderCutByFileEnd",
                   [](auto& v) {
                     // The file, and with it the volume, ends two bytes into the raw section's
                     // header.
                     uint32_t size = RawSectionOffsetInFile(v) + 2;
                     v.SetFileSize(kTableFile, size);
                     v.Truncate(v.files()[kTableFile].offset + size);
                   }}),
    [](const testing::TestParamInfo<DamageCase>& info) { return info.param.name; });
// clang-format on

// Sizes that overshoot but leave the walk inside the volume: the named file and its raw section
// are found as the plain walk finds them, and the data range ends where the file or the volume
// does. In the tight volume the file ends where the volume does; in the roomy one erased flash
// follows the file, so a raw section running past its file is cut at the file's end.
struct OvershootCase {
  std::string name;
  bool tight;
  std::function<void(sim::FirmwareVolumeImage&)> damage;
};

void PrintTo(const OvershootCase& c, std::ostream* os) {
  *os << c.name;
}

class FvWalkOvershoot : public testing::TestWithParam<OvershootCase> {};

sim::FirmwareVolumeImage RoomyTableVolume() {
  sim::FvVolumeSpec spec;
  spec.files = {{kRomTableFileGuid,
                 EFI_FV_FILETYPE_FREEFORM,
                 {{kUserInterfaceSection, {'T', 0, 0, 0}}, {EFI_SECTION_RAW, TableData()}}},
                {kOtherFileGuid, EFI_FV_FILETYPE_RAW, {{EFI_SECTION_RAW, {1, 2, 3}}}}};
  return sim::BuildFirmwareVolume(spec);
}

TEST_P(FvWalkOvershoot, FindsTheRawSectionDataClippedToTheFile) {
  sim::FirmwareVolumeImage image = GetParam().tight ? TightTableVolume() : RoomyTableVolume();
  const size_t table = GetParam().tight ? kTableFile : 0;
  const auto& file = image.files()[table];
  const size_t dataStart = file.sectionOffsets[kRawSection] + 4;
  const size_t fileEnd = file.offset + file.size;
  GetParam().damage(image);
  sim::FlashVolume flash(image.bytes());
  MemoryRange data = WalkVolume(flash, image);
  EXPECT_EQ(data.Start, flash.address() + dataStart);
  EXPECT_EQ(data.End, flash.address() + fileEnd);
  if (data.Start != 0) {
    std::vector<uint8_t> expected = TableData();
    EXPECT_EQ(std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(data.Start),
                                   reinterpret_cast<const uint8_t*>(data.Start) + expected.size()),
              expected);
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, FvWalkOvershoot,
    testing::Values(
        OvershootCase{"TableFileRunsPastVolumeEnd", true,
                      [](auto& v) { v.SetFileSize(kTableFile, TableFileSize(v) + 8); }},
        OvershootCase{"TableFileSizeAtTheLimit", true,
                      [](auto& v) { v.SetFileSize(kTableFile, 0xFFFFFF); }},
        OvershootCase{"RawSectionRunsPastVolumeEnd", true,
                      [](auto& v) { v.SetSectionSize(kTableFile, kRawSection, RawSectionSize(v) + 4); }},
        OvershootCase{"RawSectionRunsPastFileEnd", false,
                      [](auto& v) { v.SetSectionSize(0, kRawSection, 0x10000); }},
        OvershootCase{"RawSectionSizeBelowHeader", false,
                      [](auto& v) { v.SetSectionSize(0, kRawSection, 2); }},
        OvershootCase{"RawSectionSizeZero", true,
                      [](auto& v) { v.SetSectionSize(kTableFile, kRawSection, 0); }}),
    [](const testing::TestParamInfo<OvershootCase>& info) { return info.param.name; });
// clang-format on

TEST(FvWalk, StopsAtErasedOrZeroNamesEvenWhenTheFileFollows) {
  for (uint8_t fill : {uint8_t{0xFF}, uint8_t{0x00}}) {
    EFI_GUID blank;
    std::memset(&blank, fill, sizeof(blank));
    sim::FvVolumeSpec spec;
    spec.files = {{blank, EFI_FV_FILETYPE_RAW, {{EFI_SECTION_RAW, {1, 2, 3}}}},
                  {kRomTableFileGuid, EFI_FV_FILETYPE_FREEFORM, {{EFI_SECTION_RAW, TableData()}}}};
    sim::FirmwareVolumeImage image = sim::BuildFirmwareVolume(spec);
    sim::FlashVolume flash(image.bytes());
    EXPECT_EQ(WalkVolume(flash, image).Start, 0u) << "name filled with " << int(fill);
  }
}

// Sections of header size only (4 bytes, no data), in guarded flash that ends with the bytes:
// an empty name section is stepped over, an empty raw section is found with no data, also when
// its header is the file's last four bytes.
TEST(FvWalk, SectionsOfHeaderSizeOnly) {
  const struct {
    const char* what;
    std::vector<uint8_t> sections;
    size_t dataStart, dataEnd;
  } cases[] = {
      {"empty name section, then the raw one", {0x04, 0, 0, 0x15, 0x08, 0, 0, 0x19, 1, 2, 3, 4}, 8, 12},
      {"empty raw section with bytes after it", {0x04, 0, 0, 0x19, 0xAA, 0xBB, 0xCC, 0xDD}, 4, 4},
      {"empty raw section as the last four bytes", {0x08, 0, 0, 0x15, 'T', 0, 0, 0, 0x04, 0, 0, 0x19}, 12, 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sim::FlashVolume flash(c.sections);
    const UINTN start = static_cast<UINTN>(flash.address());
    MemoryRange data = FindRawSection(start, start + c.sections.size());
    EXPECT_EQ(data.Start, start + c.dataStart);
    EXPECT_EQ(data.End, start + c.dataEnd);
  }
}

TEST(FvWalk, NamedFileWithoutRawSectionEndsTheVolumeWalk) {
  sim::FvVolumeSpec spec;
  spec.files = {{kRomTableFileGuid, EFI_FV_FILETYPE_FREEFORM, {{kUserInterfaceSection, {'A', 0, 0, 0}}}},
                // A second file of the same name with a raw section is not looked at.
                {kRomTableFileGuid, EFI_FV_FILETYPE_FREEFORM, {{EFI_SECTION_RAW, TableData()}}}};
  sim::FirmwareVolumeImage image = sim::BuildFirmwareVolume(spec);
  sim::FlashVolume flash(image.bytes());
  EXPECT_EQ(WalkVolume(flash, image).Start, 0u);
}

}  // namespace
