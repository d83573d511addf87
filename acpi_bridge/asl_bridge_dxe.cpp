#include "acpi_bridge/asl_bridge_dxe.h"

#include "acpi_bridge/hibernate_flag.h"
#include "acpi_bridge/shared_area.h"
#include "foundation/driver_tables.h"
#include "platform/guids.h"
#include "platform/hob.h"

namespace {

CmosAccessProtocol* LocateCmosAccess() {
  CmosAccessProtocol* cmos = nullptr;
  if (EfiError(gDriverTables.BootServices->LocateProtocol(&kCmosAccessProtocolGuid, nullptr,
                                                          reinterpret_cast<void**>(&cmos)))) {
    return nullptr;
  }
  return cmos;
}

// Only a successful read of 0x84 counts as set: no CmosAccess or a failed read does not.
bool IsHibernateFlagSet() {
  CmosAccessProtocol* cmos = LocateCmosAccess();
  if (cmos == nullptr) return false;
  UINT8 flag = kHibernateFlagClear;
  return !EfiError(cmos->ReadToken(cmos, kHibernateFlagToken, &flag)) && flag == kHibernateFlagSet;
}

}  // namespace

void EFIAPI CheckS4Resume(EFI_EVENT Event, void*) {
  void* selector = nullptr;
  if (EfiError(gDriverTables.BootServices->LocateProtocol(&kResumeSelectorProtocolGuid, nullptr, &selector))) {
    return;  // stays armed for the installation
  }
  // The first interface found is the only one examined in this boot.
  gDriverTables.BootServices->CloseEvent(Event);
  if (GetBootMode() != BOOT_ON_S4_RESUME || IsHibernateFlagSet()) {
    return;
  }
  CopyBytes(selector, &kResumeSelectorReplacementGuid, sizeof(EFI_GUID));
}

void EFIAPI ClearHibernateFlag(EFI_EVENT Event, void*) {
  CmosAccessProtocol* cmos = LocateCmosAccess();
  if (cmos != nullptr) {
    cmos->WriteToken(cmos, kHibernateFlagToken, kHibernateFlagClear);
  }
  gDriverTables.BootServices->CloseEvent(Event);
}

extern "C" EfiStatus EFIAPI AslBridgeDxeEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  CaptureDriverTables(ImageHandle, SystemTable);

  UINT64 address = PublishAslSharedArea(kAslSharedRegionName, sizeof(AslSharedArea));
  if (address != 0) {
    gDriverTables.RuntimeServices->SetVariable(kAcpiAslPtrVariableName, &kAcpiAslPtrVariableGuid,
                                               kAcpiAslPtrVariableAttributes, sizeof(address), &address);
  }

  // Each notify function receives its own event and closes it; the driver keeps neither.
  EFI_EVENT selectorEvent = nullptr;  // stays null when the event cannot be made
  void* selectorRegistration = nullptr;
  EFI_EVENT readyToBootEvent = nullptr;
  CreateProtocolNotifyEvent(&kResumeSelectorProtocolGuid, CheckS4Resume, nullptr, &selectorEvent,
                            &selectorRegistration);
  CheckS4Resume(selectorEvent, nullptr);
  CreateReadyToBootEvent(TPL_CALLBACK, ClearHibernateFlag, nullptr, &readyToBootEvent);
  return EFI_SUCCESS;
}
