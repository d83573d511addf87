// Platform tables captured at entry, and the small shared routines every deliverable carries.
#pragma once

#include "platform/framework_smm.h"
#include "platform/system_table.h"

struct DriverTables {
  EFI_HANDLE ImageHandle;
  EFI_SYSTEM_TABLE* SystemTable;
  EFI_BOOT_SERVICES* BootServices;
  EFI_RUNTIME_SERVICES* RuntimeServices;  // SMM drivers may swap in the SMM runtime table
  // SMM drivers only; null in boot-time drivers.
  EFI_SMM_BASE_PROTOCOL* SmmBase;
  EFI_SMM_SYSTEM_TABLE* Smst;
  EFI_SMM_STATUS_CODE_PROTOCOL* SmmStatusCode;
};

// One record per image, written by the first CaptureDriverTables.
extern DriverTables gDriverTables;

void CaptureDriverTables(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

EfiStatus CreateReadyToBootEvent(EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction, void* NotifyContext,
                                 EFI_EVENT* Event);
void CreateProtocolNotifyEvent(const EFI_GUID* ProtocolGuid, EFI_EVENT_NOTIFY NotifyFunction, void* NotifyContext,
                               EFI_EVENT* Event, void** Registration);

void* AllocateBootPool(UINTN Size);
EfiStatus ReadVariableResizing(const CHAR16* Name, const EFI_GUID* VendorGuid, UINT32* Attributes, UINTN* DataSize,
                               void** Buffer);

void* FindSystemConfigurationTable(const EFI_GUID* Guid);
void* FindSmmConfigurationTable(const EFI_GUID* Guid);
UINT32 GetBootMode();

UINTN DevicePathLength(const EFI_DEVICE_PATH_PROTOCOL* Path);
EFI_DEVICE_PATH_PROTOCOL* CopyDevicePath(const EFI_DEVICE_PATH_PROTOCOL* Path);
EFI_DEVICE_PATH_PROTOCOL* JoinDevicePaths(const EFI_DEVICE_PATH_PROTOCOL* First,
                                          const EFI_DEVICE_PATH_PROTOCOL* Second);

// Byte operations with their ordinary meaning.
void CopyBytes(void* Destination, const void* Source, UINTN Length);
void FillBytes(void* Buffer, UINT8 Value, UINTN Length);
int CompareBytes(const void* Left, const void* Right, UINTN Length);  // 0 when equal
UINTN ByteStringLength(const char* String);
bool GuidsEqual(const EFI_GUID* Left, const EFI_GUID* Right);
