// The platform's ACPI support driver: holds the ACPI tables in memory (empty SSDTs, the FACP at
// the board's index, then the DSDT) and publishes EFI_ACPI_SUPPORT_PROTOCOL, whose GetAcpiTable
// hands out the table at an index (EFI_NOT_FOUND past the last). SetAcpiTable and PublishTables
// return EFI_UNSUPPORTED. Service names for the call log and fault injection:
// "AcpiSupport.GetAcpiTable", "AcpiSupport.SetAcpiTable", "AcpiSupport.PublishTables".
//
// The FACP's 32-bit DSDT field names the listed DSDT; its X_DSDT is 0 by default (AcpiOptions::
// xDsdt), so the two fields differ and only a reader of the DSDT field finds the table. A board
// may set X_DSDT to the same table or to an unlisted copy of it, which the OS then reads instead.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/acpi_support.h"
#include "sim/firmware/firmware.h"
#include "sim/outside/acpi_options.h"
#include "sim/parts/component.h"

namespace sim {

// A board setting the ACPI tables cannot be built from (an unknown fixture, a file that is not
// a DSDT).
class AcpiTableError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The table bytes the options select; throws AcpiTableError.
std::vector<uint8_t> SelectedDsdt(const AcpiOptions& options);

class AcpiTables : public Component {
 public:
  // Builds the tables in the firmware's pool (ACPI reclaim memory); throws AcpiTableError.
  AcpiTables(Firmware& firmware, const AcpiOptions& options);
  AcpiTables(const AcpiTables&) = delete;
  AcpiTables& operator=(const AcpiTables&) = delete;

  // Installs the protocol on a handle of its own.
  void Install(Firmware& firmware) override;
  // The DSDT's name and where its S4NV region points now.
  std::optional<ReportSection> Section() override;

  EFI_ACPI_SUPPORT_PROTOCOL* protocol() { return &instance_.protocol; }
  const std::vector<uint8_t*>& tables() const { return tables_; }
  size_t facpIndex() const { return facpIndex_; }
  uint8_t* facp() { return tables_[facpIndex_]; }
  uint8_t* dsdt() { return tables_[facpIndex_ + 1]; }
  // The DSDT as it is in memory now, as many bytes as the table was built with.
  std::span<const uint8_t> DsdtInMemory() const { return {tables_[facpIndex_ + 1], dsdtSize_}; }
  // The DSDT the OS reads: the one X_DSDT names, else the one DSDT names (the listed table).
  std::span<const uint8_t> OsDsdt();
  // The DSDT as the board built it, before any driver ran.
  const std::vector<uint8_t>& originalDsdt() const { return originalDsdt_; }

 private:
  struct Instance {
    EFI_ACPI_SUPPORT_PROTOCOL protocol{};
    AcpiTables* owner = nullptr;
  };
  static EfiStatus EFIAPI GetAcpiTable(EFI_ACPI_SUPPORT_PROTOCOL* This, INTN index, void** table,
                                       EFI_ACPI_TABLE_VERSION* version, UINTN* handle);
  static EfiStatus EFIAPI SetAcpiTable(EFI_ACPI_SUPPORT_PROTOCOL* This, void* table, BOOLEAN checksum,
                                       EFI_ACPI_TABLE_VERSION version, UINTN* handle);
  static EfiStatus EFIAPI PublishTables(EFI_ACPI_SUPPORT_PROTOCOL* This, EFI_ACPI_TABLE_VERSION versions);
  uint8_t* Place(const std::vector<uint8_t>& bytes);

  Firmware& firmware_;
  Instance instance_;
  std::vector<uint8_t*> tables_;
  size_t facpIndex_;
  size_t dsdtSize_ = 0;
  std::vector<uint8_t> originalDsdt_;
  std::string dsdtName_;
};

}  // namespace sim
