// ACPI table layouts the system reads (ACPI specification) and the Framework
// EFI_ACPI_SUPPORT_PROTOCOL, of which only the table enumeration is called.
#pragma once

#include "platform/uefi_types.h"

// The header every ACPI description table begins with.
struct __attribute__((packed)) EFI_ACPI_DESCRIPTION_HEADER {
  UINT32 Signature;
  UINT32 Length;  // the whole table, header included
  UINT8 Revision;
  UINT8 Checksum;
  UINT8 OemId[6];
  UINT64 OemTableId;
  UINT32 OemRevision;
  UINT32 CreatorId;
  UINT32 CreatorRevision;
};
static_assert(offsetof(EFI_ACPI_DESCRIPTION_HEADER, Length) == 4);
static_assert(offsetof(EFI_ACPI_DESCRIPTION_HEADER, Checksum) == 9);
static_assert(offsetof(EFI_ACPI_DESCRIPTION_HEADER, OemTableId) == 16);
static_assert(sizeof(EFI_ACPI_DESCRIPTION_HEADER) == 36);

// Signatures as the 32-bit value of their four characters in memory order.
constexpr UINT32 AcpiSignature(char A, char B, char C, char D) {
  return static_cast<UINT32>(static_cast<UINT8>(A)) | static_cast<UINT32>(static_cast<UINT8>(B)) << 8 |
         static_cast<UINT32>(static_cast<UINT8>(C)) << 16 | static_cast<UINT32>(static_cast<UINT8>(D)) << 24;
}
constexpr UINT32 kAcpiFacpSignature = AcpiSignature('F', 'A', 'C', 'P');
constexpr UINT32 kAcpiDsdtSignature = AcpiSignature('D', 'S', 'D', 'T');

// FACP (Fixed ACPI Description Table): the 32-bit physical address of the DSDT.
constexpr UINTN kAcpiFacpDsdtOffset = 40;

// EFI_ACPI_TABLE_VERSION bits.
using EFI_ACPI_TABLE_VERSION = UINT32;
constexpr EFI_ACPI_TABLE_VERSION EFI_ACPI_TABLE_VERSION_NONE = 1u << 0;
constexpr EFI_ACPI_TABLE_VERSION EFI_ACPI_TABLE_VERSION_1_0B = 1u << 1;
constexpr EFI_ACPI_TABLE_VERSION EFI_ACPI_TABLE_VERSION_2_0 = 1u << 2;
constexpr EFI_ACPI_TABLE_VERSION EFI_ACPI_TABLE_VERSION_3_0 = 1u << 3;

struct EFI_ACPI_SUPPORT_PROTOCOL;

// GetAcpiTable returns the table at `Index` of the protocol's list (EFI_NOT_FOUND past its end).
struct EFI_ACPI_SUPPORT_PROTOCOL {
  EfiStatus(EFIAPI* GetAcpiTable)(EFI_ACPI_SUPPORT_PROTOCOL* This, INTN Index, void** Table,
                                  EFI_ACPI_TABLE_VERSION* Version, UINTN* Handle);
  EfiStatus(EFIAPI* SetAcpiTable)(EFI_ACPI_SUPPORT_PROTOCOL* This, void* Table, BOOLEAN Checksum,
                                  EFI_ACPI_TABLE_VERSION Version, UINTN* Handle);
  EfiStatus(EFIAPI* PublishTables)(EFI_ACPI_SUPPORT_PROTOCOL* This, EFI_ACPI_TABLE_VERSION Versions);
};
static_assert(offsetof(EFI_ACPI_SUPPORT_PROTOCOL, GetAcpiTable) == 0);
static_assert(sizeof(EFI_ACPI_SUPPORT_PROTOCOL) == 24);
