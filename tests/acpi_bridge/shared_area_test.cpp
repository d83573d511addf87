// Publication of AslSharedArea: the DSDT search through the ACPI support protocol, the patch of
// the iasl-compiled fixtures, the variable, and every way publication is refused.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <functional>
#include <string>

#include "acpi_bridge/shared_area.h"
#include "asl_bridge_fixture.h"
#include "foundation/driver_tables.h"

namespace acpi_test {
namespace {

// Where each fixture's S4NV offset value lies (the four bytes after RegionSpace and 0x0C), as
// iasl lays the fixtures out.
struct PatchCase {
  const char* name;
  const char* fixture;
  size_t offsetAt;
  uint32_t length = 0;  // the table's Length set before the entry, 0 to keep the fixture's
};

void SetDsdtLength(AslBoard& board, uint32_t length) {
  uint8_t* dsdt = board.acpi->dsdt();
  std::memcpy(dsdt + 4, &length, 4);
}

class PatchedFixture : public ::testing::TestWithParam<PatchCase> {};

TEST_P(PatchedFixture, OnlyTheFourOffsetBytesChangeAndTheVariableNamesTheArea) {
  sim::AcpiOptions acpi;
  acpi.dsdtName = GetParam().fixture;
  AslBoard board(WithAcpi(acpi));
  if (GetParam().length != 0) SetDsdtLength(board, GetParam().length);
  const std::vector<uint8_t> before = board.DsdtNow();
  ASSERT_EQ(std::vector<uint8_t>(before.begin() + GetParam().offsetAt, before.begin() + GetParam().offsetAt + 4),
            (std::vector<uint8_t>{0x78, 0x56, 0x34, 0x12}));

  ASSERT_EQ(board.Enter(), EFI_SUCCESS);

  const sim::Variable* variable = board.AcpiAslPtr();
  ASSERT_NE(variable, nullptr);
  EXPECT_EQ(variable->attributes, 0x06u);
  ASSERT_EQ(variable->data.size(), 8u);
  uint64_t address;
  std::memcpy(&address, variable->data.data(), 8);
  ASSERT_NE(address, 0u);
  ASSERT_LT(address + 3, uint64_t{1} << 32);

  std::vector<uint8_t> expected = before;
  for (size_t i = 0; i < 4; ++i) expected[GetParam().offsetAt + i] = static_cast<uint8_t>(address >> (8 * i));
  EXPECT_EQ(board.DsdtNow(), expected);

  // Three zero bytes of ACPI NVS pool.
  std::optional<sim::PoolBlock> block = board.fw.pool().BlockAt(reinterpret_cast<void*>(address));
  ASSERT_TRUE(block.has_value());
  EXPECT_EQ(block->type, EfiACPIMemoryNVS);
  EXPECT_EQ(block->size, 3u);
  const auto* area = reinterpret_cast<const uint8_t*>(address);
  EXPECT_EQ(std::vector<uint8_t>(area, area + 3), (std::vector<uint8_t>{0, 0, 0}));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PatchedFixture,
                         ::testing::Values(PatchCase{"default", "default", 0x2C},
                                           PatchCase{"reference_first", "reference_first", 0x39},
                                           PatchCase{"root_prefix", "root_prefix", 0x33},
                                           PatchCase{"near_end", "near_end", 0x4B},
                                           // The offset bytes 0x4B-0x4E are the table's last four.
                                           PatchCase{"offset_bytes_end_the_table", "near_end", 0x4B, 0x4F}),
                         [](const auto& info) { return std::string(info.param.name); });

// Publication refused: the DSDT stays as it was and no variable exists.
struct RefusedCase {
  const char* name;
  std::function<void(AslBoardSetup&)> setUp;
  std::function<void(AslBoard&)> beforeEntry = [](AslBoard&) {};
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
  *os << c.name;
}

class RefusedPublication : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedPublication, LeavesTheDsdtAndWritesNoVariable) {
  AslBoardSetup setup;
  GetParam().setUp(setup);
  AslBoard board(setup);
  GetParam().beforeEntry(board);
  std::vector<uint8_t> before;
  if (board.acpi) before = board.DsdtNow();

  EXPECT_EQ(board.Enter(), EFI_SUCCESS);
  EXPECT_EQ(board.AcpiAslPtr(), nullptr);
  if (board.acpi) {
    EXPECT_EQ(board.DsdtNow(), before);
  }
  // No area is left behind.
  auto nvs = board.fw.pool().usage().find(EfiACPIMemoryNVS);
  EXPECT_TRUE(nvs == board.fw.pool().usage().end() || nvs->second.outstandingBlocks == 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedPublication,
    ::testing::Values(RefusedCase{"NoAcpiSupportProtocol", [](AslBoardSetup& s) { s.acpi.reset(); }},
                      RefusedCase{"FacpAtIndex16", [](AslBoardSetup& s) { s.acpi->facpIndex = 16; }},
                      RefusedCase{"S4nvDeclaredAsAName", [](AslBoardSetup& s) { s.acpi->dsdtName = "name"; }},
                      RefusedCase{"S4nvAbsent", [](AslBoardSetup& s) { s.acpi->dsdtName = "absent"; }},
                      // near_end's name is bytes 0x45-0x48: a Length of 0x48 ends the table on its last byte.
                      RefusedCase{"NamePastLength", [](AslBoardSetup& s) { s.acpi->dsdtName = "near_end"; },
                                  [](AslBoard& b) { SetDsdtLength(b, 0x48); }},
                      // The offset bytes 0x4B-0x4E, cut after the second.
                      RefusedCase{"OffsetBytesPastLength", [](AslBoardSetup& s) { s.acpi->dsdtName = "near_end"; },
                                  [](AslBoard& b) { SetDsdtLength(b, 0x4D); }},
                      RefusedCase{"NoPool", [](AslBoardSetup&) {},
                                  [](AslBoard& b) { b.fw.FailCall("AllocatePool", 1, EFI_OUT_OF_RESOURCES); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FindDsdt, SearchesTheFirstSixteenTables) {
  for (size_t index : {0u, 15u, 16u}) {
    SCOPED_TRACE(index);
    sim::AcpiOptions acpi;
    acpi.facpIndex = index;
    AslBoard board(WithAcpi(acpi));
    CaptureDriverTables(board.image, board.fw.systemTable());
    const void* expected = index < 16 ? board.acpi->dsdt() : nullptr;
    EXPECT_EQ(FindDsdt(), expected);
    // Indices 0, 1, ... in order, no further than the FACP or the sixteenth table.
    auto calls = board.fw.log().CallsOf("AcpiSupport.GetAcpiTable");
    ASSERT_EQ(calls.size(), std::min<size_t>(index + 1, 16));
    for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i].args.at(0).second, i);
    gDriverTables = {};
  }
}

// The DSDT comes from the FACP's 32-bit DSDT field: with X_DSDT 0 (the default board) or naming an
// unlisted copy, a lookup of X_DSDT would find nothing or the wrong table.
TEST(FindDsdt, ReadsTheDsdtFieldWhateverXDsdtHolds) {
  for (sim::FacpXDsdt xDsdt : {sim::FacpXDsdt::Zero, sim::FacpXDsdt::SameTable, sim::FacpXDsdt::Copy}) {
    SCOPED_TRACE(static_cast<int>(xDsdt));
    sim::AcpiOptions acpi;
    acpi.xDsdt = xDsdt;
    AslBoard board(WithAcpi(acpi));
    CaptureDriverTables(board.image, board.fw.systemTable());
    EXPECT_EQ(FindDsdt(), static_cast<const void*>(board.acpi->dsdt()));
    gDriverTables = {};
  }
}

TEST(FindDsdt, StopsAtTheFirstFailingIndex) {
  sim::AcpiOptions acpi;
  acpi.facpIndex = 3;
  AslBoard board(WithAcpi(acpi));
  board.fw.FailCall("AcpiSupport.GetAcpiTable", 2, EFI_NOT_FOUND);
  CaptureDriverTables(board.image, board.fw.systemTable());
  EXPECT_EQ(FindDsdt(), nullptr);
  EXPECT_EQ(board.fw.log().CallsOf("AcpiSupport.GetAcpiTable").size(), 2u);
}

// A DSDT whose region offset is not written as a 32-bit constant: OperationRegion (S4NV,
// SystemMemory, 0x10, 3) encodes the offset as 0A 10, and the bytes at Data + 2 onwards are the
// length and the next terms. Patching them would corrupt the table.
TEST(PublishAslSharedArea, LeavesARegionWhoseOffsetIsNoDWordConstant) {
  std::vector<uint8_t> dsdt(36, 0);
  std::memcpy(dsdt.data(), "DSDT", 4);
  const std::vector<uint8_t> aml = {0x5B, 0x80, 'S',  '4', 'N', 'V', 0x00, 0x0A, 0x10,
                                    0x0A, 0x03, 0x08, 'X', 'Y', 'Z', 'W',  0x00};
  dsdt.insert(dsdt.end(), aml.begin(), aml.end());
  const uint32_t length = static_cast<uint32_t>(dsdt.size());
  std::memcpy(dsdt.data() + 4, &length, 4);
  sim::AcpiOptions acpi;
  acpi.dsdtBytes = dsdt;
  acpi.dsdtName = "word-offset";
  AslBoard board(WithAcpi(acpi));
  ASSERT_EQ(board.Enter(), EFI_SUCCESS);
  EXPECT_EQ(board.DsdtNow(), dsdt);
  EXPECT_EQ(board.AcpiAslPtr(), nullptr);
}

// A pool that hands out one address the test picks: the AML holds only 32 bits of it.
EfiStatus EFIAPI FixedAllocatePool(EFI_MEMORY_TYPE, UINTN, void** buffer);
EfiStatus EFIAPI RecordingFreePool(void* buffer);
uintptr_t gPoolAddress = 0;
void* gFreed = nullptr;
EfiStatus EFIAPI FixedAllocatePool(EFI_MEMORY_TYPE, UINTN, void** buffer) {
  *buffer = reinterpret_cast<void*>(gPoolAddress);
  return EFI_SUCCESS;
}
EfiStatus EFIAPI RecordingFreePool(void* buffer) {
  gFreed = buffer;
  return EFI_SUCCESS;
}

// The host page just below 4 GiB, where an area that ends at the limit lies (the address
// sanitizer's shadow gap holds it in that build).
class PageBelow4GiB {
 public:
  static constexpr uintptr_t kBase = 0xFFFFF000;
  PageBelow4GiB() {
    void* page = mmap(reinterpret_cast<void*>(kBase), 0x1000, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    mapped_ = page == reinterpret_cast<void*>(kBase);
    if (page != MAP_FAILED && !mapped_) munmap(page, 0x1000);
  }
  ~PageBelow4GiB() {
    if (mapped_) munmap(reinterpret_cast<void*>(kBase), 0x1000);
  }
  PageBelow4GiB(const PageBelow4GiB&) = delete;
  PageBelow4GiB& operator=(const PageBelow4GiB&) = delete;
  bool mapped() const { return mapped_; }

 private:
  bool mapped_ = false;
};

TEST(PublishAslSharedArea, TakesAnAreaThatEndsAt4GiBAndNothingPastIt) {
  PageBelow4GiB page;
  const struct {
    uintptr_t address;
    bool published;
  } cases[] = {{0xFFFFFFFD, true}, {0xFFFFFFFE, false}, {0x100000000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    if (c.published && !page.mapped()) continue;  // the area is written, so it needs the page
    AslBoard board;
    const std::vector<uint8_t> before = board.DsdtNow();
    EFI_BOOT_SERVICES bootServices = *board.fw.bootServices();
    bootServices.AllocatePool = FixedAllocatePool;
    bootServices.FreePool = RecordingFreePool;
    EFI_SYSTEM_TABLE systemTable = *board.fw.systemTable();
    systemTable.BootServices = &bootServices;
    CaptureDriverTables(board.image, &systemTable);
    gPoolAddress = c.address;
    gFreed = nullptr;
    EXPECT_EQ(PublishAslSharedArea("S4NV", 3), c.published ? c.address : 0u);
    EXPECT_EQ(gFreed, c.published ? nullptr : reinterpret_cast<void*>(c.address));
    std::vector<uint8_t> expected = before;
    if (c.published) {
      for (size_t i = 0; i < 4; ++i) expected[0x2C + i] = static_cast<uint8_t>(c.address >> (8 * i));
    }
    EXPECT_EQ(board.DsdtNow(), expected);
    gDriverTables = {};
  }
}

}  // namespace
}  // namespace acpi_test
