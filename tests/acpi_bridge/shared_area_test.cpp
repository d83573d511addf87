// Publication of AslSharedArea: the DSDT search through the ACPI support protocol, the patch of
// the iasl-compiled fixtures, the variable, and every way publication is refused.
#include <gtest/gtest.h>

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
  const char* fixture;
  size_t offsetAt;
};

class PatchedFixture : public ::testing::TestWithParam<PatchCase> {};

TEST_P(PatchedFixture, OnlyTheFourOffsetBytesChangeAndTheVariableNamesTheArea) {
  sim::AcpiOptions acpi;
  acpi.dsdtName = GetParam().fixture;
  AslBoard board(WithAcpi(acpi));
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
                         ::testing::Values(PatchCase{"default", 0x2C}, PatchCase{"reference_first", 0x39},
                                           PatchCase{"root_prefix", 0x33}, PatchCase{"near_end", 0x4B}),
                         [](const auto& info) { return std::string(info.param.fixture); });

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

void SetDsdtLength(AslBoard& board, uint32_t length) {
  uint8_t* dsdt = board.acpi->dsdt();
  std::memcpy(dsdt + 4, &length, 4);
}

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

// A pool that hands out memory above 4 GiB: the AML can hold only 32 bits of the address.
EfiStatus EFIAPI HighAllocatePool(EFI_MEMORY_TYPE, UINTN, void** buffer);
EfiStatus EFIAPI RecordingFreePool(void* buffer);
void* gFreed = nullptr;
EfiStatus EFIAPI HighAllocatePool(EFI_MEMORY_TYPE, UINTN, void** buffer) {
  *buffer = reinterpret_cast<void*>(uintptr_t{0x100000000});
  return EFI_SUCCESS;
}
EfiStatus EFIAPI RecordingFreePool(void* buffer) {
  gFreed = buffer;
  return EFI_SUCCESS;
}

TEST(PublishAslSharedArea, PublishesNothingAbove4GiB) {
  AslBoard board;
  const std::vector<uint8_t> before = board.DsdtNow();
  EFI_BOOT_SERVICES bootServices = *board.fw.bootServices();
  bootServices.AllocatePool = HighAllocatePool;
  bootServices.FreePool = RecordingFreePool;
  EFI_SYSTEM_TABLE systemTable = *board.fw.systemTable();
  systemTable.BootServices = &bootServices;
  CaptureDriverTables(board.image, &systemTable);
  EXPECT_EQ(PublishAslSharedArea("S4NV", 3), 0u);
  EXPECT_EQ(gFreed, reinterpret_cast<void*>(uintptr_t{0x100000000}));
  EXPECT_EQ(board.DsdtNow(), before);
}

}  // namespace
}  // namespace acpi_test
