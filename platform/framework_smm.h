// Framework SMM interfaces: the SMM base protocol, the SMM system table, the software and sleep
// dispatch protocols, the SMM status-code protocol and the processor save-state record.
#pragma once

#include "platform/device_path.h"
#include "platform/system_table.h"

// Defines the binary interfaces between a Framework SMM driver and the firmware that hosts it.
// Through the base protocol a driver is loaded into SMRAM, finds out with InSmm whether it runs
// there, and obtains the system table with GetSmstLocation. That table then supplies memory, I/O,
// configuration tables and the CPUs' saved registers. The dispatch protocols tie a handler to a
// software SMI value or a sleep transition, and the access protocol reports and controls the SMRAM
// windows. Asserts pin offsets and sizes, so slots must not be moved or dropped.
struct EFI_SMM_SYSTEM_TABLE;
struct EFI_SMM_BASE_PROTOCOL;

using EFI_SMM_CALLBACK_ENTRY_POINT = EfiStatus(EFIAPI*)(EFI_HANDLE SmmImageHandle, void* CommunicationBuffer,
                                                        UINTN* SourceSize);

struct EFI_SMM_BASE_PROTOCOL {
  EfiStatus(EFIAPI* Register)(EFI_SMM_BASE_PROTOCOL* This, EFI_DEVICE_PATH_PROTOCOL* FilePath, void* SourceBuffer,
                              UINTN SourceSize, EFI_HANDLE* ImageHandle, BOOLEAN LegacyIA32Binary);
  EfiStatus(EFIAPI* UnRegister)(EFI_SMM_BASE_PROTOCOL* This, EFI_HANDLE ImageHandle);
  EfiStatus(EFIAPI* Communicate)(EFI_SMM_BASE_PROTOCOL* This, EFI_HANDLE ImageHandle, void* CommunicationBuffer,
                                 UINTN* SourceSize);
  EfiStatus(EFIAPI* RegisterCallback)(EFI_SMM_BASE_PROTOCOL* This, EFI_HANDLE SmmImageHandle,
                                      EFI_SMM_CALLBACK_ENTRY_POINT CallbackAddress, BOOLEAN MakeLast,
                                      BOOLEAN FloatingPointSave);
  // Needed because a driver's entry point can run twice, first in ordinary memory and again from
  // SMRAM; *InSmm tells the two runs apart.
  EfiStatus(EFIAPI* InSmm)(EFI_SMM_BASE_PROTOCOL* This, BOOLEAN* InSmm);
  EfiStatus(EFIAPI* SmmAllocatePool)(EFI_SMM_BASE_PROTOCOL* This, EFI_MEMORY_TYPE PoolType, UINTN Size, void** Buffer);
  EfiStatus(EFIAPI* SmmFreePool)(EFI_SMM_BASE_PROTOCOL* This, void* Buffer);
  EfiStatus(EFIAPI* GetSmstLocation)(EFI_SMM_BASE_PROTOCOL* This, EFI_SMM_SYSTEM_TABLE** Smst);
};
static_assert(offsetof(EFI_SMM_BASE_PROTOCOL, InSmm) == 32);
static_assert(offsetof(EFI_SMM_BASE_PROTOCOL, GetSmstLocation) == 56);
static_assert(sizeof(EFI_SMM_BASE_PROTOCOL) == 64);

// Log2 of the access size: 1 << Width bytes, so SMM_IO_UINT32 (2) moves 4 bytes per item.
enum EFI_SMM_IO_WIDTH : UINT32 { SMM_IO_UINT8 = 0, SMM_IO_UINT16 = 1, SMM_IO_UINT32 = 2, SMM_IO_UINT64 = 3 };

struct EFI_SMM_CPU_IO_INTERFACE;
struct EFI_SMM_IO_ACCESS {
  // Count is in items of Width, not in bytes: SMM_IO_UINT16 with a Count of 3 needs a 6-byte
  // Buffer.
  EfiStatus(EFIAPI* Read)(EFI_SMM_CPU_IO_INTERFACE* This, EFI_SMM_IO_WIDTH Width, UINT64 Address, UINTN Count,
                          void* Buffer);
  EfiStatus(EFIAPI* Write)(EFI_SMM_CPU_IO_INTERFACE* This, EFI_SMM_IO_WIDTH Width, UINT64 Address, UINTN Count,
                           void* Buffer);
};
struct EFI_SMM_CPU_IO_INTERFACE {
  EFI_SMM_IO_ACCESS Mem;
  EFI_SMM_IO_ACCESS Io;
};
static_assert(sizeof(EFI_SMM_CPU_IO_INTERFACE) == 32);

// Save-state records of the Framework SMM system table: 0x2C8 bytes per CPU, read in IA-32 form.
// Offsets of the 32-bit register images within one record (IA-32 map, which begins at 0x7E00).
constexpr UINTN kSmmCpuSaveStateSize = 0x2C8;
// Add the offset to the start of the CPU's record. CPUs count from 1, so ECX of CPU 2 lies at
// CpuSaveState + (2 - 1) * 0x2C8 + 0x1D4, which is 0x49C bytes in.
constexpr UINTN kSaveStateEcxOffset = 0x1D4;
constexpr UINTN kSaveStateEdxOffset = 0x1D8;
constexpr UINTN kSaveStateEbxOffset = 0x1DC;
constexpr UINTN kSaveStateEsiOffset = 0x1E8;
constexpr UINTN kSaveStateEdiOffset = 0x1EC;
constexpr UINTN kSaveStateEaxOffset = 0x1D0;

struct EFI_SMM_SYSTEM_TABLE {
  EFI_TABLE_HEADER Hdr;
  CHAR16* SmmFirmwareVendor;
  UINT32 SmmFirmwareRevision;
  // Publishes Table under Guid, for other SMM code to find in SmmConfigurationTable.
  EfiStatus(EFIAPI* SmmInstallConfigurationTable)(EFI_SMM_SYSTEM_TABLE* SystemTable, const EFI_GUID* Guid, void* Table,
                                                  UINTN TableSize);
  EFI_GUID EfiSmmCpuIoGuid;
  EFI_SMM_CPU_IO_INTERFACE SmmIo;
  EfiStatus(EFIAPI* SmmAllocatePool)(EFI_MEMORY_TYPE PoolType, UINTN Size, void** Buffer);
  EfiStatus(EFIAPI* SmmFreePool)(void* Buffer);
  EfiStatus(EFIAPI* SmmAllocatePages)(UINT32 Type, EFI_MEMORY_TYPE MemoryType, UINTN NumberOfPages,
                                      EFI_PHYSICAL_ADDRESS* Memory);
  EfiStatus(EFIAPI* SmmFreePages)(EFI_PHYSICAL_ADDRESS Memory, UINTN NumberOfPages);
  EfiStatus(EFIAPI* SmmStartupThisAp)(void* Procedure, UINTN CpuNumber, void* ProcArguments);
  UINTN CurrentlyExecutingCpu;  // counts from 1
  UINTN NumberOfCpus;
  UINT8* CpuSaveState;  // NumberOfCpus records of kSmmCpuSaveStateSize bytes
  void* CpuOptionalFloatingPointState;
  UINTN NumberOfTableEntries;
  // Array to search by GUID; it has no terminating entry, so NumberOfTableEntries is the bound of
  // the search.
  EFI_CONFIGURATION_TABLE* SmmConfigurationTable;
};
// Hdr takes 24 bytes, the vendor pointer 8 and the revision 4, which ends at 36; 4 bytes of
// padding bring the first function to 40.
static_assert(offsetof(EFI_SMM_SYSTEM_TABLE, SmmInstallConfigurationTable) == 40);
static_assert(offsetof(EFI_SMM_SYSTEM_TABLE, EfiSmmCpuIoGuid) == 48);
static_assert(offsetof(EFI_SMM_SYSTEM_TABLE, SmmIo) == 64);
static_assert(offsetof(EFI_SMM_SYSTEM_TABLE, SmmAllocatePool) == 96);
static_assert(offsetof(EFI_SMM_SYSTEM_TABLE, CurrentlyExecutingCpu) == 136);
static_assert(offsetof(EFI_SMM_SYSTEM_TABLE, NumberOfCpus) == 144);
static_assert(offsetof(EFI_SMM_SYSTEM_TABLE, CpuSaveState) == 152);
static_assert(offsetof(EFI_SMM_SYSTEM_TABLE, NumberOfTableEntries) == 168);
static_assert(offsetof(EFI_SMM_SYSTEM_TABLE, SmmConfigurationTable) == 176);
static_assert(sizeof(EFI_SMM_SYSTEM_TABLE) == 184);

// Software-SMI dispatch.
struct EFI_SMM_SW_DISPATCH_CONTEXT {
  UINTN SwSmiInputValue;
};
using EFI_SMM_SW_DISPATCH = void(EFIAPI*)(EFI_HANDLE DispatchHandle, EFI_SMM_SW_DISPATCH_CONTEXT* DispatchContext);
// Handlers here return void, while those of the chipset's own dispatch protocols return a status,
// so the two handler types are not interchangeable.
struct EFI_SMM_SW_DISPATCH_PROTOCOL {
  EfiStatus(EFIAPI* Register)(EFI_SMM_SW_DISPATCH_PROTOCOL* This, EFI_SMM_SW_DISPATCH DispatchFunction,
                              EFI_SMM_SW_DISPATCH_CONTEXT* DispatchContext, EFI_HANDLE* DispatchHandle);
  EfiStatus(EFIAPI* UnRegister)(EFI_SMM_SW_DISPATCH_PROTOCOL* This, EFI_HANDLE DispatchHandle);
  // Largest SwSmiInputValue that can be registered.
  UINTN MaximumSwiValue;
};
static_assert(sizeof(EFI_SMM_SW_DISPATCH_PROTOCOL) == 24);

// Sleep-state (Sx) dispatch.
enum EFI_SLEEP_TYPE : UINT32 { SxS0 = 0, SxS1, SxS2, SxS3, SxS4, SxS5, EfiMaximumSleepType };
// EfiMaximumPhase (2), like EfiMaximumSleepType (6), is a bound and not a value to register.
enum EFI_SLEEP_PHASE : UINT32 { SxEntry = 0, SxExit, EfiMaximumPhase };
// One registration names one type and one phase: SxS3 with SxEntry, stored as 3 and 0, asks for a
// call when the system goes into S3. A handler for S4 or S5 as well needs further registrations.
struct EFI_SMM_SX_DISPATCH_CONTEXT {
  EFI_SLEEP_TYPE Type;
  EFI_SLEEP_PHASE Phase;
};
static_assert(sizeof(EFI_SMM_SX_DISPATCH_CONTEXT) == 8);
using EFI_SMM_SX_DISPATCH = void(EFIAPI*)(EFI_HANDLE DispatchHandle, EFI_SMM_SX_DISPATCH_CONTEXT* DispatchContext);
struct EFI_SMM_SX_DISPATCH_PROTOCOL {
  EfiStatus(EFIAPI* Register)(EFI_SMM_SX_DISPATCH_PROTOCOL* This, EFI_SMM_SX_DISPATCH DispatchFunction,
                              EFI_SMM_SX_DISPATCH_CONTEXT* DispatchContext, EFI_HANDLE* DispatchHandle);
  EfiStatus(EFIAPI* UnRegister)(EFI_SMM_SX_DISPATCH_PROTOCOL* This, EFI_HANDLE DispatchHandle);
};

// SMM status-code protocol.
struct EFI_SMM_STATUS_CODE_PROTOCOL {
  EfiStatus(EFIAPI* ReportStatusCode)(EFI_SMM_STATUS_CODE_PROTOCOL* This, UINT32 CodeType, UINT32 Value,
                                      UINT32 Instance, const EFI_GUID* CallerId, void* Data);
};

// SMM access protocol: the platform's control of the SMRAM windows. SMM code asks it, while it
// initialises at boot time, where SMRAM lies (GetCapabilities); the protocol itself lives
// outside SMRAM, so it is never called from an SMI handler.
constexpr UINT64 EFI_SMRAM_OPEN = 0x1;
// The states are separate bits of RegionState, so test them with a mask: a closed, locked and
// cacheable window has 0x2 | 0x4 | 0x8 = 0xE.
constexpr UINT64 EFI_SMRAM_CLOSED = 0x2;
constexpr UINT64 EFI_SMRAM_LOCKED = 0x4;
constexpr UINT64 EFI_CACHEABLE = 0x8;
constexpr UINT64 EFI_ALLOCATED = 0x10;

// There are two start addresses because a window can appear to the processor at another address
// than on the memory bus. As the CPU sees it, the window runs from CpuStart up to, but not
// including, CpuStart + PhysicalSize.
struct EFI_SMRAM_DESCRIPTOR {
  EFI_PHYSICAL_ADDRESS PhysicalStart;
  EFI_PHYSICAL_ADDRESS CpuStart;
  UINT64 PhysicalSize;
  UINT64 RegionState;
};
static_assert(sizeof(EFI_SMRAM_DESCRIPTOR) == 32);

struct EFI_SMM_ACCESS_PROTOCOL {
  // DescriptorIndex selects a window by its position in the map from GetCapabilities.
  EfiStatus(EFIAPI* Open)(EFI_SMM_ACCESS_PROTOCOL* This, UINTN DescriptorIndex);
  EfiStatus(EFIAPI* Close)(EFI_SMM_ACCESS_PROTOCOL* This, UINTN DescriptorIndex);
  // A locked window cannot be opened again before a reset, so whatever must be copied in from
  // outside SMM has to come first.
  EfiStatus(EFIAPI* Lock)(EFI_SMM_ACCESS_PROTOCOL* This, UINTN DescriptorIndex);
  // *SmramMapSize: bytes available at SmramMap on input, bytes of the whole map on output;
  // EFI_BUFFER_TOO_SMALL when the map does not fit.
  EfiStatus(EFIAPI* GetCapabilities)(EFI_SMM_ACCESS_PROTOCOL* This, UINTN* SmramMapSize,
                                     EFI_SMRAM_DESCRIPTOR* SmramMap);
  BOOLEAN LockState;
  BOOLEAN OpenState;
};
static_assert(offsetof(EFI_SMM_ACCESS_PROTOCOL, GetCapabilities) == 24);
static_assert(offsetof(EFI_SMM_ACCESS_PROTOCOL, LockState) == 32);
static_assert(sizeof(EFI_SMM_ACCESS_PROTOCOL) == 40);
