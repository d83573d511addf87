#include "firewire/guid_record.h"

#include "foundation/cmos_access.h"
#include "foundation/driver_tables.h"
#include "platform/guids.h"

GuidRecord ActiveGuidRecord = {{FIREWIRE_DEFAULT_GUID_BYTES}, 0x00};

namespace {

constexpr UINTN kGuidRecordSize = sizeof(GuidRecord);

UINT16 MirrorToken(UINTN k) {
  return static_cast<UINT16>(kGuidMirrorFirstToken + kGuidMirrorTokenStride * k);
}

EfiStatus LocateCmosAccess(CmosAccessProtocol** Cmos) {
  return gDriverTables.BootServices->LocateProtocol(&kCmosAccessProtocolGuid, nullptr, reinterpret_cast<void**>(Cmos));
}

UINT8* RecordBytes(GuidRecord* Record) {
  return reinterpret_cast<UINT8*>(Record);
}

}  // namespace

UINT8 GuidRecordChecksum(const UINT8* GuidBytes) {
  UINT8 sum = 1;
  for (UINTN i = 0; i < sizeof(GuidRecord::Guid); ++i) {
    sum = static_cast<UINT8>(sum + GuidBytes[i]);
  }
  return sum;
}

bool IsGuidRecordValid(const GuidRecord* Record) {
  bool anyOrdinaryByte = false;
  for (UINT8 byte : Record->Guid) {
    if (byte != 0x00 && byte != 0xFF) {
      anyOrdinaryByte = true;
    }
  }
  return anyOrdinaryByte && Record->Checksum == GuidRecordChecksum(Record->Guid);
}

EfiStatus ReadGuidRecordFromCmos(GuidRecord* Record) {
  CmosAccessProtocol* cmos = nullptr;
  EfiStatus status = LocateCmosAccess(&cmos);
  if (EfiError(status)) {
    return status;
  }
  UINT8* bytes = RecordBytes(Record);
  for (UINTN k = 0; k < kGuidRecordSize; ++k) {
    // The read's status is not examined, so each byte starts at 0x00: a read that fails leaves
    // a zero, never the byte's earlier content, and a mirror that cannot be read fails the
    // validity test instead of passing stale bytes off as its own.
    bytes[k] = 0x00;
    cmos->ReadToken(cmos, MirrorToken(k), &bytes[k]);
  }
  return EFI_SUCCESS;
}

EfiStatus WriteGuidRecordToCmos(const GuidRecord* Record) {
  CmosAccessProtocol* cmos = nullptr;
  EfiStatus status = LocateCmosAccess(&cmos);
  if (EfiError(status)) {
    return status;
  }
  GuidRecord present;
  FillBytes(&present, 0, kGuidRecordSize);
  ReadGuidRecordFromCmos(&present);
  if (CompareBytes(&present, Record, kGuidRecordSize) == 0) {
    return EFI_SUCCESS;
  }
  const UINT8* bytes = reinterpret_cast<const UINT8*>(Record);
  for (UINTN k = 0; k < kGuidRecordSize; ++k) {
    cmos->WriteToken(cmos, MirrorToken(k), bytes[k]);
  }
  return EFI_SUCCESS;
}

EfiStatus LoadGuidRecord() {
  EFI_RUNTIME_SERVICES* rt = gDriverTables.RuntimeServices;
  // The buffer starts zeroed and the returned size is checked: a MYGUID shorter than nine bytes
  // counts as invalid (as if missing), so bytes the variable did not fill are never trusted.
  GuidRecord buffer;
  FillBytes(&buffer, 0, kGuidRecordSize);
  UINTN size = kGuidRecordSize;
  EfiStatus status = rt->GetVariable(kMyGuidVariableName, &kMyGuidVariableGuid, nullptr, &size, &buffer);
  if (!EfiError(status) && size == kGuidRecordSize && IsGuidRecordValid(&buffer)) {
    // The variable wins; the mirror is rewritten only where it differs.
    WriteGuidRecordToCmos(&buffer);
  } else {
    if (EfiError(ReadGuidRecordFromCmos(&buffer)) || !IsGuidRecordValid(&buffer)) {
      return EFI_SUCCESS;  // neither store is usable: keep the built-in default, write nothing
    }
    rt->SetVariable(kMyGuidVariableName, &kMyGuidVariableGuid, kMyGuidVariableAttributes, kGuidRecordSize, &buffer);
  }
  CopyBytes(&ActiveGuidRecord, &buffer, kGuidRecordSize);
  return EFI_SUCCESS;
}
