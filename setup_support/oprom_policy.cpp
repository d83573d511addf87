#include "setup_support/oprom_policy.h"

#include "foundation/driver_tables.h"
#include "platform/guids.h"

namespace {

// The Setup variable as read at entry, kept for the life of the driver. gSetupSnapshotSize is 0
// when it could not be read.
UINT8* gSetupSnapshot;
UINTN gSetupSnapshotSize;

// True when Setup holds the byte at `index` and that byte is 0: the user has disabled option
// ROMs of that class. A Setup variable that is missing or too short to hold the byte records no
// such choice, so the class is not refused here and the watchers decide, as for a device whose
// class cannot be read. Refusing instead would keep a boot controller's option ROM from running
// on a platform whose Setup variable is merely absent, which no user asked for.
bool SetupForbids(UINTN index) {
  return index < gSetupSnapshotSize && gSetupSnapshot[index] == 0;
}

bool SetupForbidsClass(UINT8 baseClass) {
  switch (baseClass) {
    case kPciClassNetwork: return SetupForbids(kSetupNetworkOpromByte);
    case kPciClassMassStorage: return SetupForbids(kSetupMassStorageOpromByte);
    default: return false;
  }
}

EfiStatus EFIAPI CheckOpRom(OpromPolicyProtocol*, EFI_PCI_IO_PROTOCOL* PciIo, UINT64) {
  if (PciIo != nullptr) {
    UINT8 baseClass = 0;
    EfiStatus status = PciIo->Pci.Read(PciIo, EfiPciIoWidthUint8, kPciBaseClassOffset, 1, &baseClass);
    // A refusal by Setup is final: the watchers are not asked about that device.
    if (!EfiError(status) && SetupForbidsClass(baseClass)) {
      return EFI_ABORTED;
    }
  }
  OpromLaunchContext context = {PciIo, 1};
  NotifyByInstall(&kOpromLaunchNotifyGuid, &context);
  return context.Allow != 0 ? EFI_SUCCESS : EFI_ABORTED;
}

EfiStatus EFIAPI SignalNoDevice(OpromPolicyProtocol*) {
  NotifyByInstall(&kOpromLaunchNotifyGuid, nullptr);
  return EFI_SUCCESS;
}

EfiStatus EFIAPI ReservedOperation(OpromPolicyProtocol*) {
  return EFI_UNSUPPORTED;
}

OpromPolicyProtocol gOpromPolicy = {CheckOpRom, SignalNoDevice, ReservedOperation};

}  // namespace

void NotifyByInstall(const EFI_GUID* Guid, void* Interface) {
  // The firmware runs the watchers' notify functions inside the install.
  EFI_HANDLE handle = nullptr;
  EFI_BOOT_SERVICES* bs = gDriverTables.BootServices;
  bs->InstallProtocolInterface(&handle, Guid, EFI_NATIVE_INTERFACE, Interface);
  bs->UninstallProtocolInterface(handle, Guid, Interface);
}

extern "C" EfiStatus EFIAPI OpromPolicyDxeEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  CaptureDriverTables(ImageHandle, SystemTable);

  UINTN size = 0;
  void* snapshot = nullptr;
  EfiStatus status = ReadVariableResizing(kSetupVariableName, &kSetupVariableGuid, nullptr, &size, &snapshot);
  // Only a successful read fills the buffer; after a failure its bytes are not Setup's.
  gSetupSnapshot = static_cast<UINT8*>(snapshot);
  gSetupSnapshotSize = EfiError(status) ? 0 : size;

  EFI_HANDLE handle = nullptr;
  gDriverTables.BootServices->InstallProtocolInterface(&handle, &kOpromPolicyProtocolGuid, EFI_NATIVE_INTERFACE,
                                                       &gOpromPolicy);
  return EFI_SUCCESS;
}
