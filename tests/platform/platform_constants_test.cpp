// The drivers and the simulator both take their GUIDs and save-state offsets from platform/, so a
// wrong value there would pass every other test. Here each one is checked against its published
// value, written out as text in the registry form the documents use.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "platform/framework_smm.h"
#include "platform/guids.h"

namespace {

// "9851740C-22E0-440D-9090-EF2D71C251C9" -> the sixteen bytes in storage order: the first three
// groups little-endian, the last two byte by byte.
std::array<uint8_t, 16> StorageBytes(const std::string& text) {
  auto hex = [&](size_t at, size_t digits) { return std::stoull(text.substr(at, digits), nullptr, 16); };
  std::array<uint8_t, 16> bytes{};
  uint64_t data1 = hex(0, 8), data2 = hex(9, 4), data3 = hex(14, 4);
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(data1 >> (8 * i));
  for (int i = 0; i < 2; ++i) bytes[4 + i] = static_cast<uint8_t>(data2 >> (8 * i));
  for (int i = 0; i < 2; ++i) bytes[6 + i] = static_cast<uint8_t>(data3 >> (8 * i));
  const size_t groups[8] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (int i = 0; i < 8; ++i) bytes[8 + i] = static_cast<uint8_t>(hex(groups[i], 2));
  return bytes;
}

TEST(PlatformConstants, RegistryFormReadsInStorageOrder) {
  // The worked example of the GUID text form: this GUID is stored as these bytes.
  const std::array<uint8_t, 16> stored = {0x0C, 0x74, 0x51, 0x98, 0xE0, 0x22, 0x0D, 0x44,
                                          0x90, 0x90, 0xEF, 0x2D, 0x71, 0xC2, 0x51, 0xC9};
  EXPECT_EQ(StorageBytes("9851740C-22E0-440D-9090-EF2D71C251C9"), stored);
}

struct GuidRow {
  const char* name;  // as declared in platform/guids.h
  const EFI_GUID* value;
  const char* published;
};

#define ROW(name, text) \
  GuidRow {             \
#name, &name, text  \
  }
const GuidRow kGuidRows[] = {
    // UEFI, PI and Framework standard interfaces and tables.
    ROW(kLoadedImageProtocolGuid, "5B1B31A1-9562-11D2-8E3F-00A0C969723B"),
    ROW(kDevicePathProtocolGuid, "09576E91-6D3F-11D2-8E39-00A0C969723B"),
    ROW(kDriverBindingProtocolGuid, "18A031AB-B443-4D1A-A5C0-0C09261E9F71"),
    ROW(kComponentNameProtocolGuid, "107A772C-D5E1-11D4-9A46-0090273FC14D"),
    ROW(kPciIoProtocolGuid, "4CF5B200-68B8-4CA5-9EEC-B23E3F50029A"),
    ROW(kPciRootBridgeIoProtocolGuid, "2F707EBB-4A1A-11D4-9A38-0090273FC14D"),
    ROW(kFirmwareVolumeBlockProtocolGuid, "DE28BC59-6228-41BD-BDF6-A3B9ADB58DA1"),
    ROW(kHobListGuid, "7739F24C-93D7-11D4-9A3A-0090273FC14D"),
    ROW(kEventGroupReadyToBootGuid, "7CE88FB3-4BD7-4679-87A8-A8D8DEE50D2B"),
    ROW(kEventGroupExitBootServicesGuid, "27ABF055-B1B8-4C26-8048-748F37BAA2DF"),
    ROW(kBootScriptSaveProtocolGuid, "470E1529-B79E-4E32-A0FE-6A156D29F9B2"),
    ROW(kSmmBaseProtocolGuid, "1390954D-DA95-4227-9328-7282C217DAA8"),
    ROW(kSmmAccessProtocolGuid, "3792095A-E309-4C1E-AA01-85F5655A17F1"),
    ROW(kSmmStatusCodeProtocolGuid, "6AFD2B77-98C1-4ACD-A6F9-8A9439DE0FB1"),
    ROW(kSmmSwDispatchProtocolGuid, "E541B773-DD11-420C-B026-DF993653F8BF"),
    ROW(kSmmSxDispatchProtocolGuid, "14FC52BE-01DC-426C-91AE-A23C3E220AE8"),
    // The board firmware's own interfaces, tables, variables and files.
    ROW(kSmmRuntimeServicesTableGuid, "395C33FE-287F-413E-A055-8088C0E1D43E"),
    ROW(kSmiCpuIndexTableGuid, "E4D535BB-5DEA-42F8-B5F8-D6B813FF6B46"),
    ROW(kCmosAccessProtocolGuid, "9851740C-22E0-440D-9090-EF2D71C251C9"),
    ROW(kSmmCmosAccessProtocolGuid, "E5D3026A-1CA5-40F0-8FB6-4B1AFA3C6EAA"),
    ROW(kMyGuidVariableGuid, "8F132913-6907-4192-A227-6CBCD7A50E6C"),
    ROW(kSetupVariableGuid, "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9"),
    ROW(kZivareredizVariableGuid, "C811FA38-42C8-4579-A9BB-60E94EDDFB34"),
    ROW(kOpromPolicyProtocolGuid, "91FA9DFD-DBD4-44AE-97A4-BD1837D5B462"),
    ROW(kOpromLaunchNotifyGuid, "F2A128FF-257B-456E-9DE8-63E7C7DCDFAC"),
    ROW(kRomTableFileGuid, "FD44820B-F1AB-41C0-AE4E-0C55556EB9BD"),
    ROW(kRomTableProtocolGuid, "DDFB5557-3E2E-4569-B459-BEFFE189B8B0"),
    ROW(kAcpiSupportProtocolGuid, "DBFF9D55-89B7-46DA-BDDF-677D3DC0241D"),
    ROW(kResumeSelectorProtocolGuid, "C4A530F2-DDDA-4A27-B157-B13E33C0A5AE"),
};
#undef ROW

TEST(PlatformConstants, EveryGuidHasItsPublishedValue) {
  for (const GuidRow& row : kGuidRows) {
    std::array<uint8_t, 16> actual{};
    std::memcpy(actual.data(), row.value, sizeof(EFI_GUID));
    EXPECT_EQ(actual, StorageBytes(row.published)) << row.name << " should be " << row.published;
  }
}

TEST(PlatformConstants, EveryGuidOfTheHeaderHasARow) {
  // A GUID added to platform/guids.h without a row here would go unchecked.
  std::ifstream in(GUIDS_HEADER);
  ASSERT_TRUE(in) << GUIDS_HEADER;
  std::stringstream text;
  text << in.rdbuf();
  const std::string source = text.str();
  std::set<std::string> rows;
  for (const GuidRow& row : kGuidRows) rows.insert(row.name);
  const std::regex declaration(R"(EFI_GUID\s+(k\w+)\s*=)");
  size_t declared = 0;
  for (auto it = std::sregex_iterator(source.begin(), source.end(), declaration); it != std::sregex_iterator(); ++it) {
    ++declared;
    EXPECT_TRUE(rows.count((*it)[1].str())) << (*it)[1].str() << " has no row in kGuidRows";
  }
  EXPECT_GT(declared, 0u);
}

TEST(PlatformConstants, SaveStateRecordOffsetsAreThoseOfTheIa32Map) {
  // A record is 712 (0x2C8) bytes; the IA-32 state-save map begins at 0x7E00, so a register
  // image at 0x7FD4 of the map lies at 0x1D4 of the record.
  const struct {
    const char* name;
    UINTN value;
    UINTN expected;
  } rows[] = {
      {"kSmmCpuSaveStateSize", kSmmCpuSaveStateSize, 712},
      {"kSaveStateEaxOffset", kSaveStateEaxOffset, 0x7FD0 - 0x7E00},
      {"kSaveStateEcxOffset", kSaveStateEcxOffset, 0x1D4},
      {"kSaveStateEdxOffset", kSaveStateEdxOffset, 0x1D8},
      {"kSaveStateEbxOffset", kSaveStateEbxOffset, 0x1DC},
      {"kSaveStateEsiOffset", kSaveStateEsiOffset, 0x1E8},
      {"kSaveStateEdiOffset", kSaveStateEdiOffset, 0x7FEC - 0x7E00},
  };
  for (const auto& row : rows) EXPECT_EQ(row.value, row.expected) << row.name;
}

}  // namespace
