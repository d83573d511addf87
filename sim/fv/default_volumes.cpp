/*
 * Describes the default board's two firmware volumes, builds them into bytes and installs them. A
 * table specification goes in at the top, DefaultBoardVolumes wraps it in a file of the second
 * volume, and InstallDefaultVolumes passes the built images on in that order. BoardFlash does the
 * same at power-on with the table it was constructed with.
 */
#include "sim/fv/default_volumes.h"

#include <string>

#include "platform/guids.h"
#include "sim/firmware/firmware.h"

namespace sim {

namespace {

// Names of the board's other firmware files; they only have to differ from the table file's.
constexpr EFI_GUID kBoardSettingsFileGuid = {
    0x3E5B1A20, 0x7C41, 0x4D0E, {0x9A, 0x61, 0x15, 0x2F, 0x8B, 0x40, 0xC3, 0x07}};
constexpr EFI_GUID kBoardLogoFileGuid = {0x6A0F92D4, 0x18B3, 0x4E27, {0xB5, 0x0C, 0x7D, 0x91, 0x24, 0xE6, 0x3A, 0x58}};
constexpr EFI_GUID kBoardMicrocodeFileGuid = {
    0xC1D74E0B, 0x5F28, 0x4A96, {0x8E, 0x13, 0x60, 0xAB, 0x2C, 0x9D, 0x47, 0xF1}};

constexpr uint8_t kSectionUserInterface = 0x15;  // a UTF-16 file name
constexpr uint8_t kSectionFreeformSubtypeGuid = 0x18;

// Low byte first, terminator included: "RomTable" becomes 9 units, 18 bytes, starting 52 00.
std::vector<uint8_t> Utf16Name(const std::u16string& name) {
  std::vector<uint8_t> bytes;
  for (char16_t c : name + u'\0') {
    bytes.push_back(static_cast<uint8_t>(c));
    bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  return bytes;
}

// Repeatable filler that wraps at 256: seed 0x70 gives 0x70, 0x77, 0x7E and reaches 0x03 at index
// 21.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + 7 * i);
  return bytes;
}

}  // namespace

RomTableSpec DefaultRomTable() {
  return RomTableSpec{0x00010002,
                      {
                          {0x01, 0x01, {0x10, 0x20, 0x30, 0x40}},
                          {0x01, 0x02, {0xA5}},
                          {0x02, 0x01, {}},
                          {0x10, 0x00, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}},
                      },
                      true};
}

std::vector<FvVolumeSpec> DefaultBoardVolumes(const RomTableSpec& table) {
  FvVolumeSpec first;
  first.files = {
      {kBoardSettingsFileGuid,
       EFI_FV_FILETYPE_FREEFORM,
       {{kSectionUserInterface, Utf16Name(u"BoardSettings")}, {EFI_SECTION_RAW, Pattern(37, 0x11)}}},
      {kBoardLogoFileGuid, EFI_FV_FILETYPE_RAW, {{EFI_SECTION_RAW, Pattern(203, 0x42)}}},
  };
  // The file ahead of the table has no raw section. The first volume does have raw sections, so a
  // raw section alone does not identify the table; the file GUID does.
  FvVolumeSpec second;
  second.files = {
      {kBoardMicrocodeFileGuid, EFI_FV_FILETYPE_RAW, {{kSectionFreeformSubtypeGuid, Pattern(61, 0x70)}}},
      {kRomTableFileGuid,
       EFI_FV_FILETYPE_FREEFORM,
       {{kSectionUserInterface, Utf16Name(u"RomTable")}, {EFI_SECTION_RAW, BuildRomTableData(table)}}},
  };
  return {first, second};
}

FlashVolumes InstallDefaultVolumes(EFI_BOOT_SERVICES* bootServices, const RomTableSpec& table) {
  std::vector<std::vector<uint8_t>> images;
  for (const FvVolumeSpec& spec : DefaultBoardVolumes(table)) {
    images.push_back(BuildFirmwareVolume(spec).bytes());
  }
  return InstallFlashVolumes(bootServices, images);
}

// Until this runs, volumes() returns a default-constructed value.
void BoardFlash::Install(Firmware& firmware) {
  volumes_ = InstallDefaultVolumes(firmware.bootServices(), table_);
}

}  // namespace sim
