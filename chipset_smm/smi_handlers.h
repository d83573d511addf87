// ChipsetSmm's SMI handlers and the driver state they share with the entry. Every handler runs
// inside SMM, reaches the hardware only through the access layer and the driver's own SMRAM data
// (never a table outside SMRAM), ignores its context and buffer, and returns 0.
#pragma once

#include "chipset_smm/chipset_config.h"
#include "platform/chipset_dispatch.h"

// The driver's copy of the configuration block, in its own (SMRAM) data; filled once by the
// entry and handed to every phase.
extern ChipsetConfig gChipsetConfig;

// 256 bytes of SMRAM pool, byte i = routing byte of index i: filled at S3 entry, written back by
// software SMI 0xB3. Allocated by the entry before any handler is registered; never cleared.
constexpr UINTN kIrqRouteSaveBytes = 256;
extern UINT8* gIrqRouteSave;

// The chipset's PCI interrupt-routing table: index to 0xC00, its byte at 0xC01.
constexpr UINT16 kRoutingIndexPort = 0xC00;
constexpr UINT16 kRoutingDataPort = 0xC01;

// Software SMIs.
constexpr UINT8 kResumeRestoreSwSmi = 0xB3;
constexpr UINT8 kResumeCompleteSwSmi = 0xB4;
constexpr UINT8 kAcpiEnableSwSmi = 0xA0;
constexpr UINT8 kAcpiDisableSwSmi = 0xA1;

EfiStatus EFIAPI ResumeRestoreHandler(EFI_HANDLE DispatchHandle, ChipsetSwDispatchContext* Context);
EfiStatus EFIAPI ResumeCompleteHandler(EFI_HANDLE DispatchHandle, ChipsetSwDispatchContext* Context);
EfiStatus EFIAPI AcpiEnableHandler(EFI_HANDLE DispatchHandle, ChipsetSwDispatchContext* Context);
EfiStatus EFIAPI AcpiDisableHandler(EFI_HANDLE DispatchHandle, ChipsetSwDispatchContext* Context);
EfiStatus EFIAPI PowerButtonHandler(EFI_HANDLE DispatchHandle, ChipsetPowerButtonDispatchContext* Context);
EfiStatus EFIAPI AuxHandler(EFI_HANDLE DispatchHandle, ChipsetAuxDispatchContext* Context);
EfiStatus EFIAPI S3EntryHandler(EFI_HANDLE DispatchHandle, ChipsetSxDispatchContext* Context);
EfiStatus EFIAPI S4EntryHandler(EFI_HANDLE DispatchHandle, ChipsetSxDispatchContext* Context);
EfiStatus EFIAPI S5EntryHandler(EFI_HANDLE DispatchHandle, ChipsetSxDispatchContext* Context);
EfiStatus EFIAPI SmiSourceHandler(EFI_HANDLE DispatchHandle, ChipsetSmiSourceDispatchContext* Context);
EfiStatus EFIAPI ResetPortHandler(EFI_HANDLE DispatchHandle, ChipsetIoTrapDispatchContext* Context, void* CommBuffer,
                                  UINTN* CommBufferSize);

// The routine whose address ResumeRestoreHandler stores in ChipsetConfig.PlatformCallback for
// the platform's other code. Function 0x10110 rewrites nine SATA controller registers
// (00:11.0, 0x88 to 0xA8) and returns 0; any other function does nothing and returns 0. Nothing
// in this driver calls it.
constexpr UINTN kPlatformCallbackSataTuning = 0x10110;
UINTN EFIAPI ChipsetPlatformCallback(UINTN Function);

// The bound of SmiSourceHandler's clear loop: a status bit that never clears must not hold SMM.
constexpr UINT32 kSmiSourceClearTries = 1000;
