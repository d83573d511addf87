// Driver-binding and component-name protocols.
#pragma once

#include "platform/system_table.h"

// Lays out the tables through which the UEFI core works with a driver: it asks Supported whether a
// controller fits, calls Start to take it over and Stop to let it go. A second table gives
// printable names of the driver and its controllers. Both are binary interfaces, so the order and
// size of the slots must stay as the asserts fix them.
struct EFI_DRIVER_BINDING_PROTOCOL;
using EFI_DRIVER_BINDING_SUPPORTED = EfiStatus(EFIAPI*)(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE ControllerHandle,
                                                        EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath);
using EFI_DRIVER_BINDING_START = EfiStatus(EFIAPI*)(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE ControllerHandle,
                                                    EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath);
using EFI_DRIVER_BINDING_STOP = EfiStatus(EFIAPI*)(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE ControllerHandle,
                                                   UINTN NumberOfChildren, EFI_HANDLE* ChildHandleBuffer);

struct EFI_DRIVER_BINDING_PROTOCOL {
  EFI_DRIVER_BINDING_SUPPORTED Supported;
  EFI_DRIVER_BINDING_START Start;
  EFI_DRIVER_BINDING_STOP Stop;
  // When several drivers support one controller, the higher Version is tried first.
  UINT32 Version;
  EFI_HANDLE ImageHandle;
  EFI_HANDLE DriverBindingHandle;
};
static_assert(offsetof(EFI_DRIVER_BINDING_PROTOCOL, Version) == 24);
// Version ends at byte 28; 4 bytes of padding align this handle to 32.
static_assert(offsetof(EFI_DRIVER_BINDING_PROTOCOL, ImageHandle) == 32);
static_assert(offsetof(EFI_DRIVER_BINDING_PROTOCOL, DriverBindingHandle) == 40);
static_assert(sizeof(EFI_DRIVER_BINDING_PROTOCOL) == 48);

struct EFI_COMPONENT_NAME_PROTOCOL {
  EfiStatus(EFIAPI* GetDriverName)(EFI_COMPONENT_NAME_PROTOCOL* This, const CHAR8* Language, const CHAR16** DriverName);
  EfiStatus(EFIAPI* GetControllerName)(EFI_COMPONENT_NAME_PROTOCOL* This, EFI_HANDLE ControllerHandle,
                                       EFI_HANDLE ChildHandle, const CHAR8* Language, const CHAR16** ControllerName);
  const CHAR8* SupportedLanguages;
};
static_assert(offsetof(EFI_COMPONENT_NAME_PROTOCOL, SupportedLanguages) == 16);
static_assert(sizeof(EFI_COMPONENT_NAME_PROTOCOL) == 24);
