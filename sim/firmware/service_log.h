// The firmware's record of what the images asked of it: every service call in order (with its
// key arguments and result), the faults a test armed, the diagnostics that make a run fail,
// and the name of the image whose code is running (for attributing allocations, installs and
// variable writes).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/uefi_types.h"

namespace sim {

struct ServiceCall {
  std::string service;                                 // slot name, e.g. "GetVariable", "CmosAccess.WriteToken"
  std::string subject;                                 // variable name, protocol GUID, ... or ""
  std::vector<std::pair<std::string, uint64_t>> args;  // key arguments in call order
  EfiStatus status = EFI_SUCCESS;                      // what the service returned (0 for void services)
  bool injected = false;                               // the status came from an armed fault
  std::string image;                                   // image running when the call was made

  // Value of a recorded argument; throws std::out_of_range when it was not recorded.
  uint64_t Arg(const std::string& name) const;
  bool HasArg(const std::string& name) const;
};

// A finding that fails the run or test: FreePool of a foreign pointer, a boot service called
// after hand-off, a boot-script opcode the recorder does not know, ...
struct Diagnostic {
  std::string kind;     // short stable key, e.g. "free-pool-foreign", "after-hand-off"
  std::string message;  // one human-readable line
};

class ServiceLog {
 public:
  // Starts a record; returns its index (records may be added by nested calls meanwhile).
  size_t Begin(std::string service);
  ServiceCall& at(size_t index) { return calls_[index]; }

  // Arms a fault: counting from now, the nth call (1 = the next one) of `service` returns
  // `status` without doing anything. Several faults may be armed at once.
  void FailCall(const std::string& service, uint64_t nth, EfiStatus status);
  // Counts one call of `service`; returns the status of a fault armed for it, if any.
  std::optional<EfiStatus> CountCall(const std::string& service);

  void AddDiagnostic(std::string kind, std::string message);

  const std::vector<ServiceCall>& calls() const { return calls_; }
  std::vector<ServiceCall> CallsOf(const std::string& service) const;
  const std::vector<Diagnostic>& diagnostics() const { return diagnostics_; }
  void ClearCalls() { calls_.clear(); }

  const std::string& currentImage() const { return currentImage_; }
  void setCurrentImage(std::string image) { currentImage_ = std::move(image); }

 private:
  struct Fault {
    std::string service;
    uint64_t callNumber;
    EfiStatus status;
  };
  std::vector<ServiceCall> calls_;
  std::map<std::string, uint64_t> callCounts_;
  std::vector<Fault> faults_;
  std::vector<Diagnostic> diagnostics_;
  std::string currentImage_;
};

// Names the running image for the lifetime of the scope, restoring the previous name after.
class ImageScope {
 public:
  ImageScope(ServiceLog& log, std::string image) : log_(log), previous_(log.currentImage()) {
    log_.setCurrentImage(std::move(image));
  }
  ~ImageScope() { log_.setCurrentImage(previous_); }
  ImageScope(const ImageScope&) = delete;
  ImageScope& operator=(const ImageScope&) = delete;

 private:
  ServiceLog& log_;
  std::string previous_;
};

}  // namespace sim
