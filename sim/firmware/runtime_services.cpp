// The runtime-services table: the variable services, and EFI_UNSUPPORTED for the rest.
#include "sim/firmware/firmware.h"
#include "sim/firmware/service_call.h"

namespace sim {

namespace {

// Passed by every thunk in this table: such calls still work after hand-off, but Refused turns
// them away while an SMI handler is running.
constexpr ServiceKind kRuntime = ServiceKind::Runtime;

// The call is still logged and counted, so a fault armed for the service replaces EFI_UNSUPPORTED
// with its own status.
EfiStatus Unsupported(const char* service) {
  return UnsupportedService(service, kRuntime);
}

EfiStatus EFIAPI GetTime(EFI_TIME*, EFI_TIME_CAPABILITIES*) {
  return Unsupported("GetTime");
}
EfiStatus EFIAPI SetTime(EFI_TIME*) {
  return Unsupported("SetTime");
}
EfiStatus EFIAPI GetWakeupTime(BOOLEAN*, BOOLEAN*, EFI_TIME*) {
  return Unsupported("GetWakeupTime");
}
EfiStatus EFIAPI SetWakeupTime(BOOLEAN, EFI_TIME*) {
  return Unsupported("SetWakeupTime");
}
EfiStatus EFIAPI SetVirtualAddressMap(UINTN, UINTN, UINT32, EFI_MEMORY_DESCRIPTOR*) {
  return Unsupported("SetVirtualAddressMap");
}
EfiStatus EFIAPI ConvertPointer(UINTN, void**) {
  return Unsupported("ConvertPointer");
}

EfiStatus EFIAPI GetVariable(const CHAR16* name, const EFI_GUID* guid, UINT32* attributes, UINTN* dataSize,
                             void* data) {
  return LoggedGetVariable("GetVariable", kRuntime, name, guid, attributes, dataSize, data);
}

// Only the incoming size is logged, with 0 standing for a null pointer; the name found and the
// updated size stay out of the record.
EfiStatus EFIAPI GetNextVariableName(UINTN* nameSize, CHAR16* name, EFI_GUID* guid) {
  CallScope call("GetNextVariableName", kRuntime);
  call.Arg("size", nameSize ? *nameSize : 0);
  // Refused has already stored the status in the record, and the variable store and the caller's
  // buffers are left untouched.
  if (auto refused = call.Refused()) return *refused;
  return call.Return(call.firmware().variables().GetNextName(nameSize, name, guid));
}

EfiStatus EFIAPI SetVariable(const CHAR16* name, const EFI_GUID* guid, UINT32 attributes, UINTN dataSize,
                             const void* data) {
  return LoggedSetVariable("SetVariable", kRuntime, name, guid, attributes, dataSize, data);
}

EfiStatus EFIAPI GetNextHighMonotonicCount(UINT32*) {
  return Unsupported("GetNextHighMonotonicCount");
}

// There is no status to hand back, so the record keeps its initial EFI_SUCCESS unless the call is
// refused; the caller's own status is logged as an argument.
void EFIAPI ResetSystem(EFI_RESET_TYPE type, EfiStatus status, UINTN, void*) {
  CallScope call("ResetSystem", kRuntime);
  call.Arg("type", type).Arg("status", status);
  // An armed fault ends here without the diagnostic below, and a call from an SMI handler has
  // already added its own.
  if (call.Refused()) return;
  // The drivers reset through the chipset's reset port; a reset through this service is not
  // modelled, and returning from it is not what the caller expects, so the run fails.
  call.firmware().log().AddDiagnostic("unsupported-reset", "ResetSystem called; this firmware does not model it");
}

EfiStatus EFIAPI UpdateCapsule(EFI_CAPSULE_HEADER**, UINTN, EFI_PHYSICAL_ADDRESS) {
  return Unsupported("UpdateCapsule");
}
EfiStatus EFIAPI QueryCapsuleCapabilities(EFI_CAPSULE_HEADER**, UINTN, UINT64*, EFI_RESET_TYPE*) {
  return Unsupported("QueryCapsuleCapabilities");
}
EfiStatus EFIAPI QueryVariableInfo(UINT32, UINT64*, UINT64*, UINT64*) {
  return Unsupported("QueryVariableInfo");
}

}  // namespace

// The slots are plain functions with no context argument, so each call finds its firmware through
// Firmware::Current() rather than through this object.
void Firmware::FillRuntimeServices() {
  EFI_RUNTIME_SERVICES& rt = runtimeServices_;
  // The size covers the whole table, not just the header, and the revision becomes (2 << 16) | 70
  // = 0x20046.
  FillTableHeader(rt.Hdr, EFI_RUNTIME_SERVICES_SIGNATURE, sizeof(EFI_RUNTIME_SERVICES));
  rt.GetTime = GetTime;
  rt.SetTime = SetTime;
  rt.GetWakeupTime = GetWakeupTime;
  rt.SetWakeupTime = SetWakeupTime;
  rt.SetVirtualAddressMap = SetVirtualAddressMap;
  rt.ConvertPointer = ConvertPointer;
  rt.GetVariable = GetVariable;
  rt.GetNextVariableName = GetNextVariableName;
  rt.SetVariable = SetVariable;
  rt.GetNextHighMonotonicCount = GetNextHighMonotonicCount;
  rt.ResetSystem = ResetSystem;
  rt.UpdateCapsule = UpdateCapsule;
  rt.QueryCapsuleCapabilities = QueryCapsuleCapabilities;
  rt.QueryVariableInfo = QueryVariableInfo;
}

}  // namespace sim
