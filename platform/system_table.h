// EFI system table, boot services and runtime services with every slot in standard order.
// The drivers call only a few of these services, but the images also run on real firmware,
// so the layout must be exactly the standard one.
#pragma once

#include "platform/device_path.h"
#include "platform/uefi_types.h"

// Declares the tables through which an image reaches the firmware. The system table passed to the
// entry point leads to the boot services and runtime services tables, whose members are function
// pointers that the compiler turns into calls through fixed offsets. Boot services work until
// ExitBootServices succeeds, while runtime services stay usable afterwards. The asserts after each
// table stop the build when a slot moves. Structures that are only declared here are used solely
// behind pointers, so their contents do not affect the layout.
struct EFI_MEMORY_DESCRIPTOR;
struct EFI_TIME;
struct EFI_TIME_CAPABILITIES;
struct EFI_CAPSULE_HEADER;
struct EFI_OPEN_PROTOCOL_INFORMATION_ENTRY;

// Selects how AllocatePages reads *Memory on input: ignored, taken as the highest acceptable
// address, or taken as the exact address wanted.
enum EFI_ALLOCATE_TYPE : UINT32 { AllocateAnyPages = 0, AllocateMaxAddress = 1, AllocateAddress = 2 };
enum EFI_TIMER_DELAY : UINT32 { TimerCancel = 0, TimerPeriodic = 1, TimerRelative = 2 };
// The 32-bit base type matters because QueryCapsuleCapabilities writes one of these through a
// pointer.
enum EFI_RESET_TYPE : UINT32 { EfiResetCold = 0, EfiResetWarm = 1, EfiResetShutdown = 2 };

// After the 24-byte header each slot is one 8-byte pointer, so slot n, counted from 0, lies at 24
// + 8 * n. AllocatePool is slot 5: 24 + 40 = 64. A slot added, dropped or swapped would send later
// calls to the wrong service.
struct EFI_BOOT_SERVICES {
  EFI_TABLE_HEADER Hdr;

  // Returns the previous level, which the caller must hand to RestoreTPL; nested raises are undone
  // in reverse order.
  EFI_TPL(EFIAPI* RaiseTPL)(EFI_TPL NewTpl);
  void(EFIAPI* RestoreTPL)(EFI_TPL OldTpl);

  // Pages counts 4 KiB units, not bytes; the address comes back in *Memory.
  EfiStatus(EFIAPI* AllocatePages)(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                   EFI_PHYSICAL_ADDRESS* Memory);
  EfiStatus(EFIAPI* FreePages)(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
  // *MemoryMapSize is the buffer's capacity on input and the map's size on output. Step through
  // the entries by *DescriptorSize, which may exceed the structure's own size.
  EfiStatus(EFIAPI* GetMemoryMap)(UINTN* MemoryMapSize, EFI_MEMORY_DESCRIPTOR* MemoryMap, UINTN* MapKey,
                                  UINTN* DescriptorSize, UINT32* DescriptorVersion);
  EfiStatus(EFIAPI* AllocatePool)(EFI_MEMORY_TYPE PoolType, UINTN Size, void** Buffer);
  EfiStatus(EFIAPI* FreePool)(void* Buffer);

  EfiStatus(EFIAPI* CreateEvent)(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction, void* NotifyContext,
                                 EFI_EVENT* Event);
  // TriggerTime is in units of 100 ns, so 1 ms is 10000.
  EfiStatus(EFIAPI* SetTimer)(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime);
  EfiStatus(EFIAPI* WaitForEvent)(UINTN NumberOfEvents, EFI_EVENT* Event, UINTN* Index);
  EfiStatus(EFIAPI* SignalEvent)(EFI_EVENT Event);
  EfiStatus(EFIAPI* CloseEvent)(EFI_EVENT Event);
  EfiStatus(EFIAPI* CheckEvent)(EFI_EVENT Event);

  // A null *Handle asks for a new handle, which is stored back; NotifyByInstall relies on this to
  // get the handle it then uninstalls from.
  EfiStatus(EFIAPI* InstallProtocolInterface)(EFI_HANDLE* Handle, const EFI_GUID* Protocol,
                                              EFI_INTERFACE_TYPE InterfaceType, void* Interface);
  EfiStatus(EFIAPI* ReinstallProtocolInterface)(EFI_HANDLE Handle, const EFI_GUID* Protocol, void* OldInterface,
                                                void* NewInterface);
  // Interface must be the pointer that was installed, since the Handle, GUID and pointer together
  // identify the entry.
  EfiStatus(EFIAPI* UninstallProtocolInterface)(EFI_HANDLE Handle, const EFI_GUID* Protocol, void* Interface);
  EfiStatus(EFIAPI* HandleProtocol)(EFI_HANDLE Handle, const EFI_GUID* Protocol, void** Interface);
  // Holds its place in the layout: without it RegisterProtocolNotify would sit at 160 instead of
  // 168.
  void* Reserved;
  EfiStatus(EFIAPI* RegisterProtocolNotify)(const EFI_GUID* Protocol, EFI_EVENT Event, void** Registration);
  // *BufferSize is in bytes and the caller supplies the buffer, unlike LocateHandleBuffer, which
  // counts handles and allocates the array itself.
  EfiStatus(EFIAPI* LocateHandle)(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID* Protocol, void* SearchKey,
                                  UINTN* BufferSize, EFI_HANDLE* Buffer);
  // *DevicePath is advanced past the part that matched, so pass a copy of the pointer if the start
  // is still needed.
  EfiStatus(EFIAPI* LocateDevicePath)(const EFI_GUID* Protocol, EFI_DEVICE_PATH_PROTOCOL** DevicePath,
                                      EFI_HANDLE* Device);
  EfiStatus(EFIAPI* InstallConfigurationTable)(const EFI_GUID* Guid, void* Table);

  EfiStatus(EFIAPI* LoadImage)(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle, EFI_DEVICE_PATH_PROTOCOL* DevicePath,
                               void* SourceBuffer, UINTN SourceSize, EFI_HANDLE* ImageHandle);
  EfiStatus(EFIAPI* StartImage)(EFI_HANDLE ImageHandle, UINTN* ExitDataSize, CHAR16** ExitData);
  EfiStatus(EFIAPI* Exit)(EFI_HANDLE ImageHandle, EfiStatus ExitStatus, UINTN ExitDataSize, CHAR16* ExitData);
  EfiStatus(EFIAPI* UnloadImage)(EFI_HANDLE ImageHandle);
  // MapKey must come from the latest GetMemoryMap call; an allocation in between can make it
  // stale, and the call then fails.
  EfiStatus(EFIAPI* ExitBootServices)(EFI_HANDLE ImageHandle, UINTN MapKey);

  EfiStatus(EFIAPI* GetNextMonotonicCount)(UINT64* Count);
  EfiStatus(EFIAPI* Stall)(UINTN Microseconds);
  EfiStatus(EFIAPI* SetWatchdogTimer)(UINTN Timeout, UINT64 WatchdogCode, UINTN DataSize, CHAR16* WatchdogData);

  EfiStatus(EFIAPI* ConnectController)(EFI_HANDLE ControllerHandle, EFI_HANDLE* DriverImageHandle,
                                       EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath, BOOLEAN Recursive);
  EfiStatus(EFIAPI* DisconnectController)(EFI_HANDLE ControllerHandle, EFI_HANDLE DriverImageHandle,
                                          EFI_HANDLE ChildHandle);

  EfiStatus(EFIAPI* OpenProtocol)(EFI_HANDLE Handle, const EFI_GUID* Protocol, void** Interface, EFI_HANDLE AgentHandle,
                                  EFI_HANDLE ControllerHandle, UINT32 Attributes);
  EfiStatus(EFIAPI* CloseProtocol)(EFI_HANDLE Handle, const EFI_GUID* Protocol, EFI_HANDLE AgentHandle,
                                   EFI_HANDLE ControllerHandle);
  EfiStatus(EFIAPI* OpenProtocolInformation)(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                                             EFI_OPEN_PROTOCOL_INFORMATION_ENTRY** EntryBuffer, UINTN* EntryCount);

  EfiStatus(EFIAPI* ProtocolsPerHandle)(EFI_HANDLE Handle, EFI_GUID*** ProtocolBuffer, UINTN* ProtocolBufferCount);
  // The array comes from pool and belongs to the caller, who releases it with FreePool as
  // FindRomTable does after its loop.
  EfiStatus(EFIAPI* LocateHandleBuffer)(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID* Protocol, void* SearchKey,
                                        UINTN* NoHandles, EFI_HANDLE** Buffer);
  EfiStatus(EFIAPI* LocateProtocol)(const EFI_GUID* Protocol, void* Registration, void** Interface);
  // Variadic: (Handle, GUID*, Interface, GUID*, Interface, ..., NULL) in the Microsoft convention.
  EfiStatus(EFIAPI* InstallMultipleProtocolInterfaces)(EFI_HANDLE* Handle, ...);
  // Takes the handle by value, whereas the install takes its address. The list must likewise end
  // with a null pointer, as the callee has no other way to find its end.
  EfiStatus(EFIAPI* UninstallMultipleProtocolInterfaces)(EFI_HANDLE Handle, ...);

  EfiStatus(EFIAPI* CalculateCrc32)(void* Data, UINTN DataSize, UINT32* Crc32);

  void(EFIAPI* CopyMem)(void* Destination, const void* Source, UINTN Length);
  // Size comes before Value, the reverse of memset's order.
  void(EFIAPI* SetMem)(void* Buffer, UINTN Size, UINT8 Value);

  EfiStatus(EFIAPI* CreateEventEx)(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                   const void* NotifyContext, const EFI_GUID* EventGroup, EFI_EVENT* Event);
};
static_assert(offsetof(EFI_BOOT_SERVICES, RaiseTPL) == 24);
static_assert(offsetof(EFI_BOOT_SERVICES, AllocatePool) == 64);
static_assert(offsetof(EFI_BOOT_SERVICES, FreePool) == 72);
static_assert(offsetof(EFI_BOOT_SERVICES, CreateEvent) == 80);
static_assert(offsetof(EFI_BOOT_SERVICES, CloseEvent) == 112);
static_assert(offsetof(EFI_BOOT_SERVICES, InstallProtocolInterface) == 128);
static_assert(offsetof(EFI_BOOT_SERVICES, UninstallProtocolInterface) == 144);
static_assert(offsetof(EFI_BOOT_SERVICES, HandleProtocol) == 152);
static_assert(offsetof(EFI_BOOT_SERVICES, RegisterProtocolNotify) == 168);
static_assert(offsetof(EFI_BOOT_SERVICES, InstallConfigurationTable) == 192);
static_assert(offsetof(EFI_BOOT_SERVICES, LoadImage) == 200);
static_assert(offsetof(EFI_BOOT_SERVICES, ExitBootServices) == 232);
static_assert(offsetof(EFI_BOOT_SERVICES, Stall) == 248);
static_assert(offsetof(EFI_BOOT_SERVICES, ConnectController) == 264);
static_assert(offsetof(EFI_BOOT_SERVICES, OpenProtocol) == 280);
static_assert(offsetof(EFI_BOOT_SERVICES, CloseProtocol) == 288);
static_assert(offsetof(EFI_BOOT_SERVICES, LocateHandleBuffer) == 312);
static_assert(offsetof(EFI_BOOT_SERVICES, LocateProtocol) == 320);
static_assert(offsetof(EFI_BOOT_SERVICES, InstallMultipleProtocolInterfaces) == 328);
static_assert(offsetof(EFI_BOOT_SERVICES, CalculateCrc32) == 344);
static_assert(offsetof(EFI_BOOT_SERVICES, CopyMem) == 352);
static_assert(offsetof(EFI_BOOT_SERVICES, SetMem) == 360);
static_assert(offsetof(EFI_BOOT_SERVICES, CreateEventEx) == 368);
// 24 + 44 slots * 8 = 376. This also catches a slot appended after CreateEventEx, which the offset
// checks would miss.
static_assert(sizeof(EFI_BOOT_SERVICES) == 376);

// The characters read in order in memory because the value is little-endian: the low byte 0x42 is
// 'B'.
constexpr UINT64 EFI_BOOT_SERVICES_SIGNATURE = 0x56524553544f4f42ull;  // "BOOTSERV"

struct EFI_RUNTIME_SERVICES {
  EFI_TABLE_HEADER Hdr;

  EfiStatus(EFIAPI* GetTime)(EFI_TIME* Time, EFI_TIME_CAPABILITIES* Capabilities);
  EfiStatus(EFIAPI* SetTime)(EFI_TIME* Time);
  EfiStatus(EFIAPI* GetWakeupTime)(BOOLEAN* Enabled, BOOLEAN* Pending, EFI_TIME* Time);
  EfiStatus(EFIAPI* SetWakeupTime)(BOOLEAN Enable, EFI_TIME* Time);

  EfiStatus(EFIAPI* SetVirtualAddressMap)(UINTN MemoryMapSize, UINTN DescriptorSize, UINT32 DescriptorVersion,
                                          EFI_MEMORY_DESCRIPTOR* VirtualMap);
  EfiStatus(EFIAPI* ConvertPointer)(UINTN DebugDisposition, void** Address);

  // *DataSize is the capacity on input and the variable's length on output. RestorePasswords uses
  // that length to decide which fields lie wholly inside the variable.
  EfiStatus(EFIAPI* GetVariable)(const CHAR16* VariableName, const EFI_GUID* VendorGuid, UINT32* Attributes,
                                 UINTN* DataSize, void* Data);
  EfiStatus(EFIAPI* GetNextVariableName)(UINTN* VariableNameSize, CHAR16* VariableName, EFI_GUID* VendorGuid);
  // Replaces the whole value, so a caller changing one field must write back the rest too.
  EfiStatus(EFIAPI* SetVariable)(const CHAR16* VariableName, const EFI_GUID* VendorGuid, UINT32 Attributes,
                                 UINTN DataSize, const void* Data);

  EfiStatus(EFIAPI* GetNextHighMonotonicCount)(UINT32* HighCount);
  // Has no status to check, because a successful reset does not return.
  void(EFIAPI* ResetSystem)(EFI_RESET_TYPE ResetType, EfiStatus ResetStatus, UINTN DataSize, void* ResetData);

  EfiStatus(EFIAPI* UpdateCapsule)(EFI_CAPSULE_HEADER** CapsuleHeaderArray, UINTN CapsuleCount,
                                   EFI_PHYSICAL_ADDRESS ScatterGatherList);
  EfiStatus(EFIAPI* QueryCapsuleCapabilities)(EFI_CAPSULE_HEADER** CapsuleHeaderArray, UINTN CapsuleCount,
                                              UINT64* MaximumCapsuleSize, EFI_RESET_TYPE* ResetType);
  EfiStatus(EFIAPI* QueryVariableInfo)(UINT32 Attributes, UINT64* MaximumVariableStorageSize,
                                       UINT64* RemainingVariableStorageSize, UINT64* MaximumVariableSize);
};
static_assert(offsetof(EFI_RUNTIME_SERVICES, GetTime) == 24);
static_assert(offsetof(EFI_RUNTIME_SERVICES, GetVariable) == 72);
static_assert(offsetof(EFI_RUNTIME_SERVICES, SetVariable) == 88);
static_assert(offsetof(EFI_RUNTIME_SERVICES, ResetSystem) == 104);
// 24 + 14 slots * 8 = 136.
static_assert(sizeof(EFI_RUNTIME_SERVICES) == 136);

constexpr UINT64 EFI_RUNTIME_SERVICES_SIGNATURE = 0x56524553544e5552ull;  // "RUNTSERV"

struct EFI_CONFIGURATION_TABLE {
  EFI_GUID VendorGuid;
  void* VendorTable;
};
static_assert(sizeof(EFI_CONFIGURATION_TABLE) == 24);

struct EFI_SYSTEM_TABLE {
  EFI_TABLE_HEADER Hdr;
  CHAR16* FirmwareVendor;
  // Four bytes of padding follow: this field ends at 36, and the next pointer needs 8-byte
  // alignment, hence offset 40.
  UINT32 FirmwareRevision;
  EFI_HANDLE ConsoleInHandle;
  void* ConIn;
  EFI_HANDLE ConsoleOutHandle;
  void* ConOut;
  EFI_HANDLE StandardErrorHandle;
  void* StdErr;
  EFI_RUNTIME_SERVICES* RuntimeServices;
  EFI_BOOT_SERVICES* BootServices;
  // Number of elements, not bytes, in the ConfigurationTable array.
  UINTN NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE* ConfigurationTable;
};
static_assert(offsetof(EFI_SYSTEM_TABLE, FirmwareVendor) == 24);
static_assert(offsetof(EFI_SYSTEM_TABLE, ConsoleInHandle) == 40);
static_assert(offsetof(EFI_SYSTEM_TABLE, RuntimeServices) == 88);
static_assert(offsetof(EFI_SYSTEM_TABLE, BootServices) == 96);
static_assert(offsetof(EFI_SYSTEM_TABLE, NumberOfTableEntries) == 104);
static_assert(offsetof(EFI_SYSTEM_TABLE, ConfigurationTable) == 112);
static_assert(sizeof(EFI_SYSTEM_TABLE) == 120);

constexpr UINT64 EFI_SYSTEM_TABLE_SIGNATURE = 0x5453595320494249ull;  // "IBI SYST"

// Entry point of every image.
using EFI_IMAGE_ENTRY_POINT = EfiStatus(EFIAPI*)(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
