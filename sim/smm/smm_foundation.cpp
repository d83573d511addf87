/*
 * Simulates the SMM core of the firmware: it builds the service tables in SMRAM, loads driver
 * copies there and runs their handlers when an SMI is raised. Callers enter through static EFIAPI
 * thunks, which find the single live foundation through a global pointer. Construction builds the
 * tables, and the install methods then publish them as protocols. Register runs a driver's entry
 * point, whose dispatcher registrations arrive in AddHandler; the Raise and Dispatch methods later
 * query the registry and pass the matches to RunHandlers. Scope objects mark the SMM state, bus
 * phase and running image for as long as driver code runs.
 */
#include "sim/smm/smm_foundation.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <variant>

#include "platform/guids.h"
#include "sim/bus/bus.h"
#include "sim/cpu/efi_call.h"
#include "sim/firmware/service_call.h"
#include "sim/parts/text.h"
#include "sim/smm/dispatch/dispatchers.h"

namespace sim {

namespace {

// The table functions have fixed C signatures with no room for a C++ object, so they reach the
// foundation through this pointer. It is set as the last step of construction and cleared on
// destruction.
SmmFoundation* gCurrentSmm = nullptr;

constexpr ServiceKind kSmm = ServiceKind::Smm;
constexpr UINT64 kSmstSignature = 0x54534D53;  // "SMST"
constexpr size_t kInitialConfigurationCapacity = 8;
constexpr char16_t kSmmFirmwareVendor[] = u"Simulated board";
constexpr size_t kMaxDevicePathBytes = 4096;

EfiStatus Unsupported(const char* service) {
  return UnsupportedService(service, kSmm);
}

EfiStatus UnsupportedBoot(const char* service) {
  return UnsupportedService(service, ServiceKind::Boot);
}

// Bytes of a device path up to and including its end node; 0 for a path that has no end node
// within kMaxDevicePathBytes or a node shorter than its header.
size_t DevicePathBytes(const EFI_DEVICE_PATH_PROTOCOL* path) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(path);
  size_t offset = 0;
  // Keeps the four header bytes read below within the limit, even when the previous node's length
  // carried the offset close to it.
  while (offset + 4 <= kMaxDevicePathBytes) {
    const uint8_t* node = bytes + offset;
    // The length is stored low byte first: bytes 0x0C 0x00 give 12.
    size_t length = node[2] | (node[3] << 8);
    // The end node counts as four bytes whatever its own length field says. A 12-byte node
    // followed by the end node gives 12 + 4 = 16.
    if (node[0] == kDevicePathTypeEnd && node[1] == kDevicePathSubTypeEndEntire) return offset + 4;
    // A length of 0 would leave the offset where it is and the loop would not end.
    if (length < 4) return 0;
    offset += length;
  }
  return 0;
}

// Restores a flag when the scope ends, also when an exception passes through.
class FlagScope {
 public:
  // The old value is saved in the initializer list, before the body overwrites the flag. Nested
  // scopes therefore unwind to the outer scope's value and not to a fixed false.
  FlagScope(bool& flag, bool value) : flag_(flag), previous_(flag) { flag_ = value; }
  ~FlagScope() { flag_ = previous_; }
  FlagScope(const FlagScope&) = delete;
  FlagScope& operator=(const FlagScope&) = delete;

 private:
  bool& flag_;
  bool previous_;
};

// Puts the bus in `phase` for the scope, restoring the previous phase after.
class PhaseScope {
 public:
  // The previous phase is read before the body sets the new one; it is held as a string of its
  // own, so it survives the change.
  PhaseScope(Bus& bus, std::string phase) : bus_(bus), previous_(bus.Phase()) { bus_.SetPhase(std::move(phase)); }
  ~PhaseScope() { bus_.SetPhase(previous_); }
  PhaseScope(const PhaseScope&) = delete;
  PhaseScope& operator=(const PhaseScope&) = delete;

 private:
  Bus& bus_;
  std::string previous_;
};

// Tells the firmware that SMI handlers are running, for the call-out monitor.
class SmiScope {
 public:
  explicit SmiScope(Firmware& firmware) : firmware_(firmware) { firmware_.setInSmi(true); }
  ~SmiScope() { firmware_.setInSmi(false); }
  SmiScope(const SmiScope&) = delete;
  SmiScope& operator=(const SmiScope&) = delete;

 private:
  Firmware& firmware_;
};

}  // namespace

// The EFIAPI entry points of every table and protocol the foundation publishes.
struct SmmThunks {
  // EFI_SMM_BASE_PROTOCOL.
  static EfiStatus EFIAPI Register(EFI_SMM_BASE_PROTOCOL*, EFI_DEVICE_PATH_PROTOCOL* filePath, void* sourceBuffer,
                                   UINTN sourceSize, EFI_HANDLE* imageHandle, BOOLEAN legacyIa32) {
    // The thunks with a body share this order: open the call scope, add the arguments, ask whether
    // the call is refused, and only then check pointers and do the work. A refusal therefore
    // returns its own status before any output is written, and other results pass through Return.
    CallScope call("SmmBase.Register", kSmm);
    call.Arg("sourceSize", sourceSize).Arg("legacy", legacyIa32);
    if (auto refused = call.Refused()) return *refused;
    return call.Return(SmmFoundation::Current().Register(filePath, sourceBuffer, sourceSize, imageHandle, legacyIa32));
  }
  static EfiStatus EFIAPI UnRegister(EFI_SMM_BASE_PROTOCOL*, EFI_HANDLE) { return Unsupported("SmmBase.UnRegister"); }
  static EfiStatus EFIAPI Communicate(EFI_SMM_BASE_PROTOCOL*, EFI_HANDLE, void*, UINTN*) {
    return Unsupported("SmmBase.Communicate");
  }
  static EfiStatus EFIAPI RegisterCallback(EFI_SMM_BASE_PROTOCOL*, EFI_HANDLE, EFI_SMM_CALLBACK_ENTRY_POINT, BOOLEAN,
                                           BOOLEAN) {
    return Unsupported("SmmBase.RegisterCallback");
  }
  // Reports inSmm_, which is true while Register runs a driver's entry point as well as while
  // handlers run. A driver can thus tell its SMRAM copy's run from its ordinary one.
  static EfiStatus EFIAPI InSmm(EFI_SMM_BASE_PROTOCOL*, BOOLEAN* inSmm) {
    CallScope call("SmmBase.InSmm", kSmm);
    if (auto refused = call.Refused()) return *refused;
    if (inSmm == nullptr) return call.Return(EFI_INVALID_PARAMETER);
    *inSmm = SmmFoundation::Current().inSmm_ ? TRUE : FALSE;
    call.Arg("inSmm", *inSmm);
    return call.Return(EFI_SUCCESS);
  }
  static EfiStatus EFIAPI BaseAllocatePool(EFI_SMM_BASE_PROTOCOL*, EFI_MEMORY_TYPE, UINTN, void**) {
    return Unsupported("SmmBase.SmmAllocatePool");
  }
  static EfiStatus EFIAPI BaseFreePool(EFI_SMM_BASE_PROTOCOL*, void*) { return Unsupported("SmmBase.SmmFreePool"); }
  static EfiStatus EFIAPI GetSmstLocation(EFI_SMM_BASE_PROTOCOL*, EFI_SMM_SYSTEM_TABLE** smst) {
    CallScope call("SmmBase.GetSmstLocation", kSmm);
    if (auto refused = call.Refused()) return *refused;
    if (smst == nullptr) return call.Return(EFI_INVALID_PARAMETER);
    *smst = SmmFoundation::Current().smst_;
    return call.Return(EFI_SUCCESS);
  }

  // EFI_SMM_ACCESS_PROTOCOL: a boot-time protocol, so an SMI handler that calls it is reported.
  static EfiStatus EFIAPI AccessOpen(EFI_SMM_ACCESS_PROTOCOL*, UINTN) { return UnsupportedBoot("SmmAccess.Open"); }
  static EfiStatus EFIAPI AccessClose(EFI_SMM_ACCESS_PROTOCOL*, UINTN) { return UnsupportedBoot("SmmAccess.Close"); }
  static EfiStatus EFIAPI AccessLock(EFI_SMM_ACCESS_PROTOCOL*, UINTN) { return UnsupportedBoot("SmmAccess.Lock"); }
  static EfiStatus EFIAPI AccessGetCapabilities(EFI_SMM_ACCESS_PROTOCOL*, UINTN* mapSize, EFI_SMRAM_DESCRIPTOR* map) {
    CallScope call("SmmAccess.GetCapabilities", ServiceKind::Boot);
    if (auto refused = call.Refused()) return *refused;
    if (mapSize == nullptr) return call.Return(EFI_INVALID_PARAMETER);
    call.Arg("mapSize", *mapSize);
    const Smram& smram = SmmFoundation::Current().smram_;
    const UINTN needed = sizeof(EFI_SMRAM_DESCRIPTOR);
    // The caller's size is saved before it is overwritten with the needed one. A caller can pass
    // 0, get EFI_BUFFER_TOO_SMALL together with the size to allocate, and call again; a null map
    // is an error only once the size is large enough.
    const UINTN available = *mapSize;
    *mapSize = needed;
    if (available < needed) return call.Return(EFI_BUFFER_TOO_SMALL);
    if (map == nullptr) return call.Return(EFI_INVALID_PARAMETER);
    // SMRAM is described as one region, with the same base as physical and as CPU address.
    map[0] = EFI_SMRAM_DESCRIPTOR{smram.base(), smram.base(), smram.size(), EFI_SMRAM_CLOSED | EFI_CACHEABLE};
    return call.Return(EFI_SUCCESS);
  }

  // EFI_SMM_SYSTEM_TABLE.
  static EfiStatus EFIAPI InstallConfigurationTable(EFI_SMM_SYSTEM_TABLE*, const EFI_GUID* guid, void* table,
                                                    UINTN tableSize) {
    CallScope call("Smst.SmmInstallConfigurationTable", kSmm);
    call.Subject(guid ? FormatGuid(*guid) : "(null)").Arg("size", tableSize);
    if (auto refused = call.Refused()) return *refused;
    if (guid == nullptr) return call.Return(EFI_INVALID_PARAMETER);
    // The size goes into the log only: the table is kept by pointer, so its memory must stay valid
    // for as long as the entry exists.
    return call.Return(SmmFoundation::Current().InstallSmmConfigurationTable(*guid, table));
  }
  static EfiStatus EFIAPI SmmAllocatePool(EFI_MEMORY_TYPE type, UINTN size, void** buffer) {
    CallScope call("Smst.SmmAllocatePool", kSmm);
    call.Arg("type", type).Arg("size", size);
    if (auto refused = call.Refused()) return *refused;
    if (buffer == nullptr) return call.Return(EFI_INVALID_PARAMETER);
    // The block is allocated in the name of the image now running. On failure the caller's pointer
    // is left unchanged.
    void* memory = SmmFoundation::Current().smram_.AllocatePool(type, size, call.firmware().log().currentImage());
    if (memory == nullptr) return call.Return(EFI_OUT_OF_RESOURCES);
    *buffer = memory;
    call.Arg("buffer", PointerArg(memory));
    return call.Return(EFI_SUCCESS);
  }
  static EfiStatus EFIAPI SmmFreePool(void* buffer) {
    CallScope call("Smst.SmmFreePool", kSmm);
    call.Arg("buffer", PointerArg(buffer));
    if (auto refused = call.Refused()) return *refused;
    // A pointer that is not a live pool block, such as one already freed, leaves a diagnostic in
    // the log besides the error status, so the mistake shows even when the driver ignores the
    // status.
    if (!SmmFoundation::Current().smram_.FreePool(buffer)) {
      call.firmware().log().AddDiagnostic("smm-free-pool-foreign", "SmmFreePool of " + Hex(PointerArg(buffer)) +
                                                                       ", which is not a live SMRAM pool block");
      return call.Return(EFI_INVALID_PARAMETER);
    }
    return call.Return(EFI_SUCCESS);
  }
  static EfiStatus EFIAPI SmmAllocatePages(UINT32, EFI_MEMORY_TYPE, UINTN, EFI_PHYSICAL_ADDRESS*) {
    return Unsupported("Smst.SmmAllocatePages");
  }
  static EfiStatus EFIAPI SmmFreePages(EFI_PHYSICAL_ADDRESS, UINTN) { return Unsupported("Smst.SmmFreePages"); }
  static EfiStatus EFIAPI SmmStartupThisAp(void*, UINTN, void*) { return Unsupported("Smst.SmmStartupThisAp"); }
  // The SMM CPU I/O interface is not modelled: every operation returns EFI_UNSUPPORTED.
  static EfiStatus EFIAPI SmmIo(EFI_SMM_CPU_IO_INTERFACE*, EFI_SMM_IO_WIDTH, UINT64, UINTN, void*) {
    return Unsupported("Smst.SmmIo");
  }

  // SmmRuntimeServicesTable: the variable services over the firmware's one variable store.
  static EfiStatus EFIAPI GetVariable(const CHAR16* name, const EFI_GUID* guid, UINT32* attributes, UINTN* dataSize,
                                      void* data) {
    return LoggedGetVariable("SmmRuntime.GetVariable", kSmm, name, guid, attributes, dataSize, data);
  }
  static EfiStatus EFIAPI SetVariable(const CHAR16* name, const EFI_GUID* guid, UINT32 attributes, UINTN dataSize,
                                      const void* data) {
    return LoggedSetVariable("SmmRuntime.SetVariable", kSmm, name, guid, attributes, dataSize, data);
  }
  static EfiStatus EFIAPI GetNextVariableName(UINTN* nameSize, CHAR16* name, EFI_GUID* guid) {
    CallScope call("SmmRuntime.GetNextVariableName", kSmm);
    if (auto refused = call.Refused()) return *refused;
    return call.Return(call.firmware().variables().GetNextName(nameSize, name, guid));
  }
  static EfiStatus EFIAPI GetTime(EFI_TIME*, EFI_TIME_CAPABILITIES*) { return Unsupported("SmmRuntime.GetTime"); }
  static EfiStatus EFIAPI SetTime(EFI_TIME*) { return Unsupported("SmmRuntime.SetTime"); }
  static EfiStatus EFIAPI GetWakeupTime(BOOLEAN*, BOOLEAN*, EFI_TIME*) {
    return Unsupported("SmmRuntime.GetWakeupTime");
  }
  static EfiStatus EFIAPI SetWakeupTime(BOOLEAN, EFI_TIME*) { return Unsupported("SmmRuntime.SetWakeupTime"); }
  static EfiStatus EFIAPI SetVirtualAddressMap(UINTN, UINTN, UINT32, EFI_MEMORY_DESCRIPTOR*) {
    return Unsupported("SmmRuntime.SetVirtualAddressMap");
  }
  static EfiStatus EFIAPI ConvertPointer(UINTN, void**) { return Unsupported("SmmRuntime.ConvertPointer"); }
  static EfiStatus EFIAPI GetNextHighMonotonicCount(UINT32*) {
    return Unsupported("SmmRuntime.GetNextHighMonotonicCount");
  }
  static void EFIAPI ResetSystem(EFI_RESET_TYPE type, EfiStatus status, UINTN, void*) {
    CallScope call("SmmRuntime.ResetSystem", kSmm);
    call.Arg("type", type).Arg("status", status);
    if (call.Refused()) return;
    // As with the boot-time table: the drivers reset through the chipset, and a reset service
    // that returns is not what the caller expects, so the run fails.
    call.firmware().log().AddDiagnostic("unsupported-reset", "SMM ResetSystem called; this firmware does not model it");
  }
  static EfiStatus EFIAPI UpdateCapsule(EFI_CAPSULE_HEADER**, UINTN, EFI_PHYSICAL_ADDRESS) {
    return Unsupported("SmmRuntime.UpdateCapsule");
  }
  static EfiStatus EFIAPI QueryCapsuleCapabilities(EFI_CAPSULE_HEADER**, UINTN, UINT64*, EFI_RESET_TYPE*) {
    return Unsupported("SmmRuntime.QueryCapsuleCapabilities");
  }
  static EfiStatus EFIAPI QueryVariableInfo(UINT32, UINT64*, UINT64*, UINT64*) {
    return Unsupported("SmmRuntime.QueryVariableInfo");
  }

  // EFI_SMM_STATUS_CODE_PROTOCOL: recorded in the call log, nothing else.
  static EfiStatus EFIAPI ReportStatusCode(EFI_SMM_STATUS_CODE_PROTOCOL*, UINT32 codeType, UINT32 value,
                                           UINT32 instance, const EFI_GUID* callerId, void*) {
    CallScope call("SmmStatusCode.ReportStatusCode", kSmm);
    call.Subject(callerId ? FormatGuid(*callerId) : "")
        .Arg("type", codeType)
        .Arg("value", value)
        .Arg("instance", instance);
    if (auto refused = call.Refused()) return *refused;
    return call.Return(EFI_SUCCESS);
  }
};

SmmFoundation::SmmFoundation(Firmware& firmware, Bus& bus, SmmOptions options)
    : firmware_(firmware), bus_(bus), options_(options), smram_(bus, options.smramBytes) {
  // Throwing here does not run the destructor, so the pointer to the foundation that already
  // exists is kept.
  if (gCurrentSmm != nullptr) {
    throw std::logic_error("only one SMM foundation may exist at a time");
  }
  // The CPU count sizes the save-state block and bounds SaveState, so it is checked before
  // BuildTables uses it.
  if (options_.numberOfCpus == 0 || options_.numberOfCpus > kMaxSmmCpus) {
    throw std::invalid_argument("the SMM foundation needs 1 to " + std::to_string(kMaxSmmCpus) + " CPUs");
  }
  BuildTables();
  // Set last: if BuildTables throws, no pointer to a half-built foundation is left behind.
  gCurrentSmm = this;
}

SmmFoundation::~SmmFoundation() {
  gCurrentSmm = nullptr;
}

SmmFoundation& SmmFoundation::Current() {
  // Without a foundation there is nothing to serve the call, so the process stops with a message.
  // Code that may run without one has to ask Exists first.
  if (gCurrentSmm == nullptr) {
    std::fputs("sim: an SMM service was called with no SMM foundation\n", stderr);
    std::abort();
  }
  return *gCurrentSmm;
}

bool SmmFoundation::Exists() {
  return gCurrentSmm != nullptr;
}

// Fills the tables and builds the dispatchers without publishing any of them. The system table and
// its configuration array must come before the optional tables, because
// InstallSmmConfigurationTable writes into that array. Most of the tables lie in SMRAM; smmAccess_
// is a plain member of the foundation.
void SmmFoundation::BuildTables() {
  smmBase_ = smram_.New<EFI_SMM_BASE_PROTOCOL>();
  smmBase_->Register = SmmThunks::Register;
  smmBase_->UnRegister = SmmThunks::UnRegister;
  smmBase_->Communicate = SmmThunks::Communicate;
  smmBase_->RegisterCallback = SmmThunks::RegisterCallback;
  smmBase_->InSmm = SmmThunks::InSmm;
  smmBase_->SmmAllocatePool = SmmThunks::BaseAllocatePool;
  smmBase_->SmmFreePool = SmmThunks::BaseFreePool;
  smmBase_->GetSmstLocation = SmmThunks::GetSmstLocation;

  smst_ = smram_.New<EFI_SMM_SYSTEM_TABLE>();
  smst_->Hdr.Signature = kSmstSignature;
  smst_->Hdr.HeaderSize = sizeof(EFI_SMM_SYSTEM_TABLE);
  // The size of the array includes the terminating zero: 15 characters and the zero, two bytes
  // each, make 32 bytes.
  auto* vendor = static_cast<CHAR16*>(
      smram_.AllocatePool(EfiRuntimeServicesData, sizeof(kSmmFirmwareVendor), Smram::kFoundationOwner));
  std::memcpy(vendor, kSmmFirmwareVendor, sizeof(kSmmFirmwareVendor));
  smst_->SmmFirmwareVendor = vendor;
  smst_->SmmInstallConfigurationTable = SmmThunks::InstallConfigurationTable;
  smst_->SmmIo.Mem.Read = SmmThunks::SmmIo;
  smst_->SmmIo.Mem.Write = SmmThunks::SmmIo;
  smst_->SmmIo.Io.Read = SmmThunks::SmmIo;
  smst_->SmmIo.Io.Write = SmmThunks::SmmIo;
  smst_->SmmAllocatePool = SmmThunks::SmmAllocatePool;
  smst_->SmmFreePool = SmmThunks::SmmFreePool;
  smst_->SmmAllocatePages = SmmThunks::SmmAllocatePages;
  smst_->SmmFreePages = SmmThunks::SmmFreePages;
  smst_->SmmStartupThisAp = SmmThunks::SmmStartupThisAp;
  // A starting value; RaiseSoftwareSmi sets it anew for each SMI.
  smst_->CurrentlyExecutingCpu = kDispatchCpu;
  smst_->NumberOfCpus = options_.numberOfCpus;
  // One block holds the save states of all CPUs back to back, which is the layout SaveState
  // computes its addresses from. It is cleared so that a handler reads zeros where nothing has
  // been stored.
  smst_->CpuSaveState = static_cast<UINT8*>(smram_.AllocatePool(
      EfiRuntimeServicesData, options_.numberOfCpus * kSmmCpuSaveStateSize, Smram::kFoundationOwner));
  std::memset(smst_->CpuSaveState, 0, options_.numberOfCpus * kSmmCpuSaveStateSize);
  // The system table records only how many entries are used, so the room available is tracked
  // here.
  configurationCapacity_ = kInitialConfigurationCapacity;
  smst_->SmmConfigurationTable = static_cast<EFI_CONFIGURATION_TABLE*>(smram_.AllocatePool(
      EfiRuntimeServicesData, configurationCapacity_ * sizeof(EFI_CONFIGURATION_TABLE), Smram::kFoundationOwner));

  if (options_.smmRuntimeServices) {
    smmRuntime_ = smram_.New<EFI_RUNTIME_SERVICES>();
    EFI_RUNTIME_SERVICES& rt = *smmRuntime_;
    rt.Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
    rt.Hdr.HeaderSize = sizeof(EFI_RUNTIME_SERVICES);
    rt.GetTime = SmmThunks::GetTime;
    rt.SetTime = SmmThunks::SetTime;
    rt.GetWakeupTime = SmmThunks::GetWakeupTime;
    rt.SetWakeupTime = SmmThunks::SetWakeupTime;
    rt.SetVirtualAddressMap = SmmThunks::SetVirtualAddressMap;
    rt.ConvertPointer = SmmThunks::ConvertPointer;
    rt.GetVariable = SmmThunks::GetVariable;
    rt.GetNextVariableName = SmmThunks::GetNextVariableName;
    rt.SetVariable = SmmThunks::SetVariable;
    rt.GetNextHighMonotonicCount = SmmThunks::GetNextHighMonotonicCount;
    rt.ResetSystem = SmmThunks::ResetSystem;
    rt.UpdateCapsule = SmmThunks::UpdateCapsule;
    rt.QueryCapsuleCapabilities = SmmThunks::QueryCapsuleCapabilities;
    rt.QueryVariableInfo = SmmThunks::QueryVariableInfo;
    // SMM code finds these services by GUID in the configuration table. With the option off there
    // is no entry, and a driver that looks for it sees a firmware without SMM runtime services.
    InstallSmmConfigurationTable(kSmmRuntimeServicesTableGuid, smmRuntime_);
  }
  if (options_.smiCpuIndexTable) {
    // A single number that RaiseSoftwareSmi rewrites before each SMI. A null cpuIndexTable_ is how
    // that method knows the board has no such table.
    cpuIndexTable_ = smram_.New<uint64_t>();
    InstallSmmConfigurationTable(kSmiCpuIndexTableGuid, cpuIndexTable_);
  }

  statusCode_ = smram_.New<EFI_SMM_STATUS_CODE_PROTOCOL>();
  statusCode_->ReportStatusCode = SmmThunks::ReportStatusCode;
  // All eight dispatchers are built here, and share the one registry, but those of the chipset
  // stay unpublished until InstallChipsetDispatch.
  swDispatch_ = dispatch::BuildSwDispatch(smram_);
  sxDispatch_ = dispatch::BuildSxDispatch(smram_);
  chipsetSw_ = dispatch::BuildChipsetSwDispatch(smram_);
  chipsetSx_ = dispatch::BuildChipsetSxDispatch(smram_);
  chipsetPowerButton_ = dispatch::BuildChipsetPowerButtonDispatch(smram_);
  chipsetAux_ = dispatch::BuildChipsetAuxDispatch(smram_);
  chipsetSmiSource_ = dispatch::BuildChipsetSmiSourceDispatch(smram_);
  chipsetIoTrap_ = dispatch::BuildChipsetIoTrapDispatch(smram_);
  smmAccess_.Open = SmmThunks::AccessOpen;
  smmAccess_.Close = SmmThunks::AccessClose;
  smmAccess_.Lock = SmmThunks::AccessLock;
  smmAccess_.GetCapabilities = SmmThunks::AccessGetCapabilities;
  smmAccess_.LockState = TRUE;
}

namespace {

// Each interface on a handle of its own.
void InstallEach(Firmware& firmware, std::initializer_list<std::pair<const EFI_GUID*, void*>> protocols) {
  for (const auto& [guid, interface] : protocols) {
    // A null handle asks for a new one. Declared inside the loop, it is null again for each
    // interface; carried over, it would put the next protocol on the previous handle.
    EFI_HANDLE handle = nullptr;
    EfiStatus status = firmware.protocols().Install(&handle, *guid, interface);
    // A failure stops the loop with an exception; interfaces installed before it stay installed.
    if (EfiError(status)) {
      throw std::runtime_error("SMM foundation: cannot install " + FormatGuid(*guid) + ": " + Hex(status));
    }
  }
}

}  // namespace

void SmmFoundation::InstallChipsetDispatch() {
  InstallEach(firmware_, {
                             {&kChipsetSwDispatchProtocolGuid, chipsetSw_},
                             {&kChipsetSxDispatchProtocolGuid, chipsetSx_},
                             {&kChipsetPowerButtonDispatchProtocolGuid, chipsetPowerButton_},
                             {&kChipsetAuxDispatchProtocolGuid, chipsetAux_},
                             {&kChipsetSmiSourceDispatchProtocolGuid, chipsetSmiSource_},
                             {&kChipsetIoTrapDispatchProtocolGuid, chipsetIoTrap_},
                         });
}

// The protocol database receives pointers to the tables, including the address of the member
// smmAccess_, so the foundation must outlive their use.
void SmmFoundation::Install() {
  InstallEach(firmware_, {
                             {&kSmmBaseProtocolGuid, smmBase_},
                             {&kSmmStatusCodeProtocolGuid, statusCode_},
                             {&kSmmSwDispatchProtocolGuid, swDispatch_},
                             {&kSmmSxDispatchProtocolGuid, sxDispatch_},
                             {&kSmmAccessProtocolGuid, &smmAccess_},
                         });
}

uint8_t* SmmFoundation::SaveState(size_t cpu) {
  // Checked because the result is a bare pointer: with 2 CPUs, indexes 0 and 1 are valid and 2
  // would point just past the block.
  if (cpu >= options_.numberOfCpus) {
    throw std::invalid_argument("CPU " + std::to_string(cpu) + " does not exist (the board has " +
                                std::to_string(options_.numberOfCpus) + ")");
  }
  return smst_->CpuSaveState + cpu * kSmmCpuSaveStateSize;
}

// Adds, replaces or removes an entry by GUID. A known GUID with a table gets its pointer replaced
// in place, and with null is removed; an unknown GUID with a table is appended, and with null
// gives EFI_NOT_FOUND. This keeps each GUID in the array at most once.
EfiStatus SmmFoundation::InstallSmmConfigurationTable(const EFI_GUID& guid, void* table) {
  EFI_CONFIGURATION_TABLE* entries = smst_->SmmConfigurationTable;
  UINTN count = smst_->NumberOfTableEntries;
  for (UINTN i = 0; i < count; ++i) {
    if (!SameGuid(entries[i].VendorGuid, guid)) continue;
    if (table != nullptr) {
      entries[i].VendorTable = table;
    } else {
      // Closes the gap so that the entries stay contiguous and in order. With 5 entries and i = 1,
      // the 3 behind it move down by one; for the last entry zero bytes move. The ranges overlap,
      // hence memmove.
      std::memmove(&entries[i], &entries[i + 1], (count - i - 1) * sizeof(EFI_CONFIGURATION_TABLE));
      smst_->NumberOfTableEntries = count - 1;
    }
    return EFI_SUCCESS;
  }
  if (table == nullptr) return EFI_NOT_FOUND;
  // The array is full, so it doubles, from 8 to 16 the first time. If the allocation fails, the
  // old array and its count are still intact.
  if (count == configurationCapacity_) {
    size_t capacity = configurationCapacity_ * 2;
    auto* grown = static_cast<EFI_CONFIGURATION_TABLE*>(smram_.AllocatePool(
        EfiRuntimeServicesData, capacity * sizeof(EFI_CONFIGURATION_TABLE), Smram::kFoundationOwner));
    if (grown == nullptr) return EFI_OUT_OF_RESOURCES;
    std::memcpy(grown, entries, count * sizeof(EFI_CONFIGURATION_TABLE));
    smram_.FreePool(entries);
    // The local pointer has to follow the table's, because the new entry is written through it
    // below.
    entries = smst_->SmmConfigurationTable = grown;
    configurationCapacity_ = capacity;
  }
  entries[count].VendorGuid = guid;
  entries[count].VendorTable = table;
  // The count is raised after the entry is filled in, so it does not cover an unfinished one.
  smst_->NumberOfTableEntries = count + 1;
  return EFI_SUCCESS;
}

// Loads a second copy of a driver into SMRAM and runs its entry point at once, returning that
// entry's status. A source buffer takes precedence over the file path, which is resolved only when
// there is no buffer. Bad arguments, an image that cannot be found and a load failure return
// before any driver code has run.
EfiStatus SmmFoundation::Register(EFI_DEVICE_PATH_PROTOCOL* filePath, void* sourceBuffer, UINTN sourceSize,
                                  EFI_HANDLE* imageHandle, BOOLEAN legacyIa32) {
  if (imageHandle == nullptr || (filePath == nullptr && sourceBuffer == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  if (legacyIa32) return EFI_UNSUPPORTED;  // only PE32+ images run in this SMRAM
  std::optional<SmmImageFile> file;
  if (sourceBuffer != nullptr) {
    file =
        SmmImageFile{"image@" + Hex(PointerArg(sourceBuffer)), {static_cast<const uint8_t*>(sourceBuffer), sourceSize}};
  } else if (resolver_) {
    file = resolver_(filePath);
  }
  if (!file) return EFI_NOT_FOUND;

  // This name ties the copy together: it labels the image's SMRAM pages, becomes the current image
  // while the entry runs, is stored by AddHandler as the owner of each handler, and is what
  // RemoveOwner compares. Using another string in one of these places would leave a failed copy's
  // handlers active.
  const std::string copyName = file->name + " (SMM)";
  LoadedImage loaded;
  try {
    // Pages come from SMRAM through the callback. An image of the board build is accepted only
    // when a CPU runner is set, which also makes the cpuRunner_ call below valid.
    loaded = LoadPeImage(
        file->bytes, [&](size_t bytes) { return smram_.AllocateImagePages(bytes, copyName); },
        LoadOptions{.name = copyName, .hostBus = bus_.Host(), .acceptBoardBuild = static_cast<bool>(cpuRunner_)});
    if (loaded.boardBuild()) cpuRunner_().AddImage(copyName, loaded.address(), loaded.size);
  } catch (const std::exception& error) {
    // The exception ends here because the caller is driver code that expects a status; the message
    // is kept as a diagnostic.
    firmware_.log().AddDiagnostic("smm-load-error", error.what());
    return EFI_LOAD_ERROR;
  }

  auto* loadedImage = smram_.New<EFI_LOADED_IMAGE_PROTOCOL>();
  loadedImage->Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  loadedImage->SystemTable = firmware_.systemTable();
  loadedImage->ImageBase = loaded.base;
  loadedImage->ImageSize = loaded.size;
  loadedImage->ImageCodeType = EfiRuntimeServicesCode;
  loadedImage->ImageDataType = EfiRuntimeServicesData;
  // The path is copied into SMRAM so that the loaded image does not depend on the caller's memory.
  // A path that cannot be measured gives 0 and is left out, without failing the registration.
  if (size_t pathBytes = filePath != nullptr ? DevicePathBytes(filePath) : 0; pathBytes != 0) {
    void* path = smram_.AllocatePool(EfiRuntimeServicesData, pathBytes, Smram::kFoundationOwner);
    std::memcpy(path, filePath, pathBytes);
    loadedImage->FilePath = static_cast<EFI_DEVICE_PATH_PROTOCOL*>(path);
  }
  EFI_HANDLE handle = nullptr;
  EfiStatus status = firmware_.protocols().Install(&handle, kLoadedImageProtocolGuid, loadedImage);
  if (EfiError(status)) return status;

  auto record = std::make_unique<SmmImage>();
  record->name = file->name;
  record->image = loaded;
  record->handle = handle;
  // The record is added before the entry runs and stays even if the entry fails. Each one is
  // allocated separately, so this reference holds should images_ grow during the entry.
  SmmImage& image = *images_.emplace_back(std::move(record));

  {
    // These scopes end with the inner block, so the SMM flag, bus phase and current image are
    // restored before the failure handling below. inSmi_ is not set: an entry point runs in SMM,
    // but not for an SMI.
    FlagScope inSmm(inSmm_, true);
    PhaseScope phase(bus_, "smm-init");
    ImageScope running(firmware_.log(), copyName);
    image.entryStatus = CallEfiapi(loaded.entry, handle, firmware_.systemTable());
  }
  if (EfiError(image.entryStatus)) {
    // A copy whose entry fails is discarded, as the firmware unloads a failed image: handlers it
    // registered before failing never run. (Its SMRAM stays reserved.)
    registry_.RemoveOwner(copyName);
  }
  *imageHandle = handle;
  // The handle is returned even when the entry failed, so the caller must go by the status.
  return image.entryStatus;
}

// Stores a handler whose context the dispatcher's Check has already accepted. The SMRAM copy is
// what the handler receives, and its address doubles as the handle for UnRegister, so each
// registration has a distinct one.
EfiStatus SmmFoundation::AddHandler(const SmiContext& context, void* function, void (*enter)(const SmiHandlerRecord&),
                                    EFI_HANDLE* handle) {
  // The size of the alternative actually held, not of the variant, which is as large as its
  // largest alternative plus an index.
  const size_t bytes = std::visit([](const auto& typed) { return sizeof typed; }, context);
  void* copy = smram_.AllocatePool(EfiRuntimeServicesData, bytes, Smram::kFoundationOwner);
  if (copy == nullptr) return EFI_OUT_OF_RESOURCES;
  std::visit([&](const auto& typed) { std::memcpy(copy, &typed, sizeof typed); }, context);
  // The current image becomes the owner and is made current again when the handler runs. The
  // record keeps a context of its own, so a handler that writes to its SMRAM copy does not change
  // which SMIs it matches.
  registry_.Add({firmware_.log().currentImage(), context, function, copy, enter, true});
  *handle = copy;
  return EFI_SUCCESS;
}

// Runs the given work under the same flags, phase and image name as a real handler, but without
// looking up handlers or adding to raised_. The scopes unwind in reverse order, also when the work
// throws.
void SmmFoundation::RunInSmi(const std::string& owner, const std::function<void()>& work) {
  FlagScope inSmm(inSmm_, true);
  FlagScope inSmi(inSmi_, true);
  SmiScope monitor(firmware_);
  PhaseScope phase(bus_, "smi");
  ImageScope running(firmware_.log(), owner);
  work();
}

void SmmFoundation::RunHandlers(std::string name, SmiHandlerRegistry::Handlers&& handlers) {
  // Every SMI that gets here is recorded, even with no handlers. The count is read before the list
  // is moved away below, and it is the number matched: one unregistered before its turn still
  // counts.
  raised_.push_back({std::move(name), handlers.size()});
  FlagScope inSmm(inSmm_, true);
  FlagScope inSmi(inSmi_, true);
  SmiScope monitor(firmware_);
  PhaseScope phase(bus_, "smi");
  // The list was taken when the SMI came: a handler registered during it runs from the next one
  // on; one unregistered during it no longer runs. It is kept by the foundation, not on this
  // frame: a handler that resets the platform never returns here (the run ends by a jump).
  running_.push_back(std::move(handlers));
  // Removes the list on a normal return and on an exception. An SMI raised by a handler pushes its
  // own list behind this one and pops it first; a std::list does not move its elements, so the
  // outer loop's list stays where it is.
  struct Done {
    std::list<SmiHandlerRegistry::Handlers>& running;
    ~Done() { running.pop_back(); }
  } done{running_};
  for (const SmiHandlerRecord* handler : running_.back()) {
    if (!handler->active) continue;
    ImageScope running(firmware_.log(), handler->owner);
    handler->enter(*handler);
  }
}

namespace {

// One table serves both directions, so a register stored before the SMI is read back from the same
// offset. A register added here is carried both ways.
constexpr std::pair<uint32_t SmiRegisters::*, UINTN> kRegisterImages[] = {
    {&SmiRegisters::eax, kSaveStateEaxOffset}, {&SmiRegisters::ebx, kSaveStateEbxOffset},
    {&SmiRegisters::ecx, kSaveStateEcxOffset}, {&SmiRegisters::edx, kSaveStateEdxOffset},
    {&SmiRegisters::esi, kSaveStateEsiOffset}, {&SmiRegisters::edi, kSaveStateEdiOffset},
};

}  // namespace

// Puts the caller's registers into the chosen CPU's save state, writes the command port and reads
// the registers back. Whatever is changed in that save state during the write therefore appears in
// the result.
SmiRegisters SmmFoundation::RaiseSoftwareSmi(const SoftwareSmi& smi) {
  // Tested first, so that a board without the port fails before the save state or the tables are
  // changed.
  if (!commandPort_) throw std::logic_error("the board has no SMI command port");
  uint8_t* saveState = SaveState(smi.cpu);
  for (const auto& [field, offset] : kRegisterImages) {
    // Copies exactly 32 bits, which leaves the neighbouring bytes of the save state alone and asks
    // nothing of the offset's alignment.
    std::memcpy(saveState + offset, &(smi.registers.*field), sizeof(uint32_t));
  }
  // The two CPU reports have different defaults. For smi.cpu = 2 with nothing overridden, the
  // registers go to the save state of CPU 2 and the index table says 2, while the system table
  // names kDispatchCpu. A handler that picks the save state by the wrong one reads another CPU's
  // registers.
  smst_->CurrentlyExecutingCpu = smi.currentlyExecutingCpu.value_or(kDispatchCpu);
  if (cpuIndexTable_ != nullptr) {
    *cpuIndexTable_ = smi.reportedCpuIndex.value_or(smi.cpu);
  }
  // The write that raises the SMI, in the phase of whoever raised it.
  bus_.IoWrite(*commandPort_, 1, smi.value);
  SmiRegisters after;
  for (const auto& [field, offset] : kRegisterImages) {
    std::memcpy(&(after.*field), saveState + offset, sizeof(uint32_t));
  }
  return after;
}

void SmmFoundation::RaiseSleepSmi(EFI_SLEEP_TYPE type) {
  // Other sleep types can be registered with the dispatchers, but raising one here is an error of
  // the caller.
  if (type != SxS3 && type != SxS4 && type != SxS5) {
    throw std::invalid_argument("sleep-entry SMIs are raised for S3, S4 and S5 only");
  }
  RunHandlers("sleep entry S" + std::to_string(type), registry_.SleepEntry(type));
}

// Runs the handlers directly, without the port write or register exchange of RaiseSoftwareSmi. The
// 8-bit value spans the same 0 to 0xFF range that the software dispatchers accept at registration.
void SmmFoundation::DispatchSoftwareSmi(uint8_t value) {
  RunHandlers("software 0x" + HexDigits(value, 2), registry_.SoftwareSmi(value));
}

void SmmFoundation::RaisePowerButtonSmi() {
  RunHandlers("power button", registry_.PowerButton());
}

// The mask may carry several bits; a handler that matches more than one of them is still listed,
// and run, once.
void SmmFoundation::RaiseSmiSourceSmi(uint32_t statusRegister, uint32_t statusMask) {
  RunHandlers("SMI source 0x" + HexDigits(statusRegister, 2) + " mask 0x" + HexDigits(statusMask, 4),
              registry_.SmiSource(statusRegister, statusMask));
}

bool SmmFoundation::RaiseIoTrapSmi(uint16_t port) {
  SmiHandlerRegistry::Handlers traps = registry_.IoTrap(port);
  // An untrapped port raises no SMI: unlike the other sources, nothing is added to raised_, and
  // false tells the caller that the access was not trapped.
  if (traps.empty()) return false;
  // The list is moved because RunHandlers takes it over and keeps it while the handlers run; it
  // must not be used here afterwards.
  RunHandlers("I/O trap 0x" + HexDigits(port, 4), std::move(traps));
  return true;
}

}  // namespace sim
