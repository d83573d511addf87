#include "foundation/driver_tables.h"
#include "platform/firmware_volume.h"
#include "platform/guids.h"
#include "rom_table/rom_table.h"

namespace {

// Set once at entry, before the protocol exists. gRecordsEnd is the end of the raw section that
// holds the records, so that no lookup reads past it.
const UINT8* gRecords;
UINTN gRecordsEnd;
UINT32 gTableValue;

UINT16 Read16(const UINT8* p) {
  return static_cast<UINT16>(p[0] | (p[1] << 8));
}

// The range of files in the volume at `base`, or an empty range when the header's lengths make
// no sense (a header shorter than its fixed part, longer than the volume, or a volume that would
// wrap the address space): such a volume is not walked at all.
MemoryRange VolumeFiles(UINTN base) {
  const UINT8* header = reinterpret_cast<const UINT8*>(base);
  UINT64 fvLength;
  CopyBytes(&fvLength, header + offsetof(EFI_FIRMWARE_VOLUME_HEADER, FvLength), sizeof(fvLength));
  UINT16 headerLength = Read16(header + offsetof(EFI_FIRMWARE_VOLUME_HEADER, HeaderLength));
  if (headerLength < sizeof(EFI_FIRMWARE_VOLUME_HEADER) || fvLength < headerLength ||
      fvLength > ~static_cast<UINTN>(0) - base) {
    return {0, 0};
  }
  return {base + headerLength, base + static_cast<UINTN>(fvLength)};
}

// Looks for the table in one volume; fills the globals when found. A raw section too short for
// TableValue does not hold the table.
bool TakeTableFromVolume(EFI_FIRMWARE_VOLUME_BLOCK_PROTOCOL* fvb, EfiStatus* status) {
  EFI_PHYSICAL_ADDRESS address = 0;
  *status = fvb->GetPhysicalAddress(fvb, &address);
  if (*status != EFI_SUCCESS) {
    return false;
  }
  MemoryRange files = VolumeFiles(static_cast<UINTN>(address));
  MemoryRange data = FindFvFile(&kRomTableFileGuid, files.Start, files.End);
  if (data.Start == 0 || data.End - data.Start < kRomTableRecordsOffset) {
    *status = EFI_NOT_FOUND;
    return false;
  }
  const UINT8* section = reinterpret_cast<const UINT8*>(data.Start);
  CopyBytes(&gTableValue, section + kRomTableValueOffset, sizeof(gTableValue));
  gRecords = section + kRomTableRecordsOffset;
  gRecordsEnd = data.End;
  *status = EFI_SUCCESS;
  return true;
}

EfiStatus EFIAPI GetTable(RomTableProtocol*, void** Table, UINT32* Value) {
  *Table = const_cast<UINT8*>(gRecords);
  *Value = gTableValue;
  return EFI_SUCCESS;
}

// Records follow one another up to the one whose SubKey is 0xFF. A record whose header or data
// would run past the raw section, or a section that ends without the end marker, ends the walk:
// the lookup answers "not found" rather than read on into whatever follows in flash.
EfiStatus EFIAPI FindRecord(RomTableProtocol*, UINT8 Key, UINT8 SubKey, void** Data) {
  *Data = nullptr;
  UINTN record = reinterpret_cast<UINTN>(gRecords);
  while (gRecordsEnd - record >= kRomTableRecordSubKey + 1) {
    const UINT8* r = reinterpret_cast<const UINT8*>(record);
    if (r[kRomTableRecordSubKey] == kRomTableEndSubKey) {
      break;
    }
    if (gRecordsEnd - record < kRomTableRecordHeaderSize) {
      break;
    }
    UINTN dataLength = Read16(r + kRomTableRecordDataLength);
    if (dataLength > gRecordsEnd - record - kRomTableRecordHeaderSize) {
      break;
    }
    if (r[kRomTableRecordKey] == Key && r[kRomTableRecordSubKey] == SubKey) {
      *Data = const_cast<UINT8*>(r + kRomTableRecordHeaderSize);
      return EFI_SUCCESS;
    }
    record += kRomTableRecordHeaderSize + dataLength;
  }
  return EFI_NOT_FOUND;
}

RomTableProtocol gRomTableProtocol = {GetTable, FindRecord};

}  // namespace

EfiStatus FindRomTable() {
  EFI_BOOT_SERVICES* bs = gDriverTables.BootServices;
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  EfiStatus status = bs->LocateHandleBuffer(ByProtocol, &kFirmwareVolumeBlockProtocolGuid, nullptr, &count, &handles);
  if (EfiError(status)) {
    return status;
  }
  // The status returned is the last volume's when no volume holds the table (and not found
  // when the firmware hands back an empty array).
  status = EFI_NOT_FOUND;
  bool found = false;
  for (UINTN i = 0; i < count && !found; ++i) {
    EFI_FIRMWARE_VOLUME_BLOCK_PROTOCOL* fvb = nullptr;
    status = bs->HandleProtocol(handles[i], &kFirmwareVolumeBlockProtocolGuid, reinterpret_cast<void**>(&fvb));
    if (EfiError(status) || fvb == nullptr) {
      continue;
    }
    found = TakeTableFromVolume(fvb, &status);
  }
  bs->FreePool(handles);
  // Without the table the entry must fail and publish nothing, even when what the last volume
  // answered was not an error (a warning from GetPhysicalAddress, or a handle whose block
  // protocol interface is null): such a volume counts as not holding the table.
  if (!found && !EfiError(status)) {
    status = EFI_NOT_FOUND;
  }
  return status;
}

extern "C" EfiStatus EFIAPI RomTableDxeEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  CaptureDriverTables(ImageHandle, SystemTable);
  EfiStatus status = FindRomTable();
  if (EfiError(status)) {
    return status;  // nothing published; the firmware unloads the driver
  }
  EFI_HANDLE handle = gDriverTables.ImageHandle;
  return gDriverTables.BootServices->InstallMultipleProtocolInterfaces(&handle, &kRomTableProtocolGuid,
                                                                       &gRomTableProtocol, nullptr);
}
