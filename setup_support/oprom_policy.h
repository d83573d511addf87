// OpromPolicyDxe: decides, per PCI device, whether the device's option ROM may run.
#pragma once

#include "platform/pci.h"
#include "platform/system_table.h"

struct OpromPolicyProtocol {
  // EFI_SUCCESS: the option ROM may run; EFI_ABORTED: it must not. The last argument is ignored.
  EfiStatus(EFIAPI* CheckOpRom)(OpromPolicyProtocol* This, EFI_PCI_IO_PROTOCOL* PciIo,
                                UINT64 Ignored);
  // Shows the watchers of OpromLaunchNotify a null interface; always EFI_SUCCESS. Any further
  // arguments a caller passes are ignored.
  EfiStatus(EFIAPI* SignalNoDevice)(OpromPolicyProtocol* This);
  EfiStatus(EFIAPI* ReservedOperation)(OpromPolicyProtocol* This);  // always EFI_UNSUPPORTED
};
static_assert(offsetof(OpromPolicyProtocol, CheckOpRom) == 0);
static_assert(offsetof(OpromPolicyProtocol, SignalNoDevice) == 8);
static_assert(offsetof(OpromPolicyProtocol, ReservedOperation) == 16);

// What a watcher of OpromLaunchNotify sees during one notification. It lives in CheckOpRom's own
// storage: a watcher reads it and may clear Allow, but must not keep its address.
struct OpromLaunchContext {
  EFI_PCI_IO_PROTOCOL* PciIo;  // the device asked about, or null
  UINT8 Allow;                 // 1 when the notification starts; 0 vetoes the launch
};
static_assert(offsetof(OpromLaunchContext, PciIo) == 0);
static_assert(offsetof(OpromLaunchContext, Allow) == 8);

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

extern "C" EfiStatus EFIAPI OpromPolicyDxeEntry(EFI_HANDLE ImageHandle,
                                                EFI_SYSTEM_TABLE* SystemTable);
