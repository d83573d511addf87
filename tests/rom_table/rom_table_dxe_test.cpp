// RomTableDxe against the simulated firmware and flash volumes in guarded memory: the search over
// the volumes, what the entry publishes, and the record lookups.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "platform/firmware_volume.h"
#include "platform/guids.h"
#include "rom_table/rom_table.h"
#include "sim/firmware/firmware.h"
#include "sim/fv/default_volumes.h"
#include "sim/fv/flash_volume.h"
#include "sim/fv/rom_table_data.h"
#include "sim/fv/volume_builder.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr EFI_GUID kOtherFileGuid = {0x4D2C7A91, 0x0E36, 0x4B58, {0x9F, 0x07, 0x21, 0xC4, 0x6B, 0x83, 0x5E, 0x1A}};
constexpr uint8_t kUserInterfaceSection = 0x15;

sim::FvFile OtherFile() {
  return {kOtherFileGuid, EFI_FV_FILETYPE_RAW, {{EFI_SECTION_RAW, Bytes(21, 0x3C)}}};
}
sim::FvFile TableFile(const Bytes& data) {
  return {
      kRomTableFileGuid, EFI_FV_FILETYPE_FREEFORM, {{kUserInterfaceSection, {'R', 0, 0, 0}}, {EFI_SECTION_RAW, data}}};
}
sim::FirmwareVolumeImage Volume(std::vector<sim::FvFile> files) {
  sim::FvVolumeSpec spec;
  spec.files = std::move(files);
  return sim::BuildFirmwareVolume(spec);
}
// The table file last, its raw section ending exactly at the end of the volume (and so at the
// flash guard page): a lookup that reads past the section faults.
sim::FirmwareVolumeImage TightVolume(const Bytes& tableData) {
  sim::FirmwareVolumeImage image = Volume({OtherFile(), TableFile(tableData)});
  const auto& table = image.files().back();
  image.Truncate(table.offset + table.size);
  return image;
}

class RomTableTest : public testing::Test {
 protected:
  RomTableTest() {
    // The driver's image handle, as the loader makes it.
    EXPECT_EQ(fw_.protocols().Install(&imageHandle_, kLoadedImageProtocolGuid, &loadedImage_), EFI_SUCCESS);
  }

  void Place(std::vector<sim::FirmwareVolumeImage> images) {
    std::vector<Bytes> bytes;
    for (const auto& image : images) bytes.push_back(image.bytes());
    flash_ = sim::InstallFlashVolumes(fw_.bootServices(), bytes);
    images_ = std::move(images);
  }

  EfiStatus Enter() {
    auto scope = fw_.RunningImage("RomTableDxe");
    return RomTableDxeEntry(imageHandle_, fw_.systemTable());
  }

  RomTableProtocol* Published() {
    void* interface = nullptr;
    EfiStatus status = fw_.protocols().HandleProtocol(imageHandle_, kRomTableProtocolGuid, &interface);
    return EfiError(status) ? nullptr : static_cast<RomTableProtocol*>(interface);
  }

  // Address of the raw section data of the last file of volume `v`, from the builder's layout.
  uint64_t TableDataAddress(size_t v) const {
    const auto& file = images_[v].files().back();
    return flash_[v]->address() + file.sectionOffsets.back() + 4;
  }

  sim::Firmware fw_;
  EFI_HANDLE imageHandle_ = nullptr;
  uint8_t loadedImage_[8] = {};
  std::vector<sim::FirmwareVolumeImage> images_;
  sim::FlashVolumes flash_;
};

Bytes TableData(const sim::RomTableSpec& spec) {
  return sim::BuildRomTableData(spec);
}
const sim::RomTableSpec kSmallTable = {0xCAFE0042, {{0x01, 0x01, {0x10, 0x20}}}, true};

TEST_F(RomTableTest, TableInTheSecondVolumeIsPublishedOnTheImageHandle) {
  Place({Volume({OtherFile()}), Volume({OtherFile(), TableFile(TableData(kSmallTable))})});
  ASSERT_EQ(Enter(), EFI_SUCCESS);
  RomTableProtocol* table = Published();
  ASSERT_NE(table, nullptr);

  void* records = nullptr;
  UINT32 value = 0;
  EXPECT_EQ(table->GetTable(table, &records, &value), EFI_SUCCESS);
  EXPECT_EQ(reinterpret_cast<uint64_t>(records), TableDataAddress(1) + 8);
  EXPECT_EQ(value, 0xCAFE0042u);  // bytes 4-7 of the section data
  EXPECT_TRUE(fw_.Leaks().empty()) << "the handle array is released";
}

TEST_F(RomTableTest, FileWithoutRawSectionDoesNotStopTheSearchOfLaterVolumes) {
  sim::FvFile named = {kRomTableFileGuid, EFI_FV_FILETYPE_FREEFORM, {{kUserInterfaceSection, {'X', 0, 0, 0}}}};
  Place({Volume({named}), Volume({TableFile(TableData(kSmallTable))})});
  ASSERT_EQ(Enter(), EFI_SUCCESS);
  void* records = nullptr;
  UINT32 value = 0;
  Published()->GetTable(Published(), &records, &value);
  EXPECT_EQ(reinterpret_cast<uint64_t>(records), TableDataAddress(1) + 8);
}

TEST_F(RomTableTest, RawSectionTooShortForTheTableValueDoesNotHoldTheTable) {
  Place({Volume({TableFile({0xAA, 0xBB, 0xCC, 0xDD, 0xEE})}), Volume({TableFile(TableData(kSmallTable))})});
  ASSERT_EQ(Enter(), EFI_SUCCESS);
  void* records = nullptr;
  UINT32 value = 0;
  Published()->GetTable(Published(), &records, &value);
  EXPECT_EQ(reinterpret_cast<uint64_t>(records), TableDataAddress(1) + 8);
}

TEST_F(RomTableTest, WithoutVolumesTheEntryFailsAndPublishesNothing) {
  EXPECT_EQ(Enter(), EFI_NOT_FOUND);
  EXPECT_EQ(Published(), nullptr);
}

TEST_F(RomTableTest, NoVolumeHoldingTheTableFailsWithNotFound) {
  Place({Volume({OtherFile()}), Volume({})});
  EXPECT_EQ(Enter(), EFI_NOT_FOUND);
  EXPECT_EQ(Published(), nullptr);
  EXPECT_TRUE(fw_.Leaks().empty());
}

EfiStatus EFIAPI FailingGetPhysicalAddress(EFI_FIRMWARE_VOLUME_BLOCK_PROTOCOL*, EFI_PHYSICAL_ADDRESS*) {
  return EFI_DEVICE_ERROR;
}

TEST_F(RomTableTest, FailureOnTheLastVolumeIsTheEntryStatus) {
  Place({Volume({OtherFile()}), Volume({TableFile(TableData(kSmallTable))})});
  flash_[1]->protocol()->GetPhysicalAddress = FailingGetPhysicalAddress;
  EXPECT_EQ(Enter(), EFI_DEVICE_ERROR);
  EXPECT_EQ(Published(), nullptr);
}

TEST_F(RomTableTest, FailureOnAnEarlierVolumeDoesNotStopTheSearch) {
  Place({Volume({TableFile(TableData(kSmallTable))}), Volume({TableFile(TableData(kSmallTable))})});
  flash_[0]->protocol()->GetPhysicalAddress = FailingGetPhysicalAddress;
  ASSERT_EQ(Enter(), EFI_SUCCESS);
  void* records = nullptr;
  UINT32 value = 0;
  Published()->GetTable(Published(), &records, &value);
  EXPECT_EQ(reinterpret_cast<uint64_t>(records), TableDataAddress(1) + 8);
}

// A UEFI warning (status 1, EFI_WARN_UNKNOWN_GLYPH): not an error, but no address either.
EfiStatus EFIAPI WarningGetPhysicalAddress(EFI_FIRMWARE_VOLUME_BLOCK_PROTOCOL*, EFI_PHYSICAL_ADDRESS*) {
  return 1;
}

// Answers from the last volume that are not errors and yet give no table: the entry still fails
// with EFI_NOT_FOUND, so no protocol without a table is published.
TEST_F(RomTableTest, WarningFromTheLastVolumeFailsTheEntryWithNotFound) {
  Place({Volume({TableFile(TableData(kSmallTable))})});
  flash_[0]->protocol()->GetPhysicalAddress = WarningGetPhysicalAddress;
  EXPECT_EQ(Enter(), EFI_NOT_FOUND);
  EXPECT_EQ(Published(), nullptr);
}

TEST_F(RomTableTest, NullBlockProtocolInterfaceIsNotAVolume) {
  EFI_HANDLE broken = nullptr;
  ASSERT_EQ(fw_.protocols().Install(&broken, kFirmwareVolumeBlockProtocolGuid, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Enter(), EFI_NOT_FOUND);
  EXPECT_EQ(Published(), nullptr);
  EXPECT_TRUE(fw_.Leaks().empty());
}

TEST_F(RomTableTest, FailedOpenOfTheLastVolumeIsTheEntryStatus) {
  Place({Volume({OtherFile()}), Volume({TableFile(TableData(kSmallTable))})});
  fw_.FailCall("HandleProtocol", 2, EFI_INVALID_PARAMETER);
  EXPECT_EQ(Enter(), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Published(), nullptr);
  EXPECT_TRUE(fw_.Leaks().empty());
}

// Header lengths that would start or end the file walk outside the volume: the volume is skipped
// (its table file, though intact, is not used) and the next one searched.
struct HeaderDamage {
  const char* name;
  void (*damage)(sim::FirmwareVolumeImage&);
};
void PrintTo(const HeaderDamage& d, std::ostream* os) {
  *os << d.name;
}
class VolumeHeaderTest : public RomTableTest, public testing::WithParamInterface<HeaderDamage> {};

TEST_P(VolumeHeaderTest, NonsensicalLengthsSkipTheVolume) {
  sim::FirmwareVolumeImage damaged = TightVolume(TableData(kSmallTable));
  GetParam().damage(damaged);
  Place({std::move(damaged)});
  EXPECT_EQ(Enter(), EFI_NOT_FOUND);
  EXPECT_EQ(Published(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VolumeHeaderTest,
    testing::Values(HeaderDamage{"HeaderLongerThanVolume", [](auto& v) { v.SetHeaderLength(0xFFF8); }},
                    HeaderDamage{"HeaderShorterThanItsFixedPart", [](auto& v) { v.SetHeaderLength(8); }},
                    HeaderDamage{"VolumeShorterThanHeader", [](auto& v) { v.SetFvLength(40); }},
                    HeaderDamage{"VolumeWrapsTheAddressSpace", [](auto& v) { v.SetFvLength(~0ull - 4); }}),
    [](const auto& info) { return std::string(info.param.name); });

// A header of the fixed part and one block-map run without its terminator: the files start
// right after it, and the volume is walked.
TEST_F(RomTableTest, AHeaderOfItsFixedPartAloneIsWalked) {
  Bytes bytes = TightVolume(TableData(kSmallTable)).bytes();
  constexpr size_t kFixedPart = sizeof(EFI_FIRMWARE_VOLUME_HEADER);
  bytes.erase(bytes.begin() + kFixedPart, bytes.begin() + sim::FirmwareVolumeImage::kHeaderLength);
  const uint16_t headerLength = kFixedPart;
  const uint64_t fvLength = bytes.size();
  std::memcpy(bytes.data() + offsetof(EFI_FIRMWARE_VOLUME_HEADER, HeaderLength), &headerLength, 2);
  std::memcpy(bytes.data() + offsetof(EFI_FIRMWARE_VOLUME_HEADER, FvLength), &fvLength, 8);
  flash_ = sim::InstallFlashVolumes(fw_.bootServices(), {bytes});
  EXPECT_EQ(Enter(), EFI_SUCCESS);
  EXPECT_NE(Published(), nullptr);
}

// A volume in ordinary memory, whose block protocol reports where it lies.
const uint8_t* gMemoryVolume = nullptr;
EfiStatus EFIAPI MemoryVolumeAddress(EFI_FIRMWARE_VOLUME_BLOCK_PROTOCOL*, EFI_PHYSICAL_ADDRESS* Address) {
  *Address = reinterpret_cast<uintptr_t>(gMemoryVolume);
  return EFI_SUCCESS;
}

// A volume whose length reaches the last address there is does not wrap: it is walked.
TEST_F(RomTableTest, AVolumeEndingAtTheLastAddressIsWalked) {
  Bytes bytes = TightVolume(TableData(kSmallTable)).bytes();
  const uint64_t fvLength = ~uint64_t{0} - reinterpret_cast<uintptr_t>(bytes.data());
  std::memcpy(bytes.data() + offsetof(EFI_FIRMWARE_VOLUME_HEADER, FvLength), &fvLength, 8);
  gMemoryVolume = bytes.data();
  EFI_FIRMWARE_VOLUME_BLOCK_PROTOCOL block{};
  block.GetPhysicalAddress = MemoryVolumeAddress;
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(fw_.protocols().Install(&handle, kFirmwareVolumeBlockProtocolGuid, &block), EFI_SUCCESS);
  EXPECT_EQ(Enter(), EFI_SUCCESS);
  EXPECT_NE(Published(), nullptr);
}

// Lookups in one table, each expected data address given as an offset from the first record.
// Records (offset: key, subkey, length): 0: 01 01 4 | 13: 01 02 1 | 23: 02 01 0 | 32: 01 01 1
// (a duplicate) | 42: end marker.
const sim::RomTableSpec kLookupTable = {
    0x00000007,
    {{0x01, 0x01, {0x10, 0x20, 0x30, 0x40}}, {0x01, 0x02, {0xA5}}, {0x02, 0x01, {}}, {0x01, 0x01, {0xEE}}},
    true};

struct Lookup {
  uint8_t key;
  uint8_t subKey;
  std::optional<size_t> dataOffset;  // nullopt: EFI_NOT_FOUND
};

class RomTableLookupTest : public RomTableTest {
 protected:
  void Load(const Bytes& tableData) {
    Place({TightVolume(tableData)});
    ASSERT_EQ(Enter(), EFI_SUCCESS);
    table_ = Published();
    UINT32 value = 0;
    table_->GetTable(table_, &records_, &value);
  }
  void ExpectLookups(const std::vector<Lookup>& lookups) {
    for (const Lookup& l : lookups) {
      void* data = reinterpret_cast<void*>(1);
      EfiStatus status = table_->FindRecord(table_, l.key, l.subKey, &data);
      SCOPED_TRACE(testing::Message() << "key " << int(l.key) << " subkey " << int(l.subKey));
      if (l.dataOffset) {
        EXPECT_EQ(status, EFI_SUCCESS);
        EXPECT_EQ(data, static_cast<uint8_t*>(records_) + *l.dataOffset);
      } else {
        EXPECT_EQ(status, EFI_NOT_FOUND);
        EXPECT_EQ(data, nullptr);
      }
    }
  }
  RomTableProtocol* table_ = nullptr;
  void* records_ = nullptr;
};

TEST_F(RomTableLookupTest, FindsTheFirstRecordWithBothKeys) {
  Load(TableData(kLookupTable));
  ExpectLookups({
      {0x01, 0x01, 9},       // the first of the two (1, 1) records
      {0x01, 0x02, 13 + 9},  // past a record with the same key and another subkey
      {0x02, 0x01, 23 + 9},  // DataLength 0: the data pointer is the next record's address
      {0x02, 0x02, std::nullopt},
      {0x01, 0xFF, std::nullopt},
      {0xFF, 0xFF, std::nullopt},  // the end marker is not a record
  });
  EXPECT_EQ(static_cast<uint8_t*>(records_)[23 + 9], 0x01) << "next record's key";
}

TEST_F(RomTableLookupTest, TableThatStartsWithTheEndMarkerHoldsNothing) {
  Load(TableData({0, {}, true}));
  ExpectLookups({{0x00, 0x00, std::nullopt}, {0xFF, 0xFF, std::nullopt}, {0x01, 0x01, std::nullopt}});
}

TEST_F(RomTableLookupTest, TableWithoutEndMarkerEndsAtTheSectionEnd) {
  sim::RomTableSpec spec = kLookupTable;
  spec.endMarker = false;
  Load(TableData(spec));
  ExpectLookups({{0x01, 0x02, 13 + 9}, {0x03, 0x03, std::nullopt}});
}

TEST_F(RomTableLookupTest, ALastRecordWithoutDataThatEndsTheSectionIsFound) {
  // No end marker: the second record's nine header bytes are the section's last.
  Load(TableData({0, {{0x01, 0x01, {0x10}}, {0x02, 0x02, {}}}, false}));
  ExpectLookups({{0x02, 0x02, 10 + 9}, {0x03, 0x03, std::nullopt}});
}

TEST_F(RomTableLookupTest, ASectionOfTheTableValueAloneHoldsNoRecords) {
  const Bytes data = TableData({0x55AA0001, {}, false});
  ASSERT_EQ(data.size(), 8u);
  Load(data);
  UINT32 value = 0;
  table_->GetTable(table_, &records_, &value);
  EXPECT_EQ(value, 0x55AA0001u);
  ExpectLookups({{0x00, 0x00, std::nullopt}, {0x01, 0x01, std::nullopt}});
}

TEST_F(RomTableLookupTest, RecordRunningPastTheSectionEndEndsTheWalk) {
  Bytes data = TableData({0, {{0x01, 0x01, {0x10}}, {0x02, 0x02, {0x20, 0x21}}}, false});
  data[8 + 10 + 5] = 0x40;  // the second record claims 64 data bytes; the section holds 2
  Load(data);
  ExpectLookups({{0x01, 0x01, 9}, {0x02, 0x02, std::nullopt}, {0x03, 0x03, std::nullopt}});
}

TEST_F(RomTableLookupTest, RecordHeaderCutBySectionEndEndsTheWalk) {
  Bytes data = TableData({0, {{0x01, 0x01, {0x10}}}, true});
  data.resize(data.size() - 4);  // the end marker loses its last bytes; keys 0 and 1 remain
  data[8 + 10 + 1] = 0x07;       // and is no longer an end marker
  Load(data);
  ExpectLookups({{0x01, 0x01, 9}, {0xFF, 0x07, std::nullopt}});
}

// The raw section written out byte by byte, so the layout is checked against the format itself
// rather than against the board's table builder: bytes 0-3 ignored, TableValue at 4-7, records
// from 8 with Key at 0, SubKey at 1, DataLength (16-bit) at 5-6 and the data from 9. The bytes
// that are not interpreted hold 0xEE, and the end marker's Key is not 0xFF: only its SubKey ends
// the table.
TEST_F(RomTableLookupTest, RawSectionLayoutWrittenOutByHand) {
  Bytes data = {0xEE, 0xEE, 0xEE, 0xEE,   // not interpreted
                0x78, 0x56, 0x34, 0x12};  // TableValue 0x12345678
  // offset 0: Key 0xFF, SubKey 0x01, DataLength 0x0102 (258: the high byte counts).
  Bytes first = {0xFF, 0x01, 0xEE, 0xEE, 0xEE, 0x02, 0x01, 0xEE, 0xEE};
  first.resize(9 + 0x0102, 0x5A);
  // offset 267: Key 0x03, SubKey 0x04, DataLength 2.
  Bytes second = {0x03, 0x04, 0xEE, 0xEE, 0xEE, 0x02, 0x00, 0xEE, 0xEE, 0xD1, 0xD2};
  // offset 278: end marker (Key 0x00, SubKey 0xFF), then a record that must never be found.
  Bytes end = {0x00, 0xFF, 0xEE, 0xEE, 0xEE, 0x00, 0x00, 0xEE, 0xEE};
  Bytes after = {0x05, 0x06, 0xEE, 0xEE, 0xEE, 0x00, 0x00, 0xEE, 0xEE};
  for (const Bytes* part : {&first, &second, &end, &after}) {
    data.insert(data.end(), part->begin(), part->end());
  }
  Place({TightVolume(data)});
  ASSERT_EQ(Enter(), EFI_SUCCESS);
  table_ = Published();
  UINT32 value = 0;
  ASSERT_EQ(table_->GetTable(table_, &records_, &value), EFI_SUCCESS);
  EXPECT_EQ(reinterpret_cast<uint64_t>(records_), TableDataAddress(0) + 8);
  EXPECT_EQ(value, 0x12345678u);
  ExpectLookups({
      {0xFF, 0x01, 9},
      {0x03, 0x04, 267 + 9},
      {0x00, 0xFF, std::nullopt},
      {0x05, 0x06, std::nullopt},
  });
}

TEST_F(RomTableLookupTest, DefaultBoardTableIsFoundInTheSecondVolume) {
  flash_ = sim::InstallDefaultVolumes(fw_.bootServices());
  ASSERT_EQ(Enter(), EFI_SUCCESS);
  RomTableProtocol* table = Published();
  ASSERT_NE(table, nullptr);
  for (const sim::RomTableRecordSpec& r : sim::DefaultRomTable().records) {
    void* data = nullptr;
    ASSERT_EQ(table->FindRecord(table, r.key, r.subKey, &data), EFI_SUCCESS);
    EXPECT_EQ(Bytes(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + r.data.size()), r.data);
  }
}

}  // namespace
