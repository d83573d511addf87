#include "acpi_bridge/sleep_flag_smm.h"

#include "acpi_bridge/hibernate_flag.h"
#include "acpi_bridge/shared_area.h"
#include "foundation/driver_tables.h"
#include "foundation/hw_access.h"
#include "foundation/smm_loader.h"
#include "foundation/smram_ranges.h"
#include "platform/guids.h"

namespace {

// Null until the SMM initialisation finds it.
CmosAccessProtocol* gSmmCmosAccess;

// The area lies where the AML can name it (below 4 GiB) and wholly outside SMRAM.
bool IsAreaReadable(UINT64 Address) {
  constexpr UINT64 kFourGiB = UINT64{1} << 32;
  return Address <= kFourGiB - sizeof(AslSharedArea) && IsBufferOutsideSmram(Address, sizeof(AslSharedArea));
}

}  // namespace

void EFIAPI S4FlagHandler(EFI_HANDLE, EFI_SMM_SX_DISPATCH_CONTEXT*) {
  // AcpiAslPtr has the runtime attribute: the operating system can rewrite it and point it
  // anywhere, SMRAM included. It is read only through the SMM runtime services, and the area it
  // names only when that passes the test above; otherwise nothing is written.
  EFI_RUNTIME_SERVICES* rt = SmiRuntimeServices();
  if (rt == nullptr) return;
  UINT64 address = 0;
  UINTN size = sizeof(address);
  if (EfiError(rt->GetVariable(kAcpiAslPtrVariableName, &kAcpiAslPtrVariableGuid, nullptr, &size, &address)) ||
      size != sizeof(address) || !IsAreaReadable(address)) {
    return;
  }
  const UINT32 area = static_cast<UINT32>(address);
  UINT16 osYear = 0;
  UINT8 sleepState = 0;
  MemRead(area + offsetof(AslSharedArea, OsYear), kWidth16, &osYear);
  MemRead(area + offsetof(AslSharedArea, SleepState), kWidth8, &sleepState);
  if (sleepState == kS4SleepState && osYear >= kHibernateMinimumOsYear && gSmmCmosAccess != nullptr) {
    gSmmCmosAccess->WriteToken(gSmmCmosAccess, kHibernateFlagToken, kHibernateFlagSet);
  }
}

EfiStatus SleepFlagSmmInit(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  EFI_BOOT_SERVICES* bs = gDriverTables.BootServices;
  // Without the SMRAM map the handler can show no address to lie outside SMRAM and writes
  // nothing; the registrations below go on as usual.
  CaptureSmramRanges();

  EFI_SMM_SX_DISPATCH_PROTOCOL* sxDispatch = nullptr;
  EfiStatus status = bs->LocateProtocol(&kSmmSxDispatchProtocolGuid, nullptr, reinterpret_cast<void**>(&sxDispatch));
  if (EfiError(status)) {
    return status;
  }
  EFI_SMM_SX_DISPATCH_CONTEXT context = {SxS4, SxEntry};
  EFI_HANDLE dispatchHandle = nullptr;  // not kept: the handler is never unregistered
  sxDispatch->Register(sxDispatch, S4FlagHandler, &context, &dispatchHandle);

  CmosAccessProtocol* cmos = nullptr;
  status = bs->LocateProtocol(&kSmmCmosAccessProtocolGuid, nullptr, reinterpret_cast<void**>(&cmos));
  if (EfiError(status)) {
    return status;
  }
  gSmmCmosAccess = cmos;
  return EFI_SUCCESS;
}

extern "C" EfiStatus EFIAPI SleepFlagSmmEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  CaptureDriverTables(ImageHandle, SystemTable);
  return LoadSmmDriver(ImageHandle, SystemTable, SleepFlagSmmInit);
}
