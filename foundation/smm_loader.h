// Two-phase entry of the Framework SMM drivers: the boot-time copy registers its own image file
// with the SMM base service; the copy that service loads into SMRAM completes DriverTables and
// hands over to the driver's SMM initialisation.
#pragma once

#include "foundation/driver_tables.h"

// The driver's SMM initialisation, called once inside SMM with the entry's arguments.
using SmmDriverInit = EfiStatus (*)(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

// Entry logic shared by the SMM drivers; their entry point is CaptureDriverTables followed by
// `return LoadSmmDriver(ImageHandle, SystemTable, TheirSmmInit);`.
EfiStatus LoadSmmDriver(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable, SmmDriverInit SmmInit);

// The boot-service phase's registration: joins the image's device path and file path and asks
// the SMM base service (gDriverTables.SmmBase) to load that file into SMRAM, then frees the
// joined path. Fails, without calling Register, with HandleProtocol's status when the image
// handle has no loaded image or its device no device path, and with EFI_OUT_OF_RESOURCES when
// the joined path cannot be allocated; otherwise stores Register's status in *RegisterStatus and
// returns EFI_SUCCESS.
EfiStatus RegisterSmmImageCopy(EFI_HANDLE ImageHandle, EfiStatus* RegisterStatus);

// The runtime services an SMI handler may call: SmmRuntimeServicesTable once the SMM phase has
// put it in place of the boot-time table, otherwise null.
//
// After hand-off the boot-time runtime-services table lives in memory the operating system can
// rewrite, so calling through it from an SMI handler would let the operating system run its own
// code in SMM. Handlers therefore reach variables only through this accessor and treat null as
// a failed variable access. (SmmInit itself runs at boot time and may use gDriverTables freely.)
EFI_RUNTIME_SERVICES* SmiRuntimeServices();
