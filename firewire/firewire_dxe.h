// FirewireDxe: the driver-model driver of the board's IEEE 1394 controller.
#pragma once

#include "platform/boot_script_save.h"
#include "platform/driver_model.h"
#include "platform/pci.h"
#include "platform/system_table.h"

extern "C" EfiStatus EFIAPI FirewireDxeEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

// The instances installed on the image handle.
extern EFI_DRIVER_BINDING_PROTOCOL gFirewireDriverBinding;
extern EFI_COMPONENT_NAME_PROTOCOL gFirewireComponentName;

EfiStatus EFIAPI FirewireSupported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE ControllerHandle,
                                   EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath);
EfiStatus EFIAPI FirewireStart(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE ControllerHandle,
                               EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath);
EfiStatus EFIAPI FirewireStop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE ControllerHandle, UINTN NumberOfChildren,
                              EFI_HANDLE* ChildHandleBuffer);

EfiStatus EFIAPI FirewireGetDriverName(EFI_COMPONENT_NAME_PROTOCOL* This, const CHAR8* Language,
                                       const CHAR16** DriverName);
EfiStatus EFIAPI FirewireGetControllerName(EFI_COMPONENT_NAME_PROTOCOL* This, EFI_HANDLE ControllerHandle,
                                           EFI_HANDLE ChildHandle, const CHAR8* Language,
                                           const CHAR16** ControllerName);

// A routine that programs one kind of supported controller.
using ControllerRoutine = EfiStatus (*)(EFI_PCI_IO_PROTOCOL* PciIo, EFI_BOOT_SCRIPT_SAVE_PROTOCOL* BootScript,
                                        EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* RootBridge);

struct SupportedController {
  UINT32 PciId;  // device ID << 16 | vendor ID
  ControllerRoutine Routine;
};

// Loads the GUID and the other load words into the controller and records the same loads in the
// resume script. Returns EFI_TIMEOUT when the controller never reports the load done.
EfiStatus LoadControllerWords(EFI_PCI_IO_PROTOCOL* PciIo, EFI_BOOT_SCRIPT_SAVE_PROTOCOL* BootScript,
                              EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* RootBridge);

// Ends at the first row without a routine.
inline constexpr SupportedController SupportedControllerTable[] = {
    {0x34031106, LoadControllerWords},
    {0, nullptr},
};

// The wait for the load-done bit is bounded by the number of reads of register 0x5F alone, with
// nothing between them, so the controller sees only the reads of the defined handshake. One
// configuration read of the controller takes about a microsecond on this board, so 100000 reads
// are about 100 ms: far longer than a working controller needs to take the 19 words, short
// enough that a dead one delays the boot only briefly.
constexpr UINT32 kLoadPollLimit = 100000;

// The byte at I/O BAR 1 offset 0x7C that tells the driver to leave the controller alone.
constexpr UINT8 kIoBarIndex = 1;
constexpr UINT64 kSkipLoadOffset = 0x7C;
constexpr UINT8 kSkipLoadValue = 0x20;
