// SleepFlagSmm: at S4 entry, sets the hibernate flag when the operating system's ACPI code left
// SleepState 4 and an OsYear of 2012 or later in AslSharedArea.
#pragma once

#include "foundation/cmos_access.h"
#include "platform/framework_smm.h"

// SMM-side initialisation given to LoadSmmDriver: registers S4FlagHandler for S4 entry and
// finds SmmCmosAccess.
EfiStatus SleepFlagSmmInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

// Sx handler for (SxS4, SxEntry); both arguments are ignored.
void EFIAPI S4FlagHandler(EFI_HANDLE DispatchHandle, EFI_SMM_SX_DISPATCH_CONTEXT* DispatchContext);

extern "C" EfiStatus EFIAPI SleepFlagSmmEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
