// The memory area shared by the operating system's ACPI code and SMM (AslSharedArea): its
// format, the DSDT patch that points the AML operation region "S4NV" at it, and the variable
// AcpiAslPtr that tells SMM where it is.
#pragma once

#include "platform/acpi_support.h"
#include "platform/guids.h"

// AslSharedArea: three bytes of ACPI NVS memory, zero when published.
struct __attribute__((packed)) AslSharedArea {
  UINT16 OsYear;     // stored by the ACPI code
  UINT8 SleepState;  // stored by the ACPI code
};
static_assert(sizeof(AslSharedArea) == 3);
static_assert(offsetof(AslSharedArea, OsYear) == 0);
static_assert(offsetof(AslSharedArea, SleepState) == 2);

inline constexpr char kAslSharedRegionName[] = "S4NV";

// Variable AcpiAslPtr: the area's physical address, little-endian, 8 bytes; volatile, so a boot
// that does not publish the area has none.
inline constexpr CHAR16 kAcpiAslPtrVariableName[] = u"AcpiAslPtr";
inline constexpr const EFI_GUID& kAcpiAslPtrVariableGuid = kSetupVariableGuid;
constexpr UINT32 kAcpiAslPtrVariableAttributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
static_assert(kAcpiAslPtrVariableAttributes == 0x06);

// FindDsdt searches the first kFacpSearchLimit tables of the ACPI support protocol.
constexpr INTN kFacpSearchLimit = 16;
// AML: the operation region's offset as a 32-bit constant (DWordPrefix, then four bytes).
constexpr UINT8 kAmlDWordPrefix = 0x0C;

// The DSDT the FACP names, or null (no ACPI support protocol, no FACP among the first 16 tables).
EFI_ACPI_DESCRIPTION_HEADER* FindDsdt();

// Allocates `Size` zeroed bytes of ACPI NVS memory below 4 GiB and points the DSDT's
// operation region `Name` at them. Returns the area's address, or 0 when nothing was published.
UINT64 PublishAslSharedArea(const char* Name, UINTN Size);
