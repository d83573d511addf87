// OpromPolicyDxe: decides, per PCI device, whether the device's option ROM may run.
#pragma once

#include "platform/oprom_policy.h"
#include "platform/pci.h"
#include "platform/system_table.h"

// PCI base class codes tested against Setup, the configuration offset of the base class, and the
// Setup bytes that hold the user's choice (0 = option ROMs of that class must not run).
constexpr UINT32 kPciBaseClassOffset = 0x0B;
constexpr UINT8 kPciClassMassStorage = 0x01;
constexpr UINT8 kPciClassNetwork = 0x02;
constexpr UINTN kSetupNetworkOpromByte = 39;
constexpr UINTN kSetupMassStorageOpromByte = 40;
inline constexpr CHAR16 kSetupVariableName[] = u"Setup";

// Installs Interface under Guid on a new handle, so that the watchers of Guid run, then takes it
// away again.
void NotifyByInstall(const EFI_GUID* Guid, void* Interface);

extern "C" EfiStatus EFIAPI OpromPolicyDxeEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
