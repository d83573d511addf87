// Internal to the table thunks: one logged service call. The thunk records its key arguments,
// asks whether the call is refused (boot service after hand-off, or an armed fault), and
// returns through Return so the log holds the result.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "sim/firmware/firmware.h"
#include "sim/parts/text.h"

namespace sim {

enum class ServiceKind {
  Boot,     // retired at hand-off to the OS
  Runtime,  // lives on after hand-off
  Smm,      // lives on after hand-off and is the only kind an SMI handler may call (SMRAM tables)
};

class CallScope {
 public:
  CallScope(std::string service, ServiceKind kind)
      : firmware_(Firmware::Current()),
        service_(std::move(service)),
        kind_(kind),
        index_(firmware_.log().Begin(service_)) {}

  CallScope& Arg(const char* name, uint64_t value) {
    firmware_.log().at(index_).args.emplace_back(name, value);
    return *this;
  }
  CallScope& Subject(std::string subject) {
    firmware_.log().at(index_).subject = std::move(subject);
    return *this;
  }

  // The status to return without doing anything, when the call is refused.
  std::optional<EfiStatus> Refused() {
    // Tables outside SMRAM can be rewritten by the OS: calling through them from an SMI handler
    // would run OS-controlled code in SMM.
    if (kind_ != ServiceKind::Smm && firmware_.inSmi()) {
      firmware_.log().AddDiagnostic("smm-call-out",
                                    "SMI handler called " + service_ + " through a table outside SMRAM");
      return Return(EFI_UNSUPPORTED);
    }
    if (kind_ == ServiceKind::Boot && firmware_.handedOff()) {
      firmware_.log().AddDiagnostic("after-hand-off", "boot service " + service_ + " called after hand-off");
      return Return(EFI_UNSUPPORTED);
    }
    if (auto injected = firmware_.log().CountCall(service_)) {
      firmware_.log().at(index_).injected = true;
      return Return(*injected);
    }
    return std::nullopt;
  }

  EfiStatus Return(EfiStatus status) {
    firmware_.log().at(index_).status = status;
    return status;
  }

  Firmware& firmware() { return firmware_; }

 private:
  Firmware& firmware_;
  std::string service_;
  ServiceKind kind_;
  size_t index_;
};

inline uint64_t PointerArg(const void* pointer) {
  return reinterpret_cast<uint64_t>(pointer);
}

// A service this firmware does not model: logged and refused like any other call, else
// EFI_UNSUPPORTED.
inline EfiStatus UnsupportedService(std::string service, ServiceKind kind) {
  CallScope call(std::move(service), kind);
  if (auto refused = call.Refused()) return *refused;
  return call.Return(EFI_UNSUPPORTED);
}

// GetVariable and SetVariable of a runtime-services table (the boot-time one or SMM's own), logged
// under `service`, over the firmware's one variable store.
inline EfiStatus LoggedGetVariable(const char* service, ServiceKind kind, const CHAR16* name, const EFI_GUID* guid,
                                   UINT32* attributes, UINTN* dataSize, void* data) {
  CallScope call(service, kind);
  call.Subject(VariableNameForLog(name)).Arg("size", dataSize ? *dataSize : 0);
  if (auto refused = call.Refused()) return *refused;
  EfiStatus status = call.firmware().variables().Get(name, guid, attributes, dataSize, data);
  if (dataSize != nullptr) call.Arg("sizeOut", *dataSize);
  return call.Return(status);
}
inline EfiStatus LoggedSetVariable(const char* service, ServiceKind kind, const CHAR16* name, const EFI_GUID* guid,
                                   UINT32 attributes, UINTN dataSize, const void* data) {
  CallScope call(service, kind);
  call.Subject(VariableNameForLog(name)).Arg("attributes", attributes).Arg("size", dataSize);
  if (auto refused = call.Refused()) return *refused;
  return call.Return(call.firmware().variables().Set(name, guid, attributes, dataSize, data));
}

// The header of the firmware's UEFI 2.70 tables.
inline void FillTableHeader(EFI_TABLE_HEADER& header, UINT64 signature, UINT32 headerSize) {
  header.Signature = signature;
  header.Revision = (2u << 16) | 70u;
  header.HeaderSize = headerSize;
}

}  // namespace sim
