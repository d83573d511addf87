// AslBridgeDxe: publishes AslSharedArea at entry, and on an S4-resume boot keeps or replaces the
// GUID that the outside resume selector carries, depending on the hibernate flag; clears the
// flag at ready-to-boot.
#pragma once

#include "platform/system_table.h"

// Written over the first 16 bytes of the resume selector's interface when an S4 resume finds
// the hibernate flag not set.
inline constexpr EFI_GUID kResumeSelectorReplacementGuid = {
    0x6C0297D7, 0x67A7, 0x40F2, {0x97, 0xAA, 0x00, 0xB3, 0xD8, 0x9A, 0x74, 0x79}};

// Notify function of the resume selector's installation; also called once from the entry.
void EFIAPI CheckS4Resume(EFI_EVENT Event, void* Context);
// Ready-to-boot notify function.
void EFIAPI ClearHibernateFlag(EFI_EVENT Event, void* Context);

extern "C" EfiStatus EFIAPI AslBridgeDxeEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
