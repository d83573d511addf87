/*
 * Binds to the PCI controllers listed in SupportedControllerTable, sends each its load words and
 * records the same register writes in the boot script, so that an S3 resume can repeat them. The
 * entry point must run first: it captures the service tables and loads the GUID record on which
 * the load words depend. Supported then only probes a handle, while Start records the bridges
 * above the controller and runs the table routine that matches its PCI ID. Separately, the
 * ready-to-boot event registered at entry runs RecordControllerRestore, which records the
 * controller's base registers and a second load sequence.
 */
#include "firewire/firewire_dxe.h"

#include "firewire/controller_restore.h"
#include "firewire/guid_record.h"
#include "foundation/boot_script.h"
#include "foundation/driver_tables.h"
#include "platform/guids.h"

// The two null handles are filled in by the entry point before the protocol is installed; 1 is the
// binding version.
EFI_DRIVER_BINDING_PROTOCOL gFirewireDriverBinding = {
    FirewireSupported, FirewireStart, FirewireStop, 1, nullptr, nullptr,
};

EFI_COMPONENT_NAME_PROTOCOL gFirewireComponentName = {
    FirewireGetDriverName,
    FirewireGetControllerName,
    "eng",
};

namespace {

constexpr const CHAR16 kDriverName[] = u"Tarnix Firewire Device Driver";
constexpr const CHAR16 kControllerName[] = u"Tarnix Firewire Device";
constexpr CHAR8 kLanguage[] = "eng";

constexpr UINT32 kPciIdOffset = 0x00;

// A BY_DRIVER open fails while another driver holds the protocol that way, so success also means
// the controller is free. Each successful open needs a CloseByDriver with the same handles, or
// later opens are refused.
EfiStatus OpenByDriver(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, const EFI_GUID* Protocol,
                       void** Interface) {
  return gDriverTables.BootServices->OpenProtocol(Controller, Protocol, Interface, This->DriverBindingHandle,
                                                  Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
}

void CloseByDriver(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, const EFI_GUID* Protocol) {
  gDriverTables.BootServices->CloseProtocol(Controller, Protocol, This->DriverBindingHandle, Controller);
}

UINT32 ReadPciId(EFI_PCI_IO_PROTOCOL* PciIo) {
  UINT32 id = 0;
  PciIo->Pci.Read(PciIo, EfiPciIoWidthUint32, kPciIdOffset, 1, &id);
  return id;
}

// The table ends at the null Routine, not at a zero PciId, so a new row must carry a routine or it
// cuts the list short.
bool IsSupportedController(UINT32 PciId) {
  for (const SupportedController* row = SupportedControllerTable; row->Routine != nullptr; ++row) {
    if (row->PciId == PciId) return true;
  }
  return false;
}

UINT8 ReadControl(EFI_PCI_IO_PROTOCOL* PciIo) {
  UINT8 value = 0;
  PciIo->Pci.Read(PciIo, EfiPciIoWidthUint8, kLoadControlRegister, 1, &value);
  return value;
}

// Sends one value to both the device and the script, which keeps the resume replay in step with
// what was done at boot.
void WriteControl(EFI_PCI_IO_PROTOCOL* PciIo, EFI_BOOT_SCRIPT_SAVE_PROTOCOL* BootScript, UINT64 ScriptAddress,
                  UINT8 Value) {
  PciIo->Pci.Write(PciIo, EfiPciIoWidthUint8, kLoadControlRegister, 1, &Value);
  BootScriptPciWrite(BootScript, EfiBootScriptWidthUint8, ScriptAddress, &Value);
}

}  // namespace

extern "C" EfiStatus EFIAPI FirewireDxeEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  // Must precede LoadGuidRecord, which reaches the runtime and boot services through
  // gDriverTables.
  CaptureDriverTables(ImageHandle, SystemTable);
  LoadGuidRecord();

  // Set before the install because OpenByDriver passes DriverBindingHandle as the agent, and the
  // firmware may call the binding once it is published.
  gFirewireDriverBinding.ImageHandle = ImageHandle;
  gFirewireDriverBinding.DriverBindingHandle = ImageHandle;
  EFI_HANDLE handle = ImageHandle;
  gDriverTables.BootServices->InstallMultipleProtocolInterfaces(&handle, &kDriverBindingProtocolGuid,
                                                                &gFirewireDriverBinding, &kComponentNameProtocolGuid,
                                                                &gFirewireComponentName, static_cast<void*>(nullptr));

  EFI_EVENT readyToBoot = nullptr;
  EfiStatus status = CreateReadyToBootEvent(TPL_CALLBACK, RecordControllerRestore, nullptr, &readyToBoot);
  if (EfiError(status)) {
    // The firmware unloads an image whose entry fails: the binding and the name must not stay
    // installed, pointing into memory that no longer holds this driver.
    gDriverTables.BootServices->UninstallMultipleProtocolInterfaces(
        handle, &kDriverBindingProtocolGuid, &gFirewireDriverBinding, &kComponentNameProtocolGuid,
        &gFirewireComponentName, static_cast<void*>(nullptr));
  }
  return status;
}

EfiStatus EFIAPI FirewireSupported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE ControllerHandle,
                                   EFI_DEVICE_PATH_PROTOCOL*) {
  // The pointer itself is unused: the open only tests that the handle has a device path and that
  // no driver holds it.
  void* devicePath = nullptr;
  EfiStatus status = OpenByDriver(This, ControllerHandle, &kDevicePathProtocolGuid, &devicePath);
  if (EfiError(status)) return status;
  CloseByDriver(This, ControllerHandle, &kDevicePathProtocolGuid);

  EFI_PCI_IO_PROTOCOL* pciIo = nullptr;
  status = OpenByDriver(This, ControllerHandle, &kPciIoProtocolGuid, reinterpret_cast<void**>(&pciIo));
  if (EfiError(status)) return status;
  UINT32 id = ReadPciId(pciIo);
  // Released before the ID is judged, so that Start can open the same protocol again.
  CloseByDriver(This, ControllerHandle, &kPciIoProtocolGuid);

  return IsSupportedController(id) ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

EfiStatus EFIAPI FirewireStart(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE ControllerHandle,
                               EFI_DEVICE_PATH_PROTOCOL*) {
  EFI_BOOT_SERVICES* bs = gDriverTables.BootServices;
  EFI_PCI_IO_PROTOCOL* pciIo = nullptr;
  EfiStatus status = OpenByDriver(This, ControllerHandle, &kPciIoProtocolGuid, reinterpret_cast<void**>(&pciIo));
  if (EfiError(status)) return status;

  EFI_BOOT_SCRIPT_SAVE_PROTOCOL* bootScript = nullptr;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* rootBridge = nullptr;
  status = bs->LocateProtocol(&kBootScriptSaveProtocolGuid, nullptr, reinterpret_cast<void**>(&bootScript));
  if (!EfiError(status)) {
    status = bs->LocateProtocol(&kPciRootBridgeIoProtocolGuid, nullptr, reinterpret_cast<void**>(&rootBridge));
  }
  // Both services are needed before anything is recorded; if either is missing, only the PCI I/O
  // open has to be undone.
  if (EfiError(status)) {
    CloseByDriver(This, ControllerHandle, &kPciIoProtocolGuid);
    return status;
  }

  UINTN segment = 0, bus = 0, device = 0, function = 0;
  pciIo->GetLocation(pciIo, &segment, &bus, &device, &function);
  // Recorded ahead of the controller's own entries, since at resume its registers can be reached
  // only once the bridges forward its bus again. For a controller on bus 0 the walk records
  // nothing.
  RecordBridgePath(bootScript, rootBridge, 0, static_cast<UINT8>(bus));

  UINT32 id = ReadPciId(pciIo);
  for (const SupportedController* row = SupportedControllerTable; row->Routine != nullptr; ++row) {
    if (row->PciId == id) row->Routine(pciIo, bootScript, rootBridge);
  }

  CloseByDriver(This, ControllerHandle, &kPciIoProtocolGuid);
  return EFI_SUCCESS;
}

// Start keeps nothing open, so there is nothing to undo.
EfiStatus EFIAPI FirewireStop(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE, UINTN, EFI_HANDLE*) {
  return EFI_SUCCESS;
}

EfiStatus LoadControllerWords(EFI_PCI_IO_PROTOCOL* PciIo, EFI_BOOT_SCRIPT_SAVE_PROTOCOL* BootScript,
                              EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL*) {
  // When the skip byte matches, this routine neither writes nor records anything, though Start has
  // already recorded the bridges.
  UINT8 skip = 0;
  PciIo->Io.Read(PciIo, EfiPciIoWidthUint8, kIoBarIndex, kSkipLoadOffset, 1, &skip);
  if (skip == kSkipLoadValue) return EFI_SUCCESS;

  UINTN segment = 0, bus = 0, device = 0, function = 0;
  PciIo->GetLocation(PciIo, &segment, &bus, &device, &function);
  // PciIo takes offsets relative to its own function, but a script entry needs the full bus,
  // device and function address.
  UINT64 wordAddress = BootScriptPciAddress(static_cast<UINT32>(bus), static_cast<UINT32>(device),
                                            static_cast<UINT32>(function), kLoadWordRegister);
  UINT64 controlAddress = BootScriptPciAddress(static_cast<UINT32>(bus), static_cast<UINT32>(device),
                                               static_cast<UINT32>(function), kLoadControlRegister);

  // With GUID bytes 11 22 33 44 (hex) first, word 0 is 0x3344 and word 1 is 0x1122, so the first
  // two writes are 0x00003344 and 0x00011122. Word 4, 0x0404, goes out as 0x00040404.
  FillControllerGuidWords();
  for (UINT32 i = 0; i < kControllerLoadWordCount; ++i) {
    UINT32 value = ControllerLoadValue(i, ControllerLoadWords[i]);
    PciIo->Pci.Write(PciIo, EfiPciIoWidthUint32, kLoadWordRegister, 1, &value);
    BootScriptPciWrite(BootScript, EfiBootScriptWidthUint32, wordAddress, &value);
  }

  // Setting bit 0 starts the load, so it follows the last word; the other control bits keep the
  // values just read.
  WriteControl(PciIo, BootScript, controlAddress, ReadControl(PciIo) | kLoadStartBit);

  // The wait for the load-done bit is bounded, so a dead controller cannot hang the boot. When
  // the bound is reached the poll entry is left out of the script (the resume path could never
  // satisfy it either), and bit 0 is still cleared and recorded so the controller is not left
  // with a load pending; Start carries on and returns EFI_SUCCESS.
  UINT8 control = 0;
  bool loaded = false;
  for (UINT32 attempt = 0; attempt < kLoadPollLimit; ++attempt) {
    control = ReadControl(PciIo);
    if ((control & kLoadDoneBit) != 0) {
      loaded = true;
      break;
    }
  }
  // The poll entry sits between the recorded start and the recorded clear, so the replay also
  // waits for the load before ending it.
  if (loaded) {
    BootScriptPciPoll(BootScript, EfiBootScriptWidthUint8, controlAddress, kLoadDoneBit, kLoadDoneBit);
  }

  // Built from the last value polled: 0x03 read at completion is written back as 0x02.
  WriteControl(PciIo, BootScript, controlAddress, control & static_cast<UINT8>(~kLoadStartBit));
  return loaded ? EFI_SUCCESS : EFI_TIMEOUT;
}

EfiStatus EFIAPI FirewireGetDriverName(EFI_COMPONENT_NAME_PROTOCOL*, const CHAR8* Language, const CHAR16** DriverName) {
  if (Language == nullptr || DriverName == nullptr) return EFI_INVALID_PARAMETER;
  // Only the first three bytes count, so "eng-US" is accepted too. The loop stops at the first
  // byte that differs, which is at the latest a shorter string's NUL.
  for (UINTN i = 0; i < 3; ++i) {
    if (Language[i] != kLanguage[i]) return EFI_UNSUPPORTED;
  }
  *DriverName = kDriverName;
  return EFI_SUCCESS;
}

// Unlike the driver name, the language and both handles are ignored: any caller with a valid
// output pointer gets the same name.
EfiStatus EFIAPI FirewireGetControllerName(EFI_COMPONENT_NAME_PROTOCOL*, EFI_HANDLE, EFI_HANDLE, const CHAR8*,
                                           const CHAR16** ControllerName) {
  if (ControllerName == nullptr) return EFI_INVALID_PARAMETER;
  *ControllerName = kControllerName;
  return EFI_SUCCESS;
}
