// The board's ACPI: the tables the support protocol hands out, the OS's own reading of the
// AML, and the board-file key.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "foundation/host_bus.h"
#include "platform/guids.h"
#include "sim/board/board_config.h"
#include "sim/board/board_file.h"
#include "sim/bus/bus.h"
#include "sim/outside/acpi_tables.h"
#include "sim/outside/os_acpi.h"
#include "sim/parts/text.h"
#include "tests/support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Checks the board's ACPI from the firmware side and from the OS side. Tests build AcpiTables from
// options and compare what the support protocol and the FACP hand out; others give DSDT bytes,
// from a fixture or from this helper, to the reader that looks for the S4NV operation region. The
// store test takes that path to its end: the declaration's address leads to bus writes that land
// in pool memory. The last test applies JSON documents one after another to a single config, so
// each step starts from the values the earlier ones left.
Bytes Table(const Bytes& aml) {
  Bytes table(36 + aml.size(), 0);
  std::memcpy(table.data(), "DSDT", 4);
  std::copy(aml.begin(), aml.end(), table.begin() + 36);
  // Length counts the 36-byte header as well as the AML, so 18 bytes of AML give 54. It goes in
  // bytes 4 to 7; the rest of the header, checksum included, stays zero.
  const uint32_t length = static_cast<uint32_t>(table.size());
  std::memcpy(table.data() + 4, &length, 4);
  return table;
}

TEST(AcpiTables, HandsOutTheTablesByIndexWithTheFacpNamingTheDsdt) {
  sim::Firmware firmware;
  sim::AcpiOptions options;
  options.facpIndex = 16;
  sim::AcpiTables tables(firmware, options);
  tables.Install(firmware);
  EFI_ACPI_SUPPORT_PROTOCOL* protocol = nullptr;
  ASSERT_EQ(firmware.protocols().LocateProtocol(kAcpiSupportProtocolGuid, nullptr, reinterpret_cast<void**>(&protocol)),
            EFI_SUCCESS);
  std::vector<std::string> signatures;
  // The protocol is asked for no count: the first index it refuses ends the list, so the indexes
  // have to run without a gap from 0.
  for (INTN index = 0;; ++index) {
    void* table = nullptr;
    EFI_ACPI_TABLE_VERSION version = 0;
    UINTN handle = 0;
    if (EfiError(protocol->GetAcpiTable(protocol, index, &table, &version, &handle))) break;
    signatures.emplace_back(static_cast<const char*>(table), 4);
    // Every table's bytes sum to zero.
    uint32_t length;
    // The sum has to cover as many bytes as the header claims, so the length comes from the table
    // itself. It is copied out because nothing here promises that the table is aligned.
    std::memcpy(&length, static_cast<uint8_t*>(table) + 4, 4);
    // An 8-bit sum drops its carries, which is the modulo-256 arithmetic of an ACPI checksum.
    uint8_t sum = 0;
    for (uint32_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + static_cast<uint8_t*>(table)[i]);
    EXPECT_EQ(sum, 0) << signatures.back() << " at " << index;
  }
  // With the FACP asked for at index 16, the DSDT follows at 17, which makes 18 tables, 0 to 17.
  ASSERT_EQ(signatures.size(), 18u);
  EXPECT_EQ(signatures[15], "SSDT");
  EXPECT_EQ(signatures[16], "FACP");
  EXPECT_EQ(signatures[17], "DSDT");
  // Compares addresses, not contents: the FACP must lead to the very table that is listed, and an
  // equal copy elsewhere would fail.
  EXPECT_EQ(sim::DsdtNamedByFacp(tables.facp()).data(), tables.dsdt());
  EXPECT_EQ(sim::DsdtNamedByFacp(tables.facp()).size(), tables.originalDsdt().size());
}

// Reads a little-endian field of at most 8 bytes. The value starts at zero and only its low bytes
// are filled, so a 4-byte field comes back zero-extended and can be compared with a 64-bit
// address.
uint64_t FacpField(const uint8_t* facp, size_t at, size_t bytes) {
  uint64_t value = 0;
  std::memcpy(&value, facp + at, bytes);
  return value;
}

// DSDT (byte 40) always names the listed table; X_DSDT (byte 140) is what the board sets, and
// the OS reads the table X_DSDT names when it is non-zero.
TEST(AcpiTables, FacpXDsdtIsZeroByDefaultAndOtherwiseNamesTheTableTheOsReads) {
  sim::Firmware firmware;
  for (sim::FacpXDsdt xDsdt : {sim::FacpXDsdt::Zero, sim::FacpXDsdt::SameTable, sim::FacpXDsdt::Copy}) {
    SCOPED_TRACE(static_cast<int>(xDsdt));
    sim::AcpiOptions options;
    options.xDsdt = xDsdt;
    sim::AcpiTables tables(firmware, options);
    const auto listed = reinterpret_cast<uint64_t>(tables.dsdt());
    // The field has 4 bytes and the address 8, so this equality also requires the table to lie
    // below 4 GiB.
    EXPECT_EQ(FacpField(tables.facp(), 40, 4), listed);
    const uint64_t xField = FacpField(tables.facp(), 140, 8);
    const std::span<const uint8_t> osDsdt = tables.OsDsdt();
    switch (xDsdt) {
      case sim::FacpXDsdt::Zero:
        EXPECT_EQ(xField, 0u);
        EXPECT_EQ(osDsdt.data(), tables.dsdt());
        break;
      case sim::FacpXDsdt::SameTable:
        EXPECT_EQ(xField, listed);
        EXPECT_EQ(osDsdt.data(), tables.dsdt());
        break;
      case sim::FacpXDsdt::Copy:
        // Three checks together define a copy: another address than the listed table, the OS
        // reading at exactly that address, and the same bytes there as in the original DSDT.
        EXPECT_NE(xField, listed);
        EXPECT_EQ(reinterpret_cast<uint64_t>(osDsdt.data()), xField);
        EXPECT_TRUE(
            std::equal(osDsdt.begin(), osDsdt.end(), tables.originalDsdt().begin(), tables.originalDsdt().end()));
        break;
    }
    // The report's flag is false for the copy alone. Zero falls back to the listed table and
    // SameTable names it, so the OS reads the listed one in both.
    EXPECT_EQ(tables.Section()->json()["os_reads_listed_dsdt"], xDsdt != sim::FacpXDsdt::Copy);
  }
}

TEST(OsAcpi, FindsS4nvInEveryFixtureThatDeclaresIt) {
  sim::Firmware firmware;
  for (const char* fixture : {"default", "reference_first", "root_prefix", "near_end"}) {
    SCOPED_TRACE(fixture);
    sim::AcpiOptions options;
    options.dsdtName = fixture;
    // The four fixtures must give the same space, offset and length, so the answer cannot depend
    // on how a fixture writes or places the declaration.
    std::optional<sim::AmlRegionDeclaration> region = sim::FindOperationRegion(sim::SelectedDsdt(options), "S4NV");
    ASSERT_TRUE(region.has_value());
    EXPECT_EQ(region->space, sim::kAmlSystemMemory);
    EXPECT_EQ(region->offset, 0x12345678u);
    EXPECT_EQ(region->length, 3u);
  }
  for (const char* fixture : {"name", "absent"}) {
    SCOPED_TRACE(fixture);
    sim::AcpiOptions options;
    options.dsdtName = fixture;
    // A DSDT without such a region is an ordinary result, reported as an empty optional.
    EXPECT_FALSE(sim::FindOperationRegion(sim::SelectedDsdt(options), "S4NV").has_value());
  }
}

TEST(OsAcpi, ReadsPathsAndIntegerEncodingsAndStaysInsideLength) {
  // \_SB_.S4NV as a dual-name path, offset as a word, length as a byte.
  Bytes dual =
      Table({0x5B, 0x80, '\\', 0x2E, '_', 'S', 'B', '_', 'S', '4', 'N', 'V', 0x00, 0x0B, 0x00, 0x10, 0x0A, 0x03});
  auto region = sim::FindOperationRegion(dual, "S4NV");
  ASSERT_TRUE(region.has_value());
  EXPECT_EQ(region->offset, 0x1000u);
  EXPECT_EQ(region->length, 3u);
  // The same declaration cut by the header's Length inside its offset is not read.
  Bytes cut = dual;
  // The 14 AML bytes kept end with the 0x0B prefix at index 13; the word it announces, 0x00 0x10,
  // lies just past Length. The vector still holds those bytes, so a reader that went by the
  // buffer's size would find 0x1000 and fail the test.
  const uint32_t length = 36 + 14;
  std::memcpy(cut.data() + 4, &length, 4);
  EXPECT_FALSE(sim::FindOperationRegion(cut, "S4NV").has_value());
}

TEST(OsAcpi, StoresYearAndStateInTheRegionOnTheBus) {
  sim::Bus bus;
  sim::Firmware firmware;
  // The pool is mapped at its own host address, so a bus write to the address in the AML lands in
  // the same bytes that `area` points to.
  bus.MapHostMemory(firmware.pool().base(), firmware.pool().size());
  auto* area = static_cast<uint8_t*>(firmware.pool().Allocate(EfiACPIMemoryNVS, 3, "test"));
  // The AML below carries its offset as a 4-byte integer, so the allocation has to be reachable
  // with a 32-bit address.
  const uint32_t address = static_cast<uint32_t>(reinterpret_cast<uint64_t>(area));
  Bytes dsdt = Table({0x5B, 0x80, 'S', '4', 'N', 'V', 0x00, 0x0C, 0, 0, 0, 0, 0x0A, 0x03});
  // Within the AML, bytes 0-1 are the opcode, 2-5 the name, 6 the space and 7 the 0x0C prefix. The
  // dword therefore starts at 8, after the 36 header bytes.
  std::memcpy(dsdt.data() + 36 + 8, &address, 4);
  // Trace entries carry a phase, so it is set before the store for the check on the first entry.
  bus.SetPhase("os");
  sim::OsHibernateStore store = sim::StoreHibernateRequest(bus, dsdt, 0x07DC, 4);
  EXPECT_TRUE(store.stored);
  // The year 0x07DC is stored low byte first, DC then 07, and the state 4 fills the third and last
  // byte of the region.
  EXPECT_EQ(Bytes(area, area + 3), (Bytes{0xDC, 0x07, 0x04}));
  ASSERT_EQ(bus.Trace().All().size(), 2u);
  EXPECT_EQ(bus.Trace().All()[0].phase, "os");
}

TEST(AcpiBoardKey, SelectsTheDsdtTheFacpIndexAndTheResumeSelector) {
  test_support::TempDir dir;
  // The explicit size of 8 keeps the zero bytes, at which a plain C string would end. 0x24 is 36,
  // which matches 8 + 28 bytes: a header with no AML.
  const auto file = dir.Write("table.aml", std::string("DSDT\x24\0\0\0", 8) + std::string(28, '\0'));
  sim::BoardConfig config = sim::DefaultBoardConfig();
  sim::ApplyBoardFile(
      config,
      nlohmann::json::parse(R"({"acpi": {"dsdt": {"file": ")" + file.string() +
                            R"("}, "facp_index": 16, "facp_x_dsdt": "copy", "resume_selector": {"install": "before",
                      "guid": "0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9"}}})"),
      "b.json");
  EXPECT_EQ(config.acpi.facpIndex, 16u);
  EXPECT_EQ(config.acpi.xDsdt, sim::FacpXDsdt::Copy);
  // This document names one key, and the DSDT bytes and resume selector from the first document
  // must survive it, as the checks further down show.
  sim::ApplyBoardFile(config, nlohmann::json::parse(R"({"acpi": {"facp_x_dsdt": "same"}})"), "b.json");
  EXPECT_EQ(config.acpi.xDsdt, sim::FacpXDsdt::SameTable);
  sim::ApplyBoardFile(config, nlohmann::json::parse(R"({"acpi": {"facp_x_dsdt": 0}})"), "b.json");
  EXPECT_EQ(config.acpi.xDsdt, sim::FacpXDsdt::Zero);
  EXPECT_EQ(config.acpi.dsdtBytes.size(), 36u);
  EXPECT_EQ(config.acpi.resumeSelector, sim::ResumeSelectorPlacement::BeforeAslBridge);
  EXPECT_EQ(sim::FormatGuid(config.acpi.resumeSelectorGuid), "0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9");

  const std::pair<const char*, const char*> refused[] = {
      {R"({"acpi": {"dsdt": "missing"}})", "b.json: acpi.dsdt: expected a DSDT fixture"},
      {R"({"acpi": {"facp_index": 64}})", "b.json: acpi.facp_index: expected an integer"},
      {R"({"acpi": {"facp_x_dsdt": 4096}})", "b.json: acpi.facp_x_dsdt: expected 0, \"same\" or \"copy\""},
      {R"({"acpi": {"resume_selector": {"install": "later"}}})", "b.json: acpi.resume_selector.install"},
      {R"({"acpi": {"dsdt": {"file": "/nonexistent/t.aml"}}})", "b.json: acpi.dsdt.file: expected a readable"},
  };
  for (auto [document, message] : refused) {
    SCOPED_TRACE(document);
    try {
      sim::ApplyBoardFile(config, nlohmann::json::parse(document), "b.json");
      ADD_FAILURE() << "accepted";
    } catch (const sim::BoardFileError& error) {
      // Only the start of the message is compared, so it may go on with details such as the
      // accepted range. What counts is that it names the file and the key.
      EXPECT_EQ(std::string(error.what()).rfind(message, 0), 0u) << error.what();
    }
  }
}

}  // namespace
