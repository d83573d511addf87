#include "foundation/smm_loader.h"

#include "platform/guids.h"
#include "platform/loaded_image.h"

namespace {

// Set once the SMM phase found SmmRuntimeServicesTable and swapped it in.
bool gSmmRuntimeServicesInstalled;

EfiStatus EnterSmmPhase(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable, SmmDriverInit SmmInit) {
  EfiStatus status = gDriverTables.SmmBase->GetSmstLocation(gDriverTables.SmmBase, &gDriverTables.Smst);
  if (EfiError(status)) {
    return status;
  }
  auto* smmRuntime = static_cast<EFI_RUNTIME_SERVICES*>(FindSmmConfigurationTable(&kSmmRuntimeServicesTableGuid));
  if (smmRuntime != nullptr) {
    gDriverTables.RuntimeServices = smmRuntime;
    gSmmRuntimeServicesInstalled = true;
  }
  if (gDriverTables.SmmStatusCode == nullptr) {
    // A missing status-code protocol is not an error; the pointer then stays null.
    gDriverTables.BootServices->LocateProtocol(&kSmmStatusCodeProtocolGuid, nullptr,
                                               reinterpret_cast<void**>(&gDriverTables.SmmStatusCode));
  }
  return SmmInit(ImageHandle, SystemTable);
}

}  // namespace

EfiStatus LoadSmmDriver(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable, SmmDriverInit SmmInit) {
  EfiStatus status = gDriverTables.BootServices->LocateProtocol(&kSmmBaseProtocolGuid, nullptr,
                                                                reinterpret_cast<void**>(&gDriverTables.SmmBase));
  if (EfiError(status)) {
    return status;
  }
  // The status of InSmm is not examined; the flag starts FALSE, so a base service that cannot
  // answer is treated as the boot-service phase and only registers the image.
  BOOLEAN inSmm = FALSE;
  gDriverTables.SmmBase->InSmm(gDriverTables.SmmBase, &inSmm);
  if (!inSmm) {
    EfiStatus registerStatus = EFI_SUCCESS;
    status = RegisterSmmImageCopy(ImageHandle, &registerStatus);
    return EfiError(status) ? status : registerStatus;
  }
  return EnterSmmPhase(ImageHandle, SystemTable, SmmInit);
}

EFI_RUNTIME_SERVICES* SmiRuntimeServices() {
  return gSmmRuntimeServicesInstalled ? gDriverTables.RuntimeServices : nullptr;
}

EfiStatus RegisterSmmImageCopy(EFI_HANDLE ImageHandle, EfiStatus* RegisterStatus) {
  EFI_BOOT_SERVICES* bs = gDriverTables.BootServices;
  EFI_LOADED_IMAGE_PROTOCOL* loadedImage = nullptr;
  EfiStatus status = bs->HandleProtocol(ImageHandle, &kLoadedImageProtocolGuid, reinterpret_cast<void**>(&loadedImage));
  if (EfiError(status)) {
    return status;
  }
  EFI_DEVICE_PATH_PROTOCOL* devicePath = nullptr;
  status =
      bs->HandleProtocol(loadedImage->DeviceHandle, &kDevicePathProtocolGuid, reinterpret_cast<void**>(&devicePath));
  if (EfiError(status)) {
    return status;
  }
  EFI_DEVICE_PATH_PROTOCOL* fullPath = JoinDevicePaths(devicePath, loadedImage->FilePath);
  if (fullPath == nullptr) {
    // No pool memory for the joined path. Registering without a path (or with only half of it)
    // would ask the SMM base service to load the wrong file or none, so the entry fails here
    // with the status of the exhausted allocation and Register is not called.
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_HANDLE smmImageHandle = nullptr;
  *RegisterStatus =
      gDriverTables.SmmBase->Register(gDriverTables.SmmBase, fullPath, nullptr, 0, &smmImageHandle, FALSE);
  bs->FreePool(fullPath);
  return EFI_SUCCESS;
}
