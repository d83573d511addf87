// Internal to the table thunks: one logged service call. The thunk records its key arguments,
// asks whether the call is refused (boot service after hand-off, or an armed fault), and
// returns through Return so the log holds the result.
#pragma once

#include <optional>
#include <string>

#include "sim/firmware/firmware.h"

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

}  // namespace sim
