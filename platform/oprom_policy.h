// The option-ROM launch policy protocol (kOpromPolicyProtocolGuid) and what the watchers of its
// launch notification (kOpromLaunchNotifyGuid) see: the published layout, shared by the driver
// that installs it and the firmware's option-ROM dispatcher that calls it.
#pragma once

#include "platform/pci.h"
#include "platform/system_table.h"

struct OpromPolicyProtocol {
  // EFI_SUCCESS: the option ROM may run; EFI_ABORTED: it must not. The last argument is ignored.
  EfiStatus(EFIAPI* CheckOpRom)(OpromPolicyProtocol* This, EFI_PCI_IO_PROTOCOL* PciIo, UINT64 Ignored);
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
