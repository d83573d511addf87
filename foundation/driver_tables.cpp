/*
 * Captures the firmware tables at entry into one shared record, gDriverTables, and builds small
 * services on it: events, pool allocation, variable reads and configuration-table lookups.
 * CaptureDriverTables has to run first, because those services use the captured boot and system
 * tables without a null check. Buffers returned by the device-path copy and join routines come
 * from boot-services pool and belong to the caller. The byte routines at the end use no table.
 */
#include "foundation/driver_tables.h"

#include "platform/guids.h"

// Static storage starts zeroed, and a null SystemTable is what marks the record as not yet
// captured.
DriverTables gDriverTables;

void CaptureDriverTables(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  // The first capture wins: a second entry into the same image changes nothing.
  if (gDriverTables.SystemTable != nullptr) {
    // Returning here also preserves a RuntimeServices pointer that was replaced after the first
    // capture.
    return;
  }
  gDriverTables.SystemTable = SystemTable;
  gDriverTables.BootServices = SystemTable->BootServices;
  gDriverTables.ImageHandle = ImageHandle;
  gDriverTables.RuntimeServices = SystemTable->RuntimeServices;
}

namespace {

void EFIAPI IgnoreNotification(EFI_EVENT, void*) {}

}  // namespace

EfiStatus CreateReadyToBootEvent(EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction, void* NotifyContext,
                                 EFI_EVENT* Event) {
  // UEFI rejects a notify-signal event that has no notification function, so a caller that only
  // needs the event gets a do-nothing one.
  if (NotifyFunction == nullptr) {
    NotifyFunction = IgnoreNotification;
  }
  return gDriverTables.BootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, NotifyTpl, NotifyFunction, NotifyContext,
                                                   &kEventGroupReadyToBootGuid, Event);
}

// No status is returned: if the event cannot be created, nothing is registered and *Registration
// keeps its old value. Interfaces installed before the registration do not signal the event, so a
// caller that cares about them has to look them up itself.
void CreateProtocolNotifyEvent(const EFI_GUID* ProtocolGuid, EFI_EVENT_NOTIFY NotifyFunction, void* NotifyContext,
                               EFI_EVENT* Event, void** Registration) {
  EFI_BOOT_SERVICES* bs = gDriverTables.BootServices;
  if (EfiError(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, NotifyFunction, NotifyContext, Event))) {
    return;
  }
  bs->RegisterProtocolNotify(ProtocolGuid, *Event, Registration);
}

void* AllocateBootPool(UINTN Size) {
  void* buffer = nullptr;
  gDriverTables.BootServices->AllocatePool(EfiBootServicesData, Size, &buffer);
  return buffer;
}

// Reads a variable into *Buffer, replacing the buffer when it is too small. With *Buffer null and
// a 9-byte variable, the first call reports 9 through *DataSize, 9 bytes are allocated and the
// second call fills them. A non-null *Buffer must come from boot pool, since it may be freed here,
// and *DataSize must then hold its capacity.
EfiStatus ReadVariableResizing(const CHAR16* Name, const EFI_GUID* VendorGuid, UINT32* Attributes, UINTN* DataSize,
                               void** Buffer) {
  EFI_RUNTIME_SERVICES* rt = gDriverTables.RuntimeServices;
  if (*Buffer == nullptr) {
    *DataSize = 0;
  }
  EfiStatus status = rt->GetVariable(Name, VendorGuid, Attributes, DataSize, *Buffer);
  // Success and every other error end here, with the caller's buffer still in place.
  if (status != EFI_BUFFER_TOO_SMALL) {
    return status;
  }
  if (*Buffer != nullptr) {
    gDriverTables.BootServices->FreePool(*Buffer);
  }
  *Buffer = AllocateBootPool(*DataSize);
  if (*Buffer == nullptr) {
    // The old buffer is already freed, and *Buffer is null, so the caller has nothing left to
    // release.
    return EFI_OUT_OF_RESOURCES;
  }
  return rt->GetVariable(Name, VendorGuid, Attributes, DataSize, *Buffer);
}

namespace {

// The first entry with a matching GUID wins; null means no match.
void* FindInConfigurationTable(const EFI_CONFIGURATION_TABLE* Table, UINTN Count, const EFI_GUID* Guid) {
  for (UINTN i = 0; i < Count; ++i) {
    if (GuidsEqual(&Table[i].VendorGuid, Guid)) {
      return Table[i].VendorTable;
    }
  }
  return nullptr;
}

}  // namespace

void* FindSystemConfigurationTable(const EFI_GUID* Guid) {
  const EFI_SYSTEM_TABLE* st = gDriverTables.SystemTable;
  return FindInConfigurationTable(st->ConfigurationTable, st->NumberOfTableEntries, Guid);
}

void* FindSmmConfigurationTable(const EFI_GUID* Guid) {
  const EFI_SMM_SYSTEM_TABLE* smst = gDriverTables.Smst;
  if (smst == nullptr) {
    return nullptr;
  }
  return FindInConfigurationTable(smst->SmmConfigurationTable, smst->NumberOfTableEntries, Guid);
}

UINT32 GetBootMode() {
  const UINT8* hobList = static_cast<const UINT8*>(FindSystemConfigurationTable(&kHobListGuid));
  if (hobList == nullptr) {
    return 0;
  }
  // The hand-off information block begins every list; its boot mode is bytes 12-15.
  UINT32 bootMode;
  // The 8-byte generic header and a 4-byte version precede the boot mode. A byte copy makes no
  // assumption about the list's alignment.
  CopyBytes(&bootMode, hobList + 12, sizeof(bootMode));
  return bootMode;
}

namespace {

// Length is stored low byte first and read bytewise, as nodes need not be aligned: bytes 04 00
// give 4.
UINT16 NodeLength(const UINT8* node) {
  return static_cast<UINT16>(node[2] | (node[3] << 8));
}

// The subtype has to match too, so a node that ends just one instance does not stop the walk and a
// multi-instance path is measured whole.
bool IsEndNode(const UINT8* node) {
  return (node[0] == kDevicePathTypeEnd || node[0] == 0xFF) && node[1] == kDevicePathSubTypeEndEntire;
}

}  // namespace

// Size in bytes including the end node: nodes of 12 and 6 bytes followed by an end node give 12 +
// 6 + 4 = 22.
UINTN DevicePathLength(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  if (Path == nullptr) {
    return 0;
  }
  const UINT8* node = reinterpret_cast<const UINT8*>(Path);
  UINTN total = 0;
  for (;;) {
    if (IsEndNode(node)) {
      return total + sizeof(EFI_DEVICE_PATH_PROTOCOL);  // whatever its Length field says
    }
    UINT16 length = NodeLength(node);
    // Malformed: no end node counted. A Length below the 4-byte header is malformed too:
    // stepping by it would read the next "node" out of this node's own header.
    if (node[0] == 0 || length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      return total;
    }
    total += length;
    node += length;
  }
}

EFI_DEVICE_PATH_PROTOCOL* CopyDevicePath(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  if (Path == nullptr) {
    return nullptr;
  }
  UINTN length = DevicePathLength(Path);
  void* copy = AllocateBootPool(length);
  if (copy != nullptr) {
    CopyBytes(copy, Path, length);
  }
  return static_cast<EFI_DEVICE_PATH_PROTOCOL*>(copy);
}

// Drops First's end node and appends Second with its own, so the result has one terminator:
// lengths 22 and 10 give 18 + 10 = 28 bytes. The inputs are not modified or freed.
EFI_DEVICE_PATH_PROTOCOL* JoinDevicePaths(const EFI_DEVICE_PATH_PROTOCOL* First,
                                          const EFI_DEVICE_PATH_PROTOCOL* Second) {
  if (First == nullptr && Second == nullptr) {
    // Even the empty result is a fresh pool copy, so the caller can free it like any other.
    static const UINT8 kEndOnly[4] = {kDevicePathTypeEnd, kDevicePathSubTypeEndEntire, 4, 0};
    return CopyDevicePath(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(kEndOnly));
  }
  if (First == nullptr) {
    return CopyDevicePath(Second);
  }
  if (Second == nullptr) {
    return CopyDevicePath(First);
  }
  UINTN a = DevicePathLength(First);
  UINTN b = DevicePathLength(Second);
  // A malformed First (no end node) still gives up at most its last four bytes, never more
  // than it has: the join never reads before its start.
  UINTN firstBody = a >= sizeof(EFI_DEVICE_PATH_PROTOCOL) ? a - sizeof(EFI_DEVICE_PATH_PROTOCOL) : 0;
  UINT8* joined = static_cast<UINT8*>(AllocateBootPool(firstBody + b));
  if (joined == nullptr) {
    return nullptr;
  }
  CopyBytes(joined, First, firstBody);
  CopyBytes(joined + firstBody, Second, b);
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(joined);
}

void CopyBytes(void* Destination, const void* Source, UINTN Length) {
  UINT8* d = static_cast<UINT8*>(Destination);
  const UINT8* s = static_cast<const UINT8*>(Source);
  // The direction keeps overlapping ranges intact: copying upwards when the destination is lower,
  // downwards otherwise, reads each source byte before it is overwritten.
  if (d < s) {
    for (UINTN i = 0; i < Length; ++i) d[i] = s[i];
  } else {
    for (UINTN i = Length; i > 0; --i) d[i - 1] = s[i - 1];
  }
}

void FillBytes(void* Buffer, UINT8 Value, UINTN Length) {
  UINT8* b = static_cast<UINT8*>(Buffer);
  for (UINTN i = 0; i < Length; ++i) b[i] = Value;
}

// Orders by the first differing byte, compared unsigned; a zero Length compares equal.
int CompareBytes(const void* Left, const void* Right, UINTN Length) {
  const UINT8* l = static_cast<const UINT8*>(Left);
  const UINT8* r = static_cast<const UINT8*>(Right);
  for (UINTN i = 0; i < Length; ++i) {
    if (l[i] != r[i]) return l[i] < r[i] ? -1 : 1;
  }
  return 0;
}

UINTN ByteStringLength(const char* String) {
  UINTN n = 0;
  while (String[n] != '\0') ++n;
  return n;
}

bool GuidsEqual(const EFI_GUID* Left, const EFI_GUID* Right) {
  return CompareBytes(Left, Right, sizeof(EFI_GUID)) == 0;
}
