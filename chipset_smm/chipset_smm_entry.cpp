#include "chipset_smm/chipset_smm_entry.h"

#include "chipset_smm/chipset_registers.h"
#include "chipset_smm/smi_handlers.h"
#include "foundation/driver_tables.h"
#include "foundation/hw_access.h"
#include "foundation/smm_loader.h"
#include "foundation/smram_ranges.h"
#include "platform/chipset_dispatch.h"
#include "platform/guids.h"

static_assert(sizeof(ChipsetConfig) == kChipsetConfigBlockBytes);

namespace {

// Second field of every software-SMI context, third field of the sleep and SMI-source contexts:
// values the chipset's dispatcher defines; the driver only passes them.
constexpr UINT64 kSwContextFlags = 0x80;
constexpr UINT8 kSxContextFlags = 1;
constexpr UINT32 kSxEntryPhase = 0;
constexpr UINT32 kPowerButtonPressPhase = 0;
constexpr UINT32 kAuxContextValue = 1;
constexpr ChipsetSmiSourceDispatchContext kSmiSourceContext = {0x84, 0x8000, 0x80};
constexpr ChipsetIoTrapDispatchContext kResetPortTrapContext = {0xCF9, 1, 0};

// The chip registers revision 0x11 parts get at boot, and again from the resume script.
constexpr UINT32 kSmiSourceControl = ChipsetMmio(0x2AB);
constexpr UINT32 kResetPortTrapControl = ChipsetMmio(0x3D2);

// Finds a dispatch protocol. A lookup that fails, or that succeeds with no interface, leaves
// *Protocol null: the step then registers nothing (calling through a null interface would take
// SMM down) and its status is the lookup's (EFI_NOT_FOUND for the missing interface).
template <class Protocol>
EfiStatus LocateDispatch(const EFI_GUID& Guid, Protocol** Found) {
  void* interface = nullptr;
  EfiStatus status = gDriverTables.BootServices->LocateProtocol(&Guid, nullptr, &interface);
  if (!EfiError(status) && interface == nullptr) status = EFI_NOT_FOUND;
  *Found = EfiError(status) ? nullptr : static_cast<Protocol*>(interface);
  return status;
}

// Register with a context on the stack; the dispatcher keeps its own copy, so the caller's area
// serves the next registration.
template <class Protocol, class Handler, class Context>
EfiStatus RegisterWith(Protocol* Dispatch, Handler Function, Context DispatchContext) {
  EFI_HANDLE handle = nullptr;  // not kept: no handler is ever unregistered
  return Dispatch->Register(Dispatch, Function, &DispatchContext, &handle);
}

struct SwRegistration {
  UINT8 Value;
  ChipsetSwHandler Handler;
};
constexpr SwRegistration kSwRegistrations[] = {
    {kResumeRestoreSwSmi, ResumeRestoreHandler},
    {kResumeCompleteSwSmi, ResumeCompleteHandler},
    {kAcpiEnableSwSmi, AcpiEnableHandler},
    {kAcpiDisableSwSmi, AcpiDisableHandler},
};

struct SxRegistration {
  UINT32 SleepType;
  ChipsetSxHandler Handler;
};
constexpr SxRegistration kSxRegistrations[] = {
    {3, S3EntryHandler},
    {4, S4EntryHandler},
    {5, S5EntryHandler},
};

// Stops at the first registration that fails and returns its status.
EfiStatus RegisterSoftwareSmis() {
  ChipsetSwDispatchProtocol* dispatch = nullptr;
  EfiStatus status = LocateDispatch(kChipsetSwDispatchProtocolGuid, &dispatch);
  if (dispatch == nullptr) return status;
  for (const SwRegistration& entry : kSwRegistrations) {
    status = RegisterWith(dispatch, entry.Handler, ChipsetSwDispatchContext{entry.Value, kSwContextFlags});
    if (EfiError(status)) return status;
  }
  return EFI_SUCCESS;
}

EfiStatus RegisterPowerButton() {
  ChipsetPowerButtonDispatchProtocol* dispatch = nullptr;
  EfiStatus status = LocateDispatch(kChipsetPowerButtonDispatchProtocolGuid, &dispatch);
  if (dispatch == nullptr) return status;
  return RegisterWith(dispatch, PowerButtonHandler, ChipsetPowerButtonDispatchContext{kPowerButtonPressPhase});
}

EfiStatus RegisterAux() {
  ChipsetAuxDispatchProtocol* dispatch = nullptr;
  EfiStatus status = LocateDispatch(kChipsetAuxDispatchProtocolGuid, &dispatch);
  if (dispatch == nullptr) return status;
  return RegisterWith(dispatch, AuxHandler, ChipsetAuxDispatchContext{kAuxContextValue});
}

// Returns the last registration's status; the earlier ones are not examined.
EfiStatus RegisterSleepEntries() {
  ChipsetSxDispatchProtocol* dispatch = nullptr;
  EfiStatus status = LocateDispatch(kChipsetSxDispatchProtocolGuid, &dispatch);
  if (dispatch == nullptr) return status;
  for (const SxRegistration& entry : kSxRegistrations) {
    status = RegisterWith(dispatch, entry.Handler,
                          ChipsetSxDispatchContext{entry.SleepType, kSxEntryPhase, kSxContextFlags});
  }
  return status;
}

// Revision 0x11 only. The two scripted writes follow whatever Register returned.
EfiStatus RegisterSmiSource() {
  ChipsetSmiSourceDispatchProtocol* dispatch = nullptr;
  EfiStatus status = LocateDispatch(kChipsetSmiSourceDispatchProtocolGuid, &dispatch);
  if (!IsChipsetRevision11()) return status;
  if (dispatch != nullptr) status = RegisterWith(dispatch, SmiSourceHandler, kSmiSourceContext);
  MemModifyScripted(kSmiSourceControl, kWidth8 | kWidthScripted, 0x7F, 0x00);
  MemModifyScripted(kSmiSourceControl, kWidth8 | kWidthScripted, 0xFF, 0x40);
  return status;
}

// Revision 0x11 only: the trap enable is recorded before the trap is registered.
EfiStatus RegisterResetPortTrap() {
  ChipsetIoTrapDispatchProtocol* dispatch = nullptr;
  EfiStatus status = LocateDispatch(kChipsetIoTrapDispatchProtocolGuid, &dispatch);
  if (!IsChipsetRevision11()) return status;
  MemModifyScripted(kResetPortTrapControl, kWidth8 | kWidthScripted, 0xBF, 0x40);
  if (dispatch == nullptr) return status;
  return RegisterWith(dispatch, ResetPortHandler, kResetPortTrapContext);
}

EfiStatus EnterSmmCopy() {
  // GetSmstLocation's status is not examined; without a table there is no SMRAM pool to take
  // the routing buffer from, so the copy stops here, having registered nothing.
  EFI_SMM_SYSTEM_TABLE* smst = gDriverTables.Smst;
  if (smst == nullptr) return EFI_NOT_FOUND;
  void* routeSave = nullptr;
  EfiStatus status = smst->SmmAllocatePool(EfiRuntimeServicesData, kIrqRouteSaveBytes, &routeSave);
  if (EfiError(status)) return status;
  gIrqRouteSave = static_cast<UINT8*>(routeSave);

  void* block = nullptr;
  status = gDriverTables.BootServices->LocateProtocol(&kChipsetConfigProtocolGuid, nullptr, &block);
  if (EfiError(status) || block == nullptr) {
    // Nothing is registered and the copy is discarded: the routing buffer goes back to SMRAM.
    smst->SmmFreePool(routeSave);
    gIrqRouteSave = nullptr;
    return EFI_ABORTED;
  }
  CopyBytes(&gChipsetConfig, block, sizeof(gChipsetConfig));
  // The SMRAM map, asked for once now, at boot time: the phases and handlers test every address
  // that came from outside SMRAM (a BAR, a pointer in the block, the chipset's ACPI MMIO base)
  // against this copy. Without the map they reach none of those; the registrations go on as
  // usual.
  CaptureSmramRanges();
  return RegisterChipsetHandlers();
}

}  // namespace

EfiStatus RegisterChipsetHandlers() {
  RegisterSoftwareSmis();
  RegisterPowerButton();
  RegisterAux();
  RegisterSleepEntries();
  RegisterSmiSource();
  return RegisterResetPortTrap();
}

extern "C" EfiStatus EFIAPI ChipsetSmmEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  // Only the system table and its boot services: this driver uses no runtime service.
  gDriverTables.SystemTable = SystemTable;
  gDriverTables.BootServices = SystemTable->BootServices;
  EFI_BOOT_SERVICES* bs = gDriverTables.BootServices;

  // Kept whatever the lookup returned: null leaves the scripted writes unrecorded.
  void* bootScript = nullptr;
  bs->LocateProtocol(&kBootScriptSaveProtocolGuid, nullptr, &bootScript);
  gAccessBootScript = static_cast<EFI_BOOT_SCRIPT_SAVE_PROTOCOL*>(bootScript);

  EfiStatus status =
      bs->LocateProtocol(&kSmmBaseProtocolGuid, nullptr, reinterpret_cast<void**>(&gDriverTables.SmmBase));
  if (EfiError(status)) return status;
  gDriverTables.SmmBase->GetSmstLocation(gDriverTables.SmmBase, &gDriverTables.Smst);
  BOOLEAN inSmm = FALSE;
  gDriverTables.SmmBase->InSmm(gDriverTables.SmmBase, &inSmm);
  if (inSmm) return EnterSmmCopy();

  if (ImageHandle == nullptr) return EFI_SUCCESS;
  EfiStatus registerStatus = EFI_SUCCESS;
  status = RegisterSmmImageCopy(ImageHandle, &registerStatus);
  // Whether the SMRAM copy loaded is not this copy's concern: the boot-time copy succeeds.
  return EfiError(status) ? status : EFI_SUCCESS;
}
