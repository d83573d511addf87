#include "firewire/guid_smm.h"

#include "firewire/guid_record.h"
#include "foundation/driver_tables.h"
#include "foundation/hw_access.h"
#include "foundation/smm_loader.h"
#include "platform/guids.h"

namespace {

constexpr UINT16 kPostCodePort = 0x80;

UINT32 LoadImage32(const UINT8* SaveState, UINTN Offset) {
  UINT32 value;
  CopyBytes(&value, SaveState + Offset, sizeof(value));
  return value;
}

void StoreImage32(UINT8* SaveState, UINTN Offset, UINT32 Value) {
  CopyBytes(SaveState + Offset, &Value, sizeof(Value));
}

// Record byte 4n + j travels in bits 8j..8j+7 of a register (little-endian).
UINT32 RegisterFromBytes(const UINT8* Bytes) {
  return static_cast<UINT32>(Bytes[0]) | static_cast<UINT32>(Bytes[1]) << 8 | static_cast<UINT32>(Bytes[2]) << 16 |
         static_cast<UINT32>(Bytes[3]) << 24;
}

void BytesFromRegister(UINT32 Value, UINT8* Bytes) {
  for (UINTN j = 0; j < 4; ++j) {
    Bytes[j] = static_cast<UINT8>(Value >> (8 * j));
  }
}

// The save-state record of the CPU whose registers carry the request, or null when no valid
// CPU index can be found.
//
// The default is CurrentlyExecutingCpu - 1; the first SmiCpuIndexTable entry overrides it with
// the 0-based index in its first 64-bit word. An index from that table that is not below
// NumberOfCpus would make the handler read and write memory past the save-state array, so it is
// ignored and the default index is used instead. When the default is out of range too
// (CurrentlyExecutingCpu of 0, or above NumberOfCpus), there is no record to work on and the
// handler does nothing at all.
UINT8* SelectSaveState() {
  const EFI_SMM_SYSTEM_TABLE* smst = gDriverTables.Smst;
  UINTN index = smst->CurrentlyExecutingCpu - 1;  // 0 wraps to the largest value: out of range
  const void* cpuIndexTable = FindSmmConfigurationTable(&kSmiCpuIndexTableGuid);
  if (cpuIndexTable != nullptr) {
    UINT64 requested;
    CopyBytes(&requested, cpuIndexTable, sizeof(requested));
    if (requested < smst->NumberOfCpus) {
      index = static_cast<UINTN>(requested);
    }
  }
  if (index >= smst->NumberOfCpus || smst->CpuSaveState == nullptr) {
    return nullptr;
  }
  return smst->CpuSaveState + index * kSmmCpuSaveStateSize;
}

void HandleGuidRead(UINT8* SaveState) {
  IoOut16(kPostCodePort, static_cast<UINT16>(kGuidReadFunction));
  // A read that fails (no MYGUID, a variable longer than nine bytes, or no SMM runtime services
  // to reach it safely) hands back an all-zero record: ECX = EDX = 0 and BL = 0, which fails
  // the record's validity test, so the caller can tell it from a stored GUID. A shorter
  // variable fills only its own bytes; the rest stay zero.
  GuidRecord record;
  FillBytes(&record, 0, sizeof(record));
  EFI_RUNTIME_SERVICES* rt = SmiRuntimeServices();
  if (rt != nullptr) {
    UINTN size = sizeof(record);
    if (EfiError(rt->GetVariable(kMyGuidVariableName, &kMyGuidVariableGuid, nullptr, &size, &record))) {
      FillBytes(&record, 0, sizeof(record));
    }
  }
  StoreImage32(SaveState, kSaveStateEcxOffset, RegisterFromBytes(&record.Guid[0]));
  StoreImage32(SaveState, kSaveStateEdxOffset, RegisterFromBytes(&record.Guid[4]));
  UINT32 ebx = LoadImage32(SaveState, kSaveStateEbxOffset);
  StoreImage32(SaveState, kSaveStateEbxOffset, (ebx & 0xFFFFFF00u) | record.Checksum);
}

void HandleGuidWrite(const UINT8* SaveState) {
  IoOut16(kPostCodePort, static_cast<UINT16>(kGuidWriteFunction));
  // The second half comes from EBX; the checksum is always computed here, never taken from the
  // caller. The record is stored without the validity test: the next boot rejects a bad one.
  GuidRecord record;
  BytesFromRegister(LoadImage32(SaveState, kSaveStateEcxOffset), &record.Guid[0]);
  BytesFromRegister(LoadImage32(SaveState, kSaveStateEbxOffset), &record.Guid[4]);
  record.Checksum = GuidRecordChecksum(record.Guid);
  // Without SMM runtime services nothing is stored (see SmiRuntimeServices).
  EFI_RUNTIME_SERVICES* rt = SmiRuntimeServices();
  if (rt != nullptr) {
    rt->SetVariable(kMyGuidVariableName, &kMyGuidVariableGuid, kMyGuidVariableAttributes, sizeof(record), &record);
  }
}

}  // namespace

void EFIAPI GuidSmiHandler(EFI_HANDLE, EFI_SMM_SW_DISPATCH_CONTEXT*) {
  UINT8* saveState = SelectSaveState();
  if (saveState == nullptr) {
    return;
  }
  switch (LoadImage32(saveState, kSaveStateEsiOffset)) {
    case kGuidReadFunction: HandleGuidRead(saveState); break;
    case kGuidWriteFunction: HandleGuidWrite(saveState); break;
    default: PostCode(kGuidUnknownFunctionPostCode); break;
  }
}

EfiStatus FirewireGuidSmmInit(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  EFI_SMM_SW_DISPATCH_PROTOCOL* swDispatch = nullptr;
  EfiStatus status = gDriverTables.BootServices->LocateProtocol(&kSmmSwDispatchProtocolGuid, nullptr,
                                                                reinterpret_cast<void**>(&swDispatch));
  if (EfiError(status)) {
    return status;
  }
  EFI_SMM_SW_DISPATCH_CONTEXT context = {kGuidSwSmiValue};
  EFI_HANDLE dispatchHandle = nullptr;  // not kept: the handler is never unregistered
  return swDispatch->Register(swDispatch, GuidSmiHandler, &context, &dispatchHandle);
}

extern "C" EfiStatus EFIAPI FirewireGuidSmmEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  CaptureDriverTables(ImageHandle, SystemTable);
  return LoadSmmDriver(ImageHandle, SystemTable, FirewireGuidSmmInit);
}
