// PasswordRestoreDxe: puts an empty setup password field back from its CMOS backup.
#pragma once

#include "platform/system_table.h"

// ZIVARERediz as this driver sees it: two password fields of eight 16-bit words, one byte more.
constexpr UINTN kPasswordRecordSize = 33;
constexpr UINTN kPasswordFieldSize = 16;
constexpr UINTN kPasswordFieldCount = 2;
constexpr UINT32 kPasswordVariableAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
inline constexpr CHAR16 kPasswordVariableName[] = u"ZIVARERediz";

// The whole work of the driver: once per boot, at entry.
void RestorePasswords();

extern "C" EfiStatus EFIAPI PasswordRestoreDxeEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
