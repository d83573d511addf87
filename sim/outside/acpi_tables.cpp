/*
 * Builds a small set of ACPI tables in firmware pool memory and serves them by index through a
 * protocol. The constructor does the building: it picks and checks the DSDT bytes, places the
 * tables, links the FACP to the DSDT by address and records the pointers in list order. The
 * accessors depend on that order, with the FACP at facpIndex_ and the DSDT right after it. The
 * protocol callbacks are static and reach the object through the owner pointer stored beside the
 * protocol, so the object must stay in place while the protocol can be called. The report reads
 * the tables from memory at the time it is asked for.
 */
#include "sim/outside/acpi_tables.h"

#include <cstring>
#include <nlohmann/json.hpp>

#include "platform/guids.h"
#include "sim/firmware/service_call.h"
#include "sim/outside/dsdt_fixtures.h"
#include "sim/outside/os_acpi.h"
#include "sim/parts/text.h"

namespace sim {
namespace {

constexpr size_t kHeaderBytes = 36;
constexpr size_t kFacpBytes = 244;  // revision 4 layout
constexpr uint8_t kFacpRevision = 4;
constexpr size_t kFacpDsdtAt = 40;    // 32-bit physical address of the DSDT
constexpr size_t kFacpXDsdtAt = 140;  // 64-bit physical address of the DSDT
// Reported for every table, whatever its own revision.
constexpr EFI_ACPI_TABLE_VERSION kAllVersions =
    EFI_ACPI_TABLE_VERSION_1_0B | EFI_ACPI_TABLE_VERSION_2_0 | EFI_ACPI_TABLE_VERSION_3_0;

// Writes the low byte first whatever the host's byte order. There is no bounds check, so the
// caller must leave 4 bytes from `at`.
void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

void Put64(uint8_t* bytes, uint64_t value) {
  for (size_t i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t Get32(std::span<const uint8_t> bytes, size_t at) {
  uint32_t value = 0;
  // The cast comes before the shift because a plain byte would be promoted to a signed int and
  // could be shifted into its sign bit.
  for (size_t i = 0; i < 4; ++i) value |= static_cast<uint32_t>(bytes[at + i]) << (8 * i);
  return value;
}

// The header every table starts with; the checksum is set by SetChecksum once the body is in.
std::vector<uint8_t> Header(const char (&signature)[5], size_t length, uint8_t revision) {
  // Whatever is not written later stays zero, including the body; the FACP relies on this for its
  // default X_DSDT.
  std::vector<uint8_t> bytes(length, 0);
  std::memcpy(bytes.data(), signature, 4);
  Put32(bytes, 4, static_cast<uint32_t>(length));
  bytes[8] = revision;
  // These are fixed-width fields without terminators, so exactly 6, 8 and 4 bytes are copied and
  // the shorter name is padded with a space.
  std::memcpy(bytes.data() + 10, "BOARD ", 6);
  std::memcpy(bytes.data() + 16, "SIMBOARD", 8);
  Put32(bytes, 24, 1);
  std::memcpy(bytes.data() + 28, "SIMB", 4);
  Put32(bytes, 32, 1);
  return bytes;
}

// Chooses byte 9 so that all bytes of the table add up to 0 modulo 256. If the others sum to
// 0x1F0, the low byte is 0xF0 and the checksum becomes 0x10. The old value is cleared first so it
// does not count, and any later change to the table makes the checksum stale.
void SetChecksum(uint8_t* table, size_t length) {
  table[9] = 0;
  uint8_t sum = 0;
  for (size_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + table[i]);
  table[9] = static_cast<uint8_t>(-sum);
}

}  // namespace

// Bytes read from a file take precedence over a fixture, and dsdtName then only labels the error
// messages. Both sources pass the same header checks.
std::vector<uint8_t> SelectedDsdt(const AcpiOptions& options) {
  std::vector<uint8_t> bytes = options.dsdtBytes;
  if (bytes.empty()) {
    for (const DsdtFixture& fixture : DsdtFixtures()) {
      if (fixture.name == options.dsdtName) bytes.assign(fixture.aml.begin(), fixture.aml.end());
    }
    // An unknown name and a fixture without bytes both end here.
    if (bytes.empty()) throw AcpiTableError("no DSDT fixture \"" + options.dsdtName + "\"");
  }
  if (bytes.size() < kHeaderBytes || std::memcmp(bytes.data(), "DSDT", 4) != 0) {
    throw AcpiTableError(options.dsdtName + ": not a DSDT (no 36-byte header with signature DSDT)");
  }
  uint32_t length = Get32(bytes, 4);
  // Length may be smaller than the data: 100 bytes with a Length of 80 pass, and all 100 are
  // returned.
  if (length < kHeaderBytes || length > bytes.size()) {
    throw AcpiTableError(options.dsdtName + ": header Length " + std::to_string(length) + " does not fit the " +
                         std::to_string(bytes.size()) + " bytes of the table");
  }
  return bytes;
}

AcpiTables::AcpiTables(Firmware& firmware, const AcpiOptions& options)
    : firmware_(firmware), facpIndex_(options.facpIndex) {
  instance_.owner = this;
  instance_.protocol.GetAcpiTable = GetAcpiTable;
  instance_.protocol.SetAcpiTable = SetAcpiTable;
  instance_.protocol.PublishTables = PublishTables;

  // Done before anything is placed, so a bad setting throws without having used the pool.
  originalDsdt_ = SelectedDsdt(options);
  dsdtName_ = options.dsdtName;
  // With facpIndex_ 2, header-only SSDTs take indexes 0 and 1, the FACP takes 2 and the DSDT 3.
  for (size_t i = 0; i < facpIndex_; ++i) {
    std::vector<uint8_t> ssdt = Header("SSDT", kHeaderBytes, 2);
    SetChecksum(ssdt.data(), ssdt.size());
    tables_.push_back(Place(ssdt));
  }
  // The DSDT first, so the FACP can name it.
  uint8_t* dsdt = Place(originalDsdt_);
  dsdtSize_ = originalDsdt_.size();
  std::vector<uint8_t> facp = Header("FACP", kFacpBytes, kFacpRevision);
  const uint64_t dsdtAddress = reinterpret_cast<uint64_t>(dsdt);
  // The narrowing loses nothing because Place refuses memory that ends above 4 GiB.
  Put32(facp, kFacpDsdtAt, static_cast<uint32_t>(dsdtAddress));
  switch (options.xDsdt) {
    case FacpXDsdt::Zero: break;
    case FacpXDsdt::SameTable: Put64(facp.data() + kFacpXDsdtAt, dsdtAddress); break;
    // The second copy is left out of tables_, so GetAcpiTable does not hand it out; it is
    // reachable only through X_DSDT.
    case FacpXDsdt::Copy: Put64(facp.data() + kFacpXDsdtAt, reinterpret_cast<uint64_t>(Place(originalDsdt_))); break;
  }
  // Has to follow the address fields, which are part of the sum.
  SetChecksum(facp.data(), facp.size());
  tables_.push_back(Place(facp));
  tables_.push_back(dsdt);
}

// Copies the bytes into pool memory and returns their final address. Failures here are plain
// runtime errors, not AcpiTableError, because the cause is the memory and not the board setting.
uint8_t* AcpiTables::Place(const std::vector<uint8_t>& bytes) {
  auto* memory =
      static_cast<uint8_t*>(firmware_.pool().Allocate(EfiACPIReclaimMemory, bytes.size(), Firmware::kFirmwareOwner));
  if (memory == nullptr) throw std::runtime_error("firmware pool exhausted building the ACPI tables");
  // A table may end exactly at 4 GiB, since its last byte still lies below.
  if (reinterpret_cast<uint64_t>(memory) + bytes.size() > (uint64_t{1} << 32)) {
    throw std::runtime_error("the ACPI tables must lie below 4 GiB");
  }
  std::memcpy(memory, bytes.data(), bytes.size());
  return memory;
}

// Follows the FACP as it is in memory at each call, so a pointer changed there after construction
// is honoured.
std::span<const uint8_t> AcpiTables::OsDsdt() {
  return DsdtNamedByFacp(facp());
}

void AcpiTables::Install(Firmware& firmware) {
  EFI_HANDLE handle = nullptr;
  if (EfiError(firmware.protocols().Install(&handle, kAcpiSupportProtocolGuid, protocol()))) {
    throw std::runtime_error("cannot install the ACPI support protocol");
  }
}

std::optional<ReportSection> AcpiTables::Section() {
  std::optional<AmlRegionDeclaration> region = FindOperationRegion(DsdtInMemory(), kHibernateRegionName);
  // Compares addresses, not contents, so an identical copy still counts as another table.
  const bool osReadsListed = OsDsdt().data() == dsdt();
  std::string text = "ACPI tables: FACP at index " + std::to_string(facpIndex_) + ", DSDT " + dsdtName_ + " (" +
                     std::to_string(dsdtSize_) + " bytes), " +
                     (region ? "S4NV region at " + Hex(region->offset, 8) : std::string("no S4NV region")) +
                     (osReadsListed ? "" : "; the FACP's X_DSDT names another table, which the OS reads") + "\n";
  // The region and the flag are captured by value, so the JSON agrees with the text even if memory
  // changes in between. The other values are read through `this`, so the object must outlive the
  // callable.
  return ReportSection{"acpi",
                       [this, osReadsListed, region] {
                         return nlohmann::json{
                             {"facp_index", facpIndex_},
                             {"os_reads_listed_dsdt", osReadsListed},
                             {"dsdt", dsdtName_},
                             {"dsdt_bytes", dsdtSize_},
                             {"s4nv_offset", region ? nlohmann::json(Hex(region->offset, 8)) : nlohmann::json()}};
                       },
                       text};
}

EfiStatus EFIAPI AcpiTables::GetAcpiTable(EFI_ACPI_SUPPORT_PROTOCOL* This, INTN index, void** table,
                                          EFI_ACPI_TABLE_VERSION* version, UINTN* handle) {
  CallScope call("AcpiSupport.GetAcpiTable", ServiceKind::Boot);
  call.Arg("index", static_cast<uint64_t>(index));
  // A refusal is returned before the arguments are looked at, so it takes precedence over
  // EFI_INVALID_PARAMETER.
  if (auto refused = call.Refused()) return *refused;
  if (table == nullptr || version == nullptr || handle == nullptr) {
    return call.Return(EFI_INVALID_PARAMETER);
  }
  // The protocol is the first member of its instance, which names the owner.
  AcpiTables& self = *reinterpret_cast<Instance*>(This)->owner;
  // The index is signed, so negatives are ruled out before the cast. With four tables, index 3 is
  // the last and 4 gives EFI_NOT_FOUND, which ends a caller's walk. Outputs are written only on
  // success, and the handle is the index plus one, so it is never 0.
  if (index < 0 || static_cast<size_t>(index) >= self.tables_.size()) return call.Return(EFI_NOT_FOUND);
  *table = self.tables_[static_cast<size_t>(index)];
  *version = kAllVersions;
  *handle = static_cast<UINTN>(index) + 1;
  return call.Return(EFI_SUCCESS);
}

EfiStatus EFIAPI AcpiTables::SetAcpiTable(EFI_ACPI_SUPPORT_PROTOCOL*, void*, BOOLEAN, EFI_ACPI_TABLE_VERSION, UINTN*) {
  CallScope call("AcpiSupport.SetAcpiTable", ServiceKind::Boot);
  // Checked even though the call has no success path, so that a refusal status replaces
  // EFI_UNSUPPORTED.
  if (auto refused = call.Refused()) return *refused;
  return call.Return(EFI_UNSUPPORTED);
}

EfiStatus EFIAPI AcpiTables::PublishTables(EFI_ACPI_SUPPORT_PROTOCOL*, EFI_ACPI_TABLE_VERSION) {
  CallScope call("AcpiSupport.PublishTables", ServiceKind::Boot);
  if (auto refused = call.Refused()) return *refused;
  return call.Return(EFI_UNSUPPORTED);
}

}  // namespace sim
