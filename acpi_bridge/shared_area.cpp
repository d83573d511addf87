#include "acpi_bridge/shared_area.h"

#include "acpi_bridge/aml_search.h"
#include "foundation/driver_tables.h"

namespace {

// The patch carries only 32 bits of the address, so the area must end below 4 GiB.
constexpr UINT64 kFourGiB = UINT64{1} << 32;

UINT32 Load32(const UINT8* At) {
  UINT32 value;
  CopyBytes(&value, At, sizeof(value));
  return value;
}

}  // namespace

EFI_ACPI_DESCRIPTION_HEADER* FindDsdt() {
  EFI_ACPI_SUPPORT_PROTOCOL* acpiSupport = nullptr;
  if (EfiError(gDriverTables.BootServices->LocateProtocol(&kAcpiSupportProtocolGuid, nullptr,
                                                          reinterpret_cast<void**>(&acpiSupport)))) {
    return nullptr;
  }
  for (INTN index = 0; index < kFacpSearchLimit; ++index) {
    void* table = nullptr;
    EFI_ACPI_TABLE_VERSION version = 0;
    UINTN handle = 0;
    if (EfiError(acpiSupport->GetAcpiTable(acpiSupport, index, &table, &version, &handle))) {
      return nullptr;
    }
    const UINT8* bytes = static_cast<const UINT8*>(table);
    if (Load32(bytes) == kAcpiFacpSignature) {
      UINTN dsdt = Load32(bytes + kAcpiFacpDsdtOffset);
      return reinterpret_cast<EFI_ACPI_DESCRIPTION_HEADER*>(dsdt);
    }
  }
  return nullptr;
}

UINT64 PublishAslSharedArea(const char* Name, UINTN Size) {
  EFI_ACPI_DESCRIPTION_HEADER* dsdt = FindDsdt();
  if (dsdt == nullptr) {
    return 0;
  }
  EFI_BOOT_SERVICES* bs = gDriverTables.BootServices;
  void* area = nullptr;
  if (EfiError(bs->AllocatePool(EfiACPIMemoryNVS, Size, &area))) {
    return 0;
  }
  const UINT64 address = reinterpret_cast<UINTN>(area);
  // A pool that hands out memory above 4 GiB cannot give an area the AML can name: nothing is
  // published and the allocation goes back.
  if (address >= kFourGiB || Size > kFourGiB - address) {
    bs->FreePool(area);
    return 0;
  }
  FillBytes(area, 0, Size);

  UINT8* tableStart = reinterpret_cast<UINT8*>(dsdt);
  const UINT8* amlStart = tableStart + sizeof(EFI_ACPI_DESCRIPTION_HEADER);
  const UINT8* tableEnd = tableStart + dsdt->Length;
  AmlObjectRef region{};
  // The offset bytes are patched only when they lie inside the table and are the value of a
  // 32-bit constant: a truncated declaration, or one whose offset has another encoding (where
  // Data + 2 onwards belongs to the following terms), would be corrupted by the write. Such a
  // DSDT is left as it is and the area is not published.
  if (EfiError(FindAmlObject(amlStart, tableEnd, Name, kAmlOperationRegion, &region)) || tableEnd - region.Data < 6 ||
      region.Data[1] != kAmlDWordPrefix) {
    bs->FreePool(area);
    return 0;
  }
  // The search reads the table; the patch writes it, at the same place.
  UINT8* offsetBytes = tableStart + (region.Data - tableStart) + 2;
  const UINT32 low = static_cast<UINT32>(address);
  CopyBytes(offsetBytes, &low, sizeof(low));
  return address;
}
