// Basic UEFI data types, status codes and calling convention.
// Written from the public UEFI specification; layouts are the standard ones.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Every function that crosses a firmware table uses the Microsoft x64 calling convention, so
// native Linux code (the simulator, the tests) and PE32+ images call each other correctly.
#define EFIAPI __attribute__((ms_abi))

using UINT8 = uint8_t;
using UINT16 = uint16_t;
using UINT32 = uint32_t;
using UINT64 = uint64_t;
using INT32 = int32_t;
using INTN = intptr_t;
using UINTN = uintptr_t;
using BOOLEAN = uint8_t;
using CHAR8 = char;
using CHAR16 = char16_t;  // UCS-2; char16_t is 16 bits in every build, unlike wchar_t
using VOID = void;

using EfiStatus = uint64_t;
using EFI_HANDLE = void*;
using EFI_EVENT = void*;
using EFI_TPL = UINTN;
using EFI_PHYSICAL_ADDRESS = uint64_t;

constexpr BOOLEAN TRUE = 1;
constexpr BOOLEAN FALSE = 0;

constexpr EfiStatus kEfiErrorBit = 0x8000000000000000ull;
constexpr EfiStatus EFI_SUCCESS = 0;
constexpr EfiStatus EFI_LOAD_ERROR = kEfiErrorBit | 1;
constexpr EfiStatus EFI_INVALID_PARAMETER = kEfiErrorBit | 2;
constexpr EfiStatus EFI_UNSUPPORTED = kEfiErrorBit | 3;
constexpr EfiStatus EFI_BAD_BUFFER_SIZE = kEfiErrorBit | 4;
constexpr EfiStatus EFI_BUFFER_TOO_SMALL = kEfiErrorBit | 5;
constexpr EfiStatus EFI_NOT_READY = kEfiErrorBit | 6;
constexpr EfiStatus EFI_DEVICE_ERROR = kEfiErrorBit | 7;
constexpr EfiStatus EFI_WRITE_PROTECTED = kEfiErrorBit | 8;
constexpr EfiStatus EFI_OUT_OF_RESOURCES = kEfiErrorBit | 9;
constexpr EfiStatus EFI_NOT_FOUND = kEfiErrorBit | 14;
constexpr EfiStatus EFI_ACCESS_DENIED = kEfiErrorBit | 15;
constexpr EfiStatus EFI_TIMEOUT = kEfiErrorBit | 18;
constexpr EfiStatus EFI_ALREADY_STARTED = kEfiErrorBit | 20;
constexpr EfiStatus EFI_ABORTED = kEfiErrorBit | 21;
constexpr EfiStatus EFI_SECURITY_VIOLATION = kEfiErrorBit | 26;

// A call failed when bit 63 of its status is set.
constexpr bool EfiError(EfiStatus status) {
  return (status & kEfiErrorBit) != 0;
}

struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
};
static_assert(sizeof(EFI_GUID) == 16);
static_assert(offsetof(EFI_GUID, Data4) == 8);

struct EFI_TABLE_HEADER {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
};
static_assert(sizeof(EFI_TABLE_HEADER) == 24);

// Task priority levels.
constexpr EFI_TPL TPL_APPLICATION = 4;
constexpr EFI_TPL TPL_CALLBACK = 8;
constexpr EFI_TPL TPL_NOTIFY = 16;
constexpr EFI_TPL TPL_HIGH_LEVEL = 31;

// Memory (pool) types.
enum EFI_MEMORY_TYPE : UINT32 {
  EfiReservedMemoryType = 0,
  EfiLoaderCode = 1,
  EfiLoaderData = 2,
  EfiBootServicesCode = 3,
  EfiBootServicesData = 4,
  EfiRuntimeServicesCode = 5,
  EfiRuntimeServicesData = 6,
  EfiConventionalMemory = 7,
  EfiUnusableMemory = 8,
  EfiACPIReclaimMemory = 9,
  EfiACPIMemoryNVS = 10,
  EfiMemoryMappedIO = 11,
  EfiMemoryMappedIOPortSpace = 12,
  EfiPalCode = 13,
  EfiPersistentMemory = 14,
  EfiMaxMemoryType = 15,
};

// Event types.
constexpr UINT32 EVT_TIMER = 0x80000000u;
constexpr UINT32 EVT_RUNTIME = 0x40000000u;
constexpr UINT32 EVT_NOTIFY_WAIT = 0x00000100u;
constexpr UINT32 EVT_NOTIFY_SIGNAL = 0x00000200u;
constexpr UINT32 EVT_SIGNAL_EXIT_BOOT_SERVICES = 0x00000201u;
constexpr UINT32 EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE = 0x60000202u;

using EFI_EVENT_NOTIFY = void(EFIAPI*)(EFI_EVENT Event, void* Context);

enum EFI_INTERFACE_TYPE : UINT32 { EFI_NATIVE_INTERFACE = 0 };

enum EFI_LOCATE_SEARCH_TYPE : UINT32 { AllHandles = 0, ByRegisterNotify = 1, ByProtocol = 2 };

// Variable attributes.
constexpr UINT32 EFI_VARIABLE_NON_VOLATILE = 0x1;
constexpr UINT32 EFI_VARIABLE_BOOTSERVICE_ACCESS = 0x2;
constexpr UINT32 EFI_VARIABLE_RUNTIME_ACCESS = 0x4;

// OpenProtocol attributes.
constexpr UINT32 EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL = 0x01;
constexpr UINT32 EFI_OPEN_PROTOCOL_GET_PROTOCOL = 0x02;
constexpr UINT32 EFI_OPEN_PROTOCOL_TEST_PROTOCOL = 0x04;
constexpr UINT32 EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER = 0x08;
constexpr UINT32 EFI_OPEN_PROTOCOL_BY_DRIVER = 0x10;
constexpr UINT32 EFI_OPEN_PROTOCOL_EXCLUSIVE = 0x20;
