/*
 * Holds the call records, the per-service counts and the armed faults behind each service call.
 * Begin appends a record, CountCall then numbers the call and may hand back a fault's status, and
 * the result is written into the record by index. A call refused before CountCall is listed but
 * uses up no fault.
 */
#include "sim/firmware/service_log.h"

#include <algorithm>
#include <stdexcept>

namespace sim {

uint64_t ServiceCall::Arg(const std::string& name) const {
  for (const auto& [key, value] : args) {
    if (key == name) return value;
  }
  throw std::out_of_range("call " + service + " has no argument " + name);
}

bool ServiceCall::HasArg(const std::string& name) const {
  return std::any_of(args.begin(), args.end(), [&](const auto& a) { return a.first == name; });
}

size_t ServiceLog::Begin(std::string service) {
  ServiceCall call;
  call.service = std::move(service);
  call.image = currentImage_;
  calls_.push_back(std::move(call));
  return calls_.size() - 1;
}

void ServiceLog::FailCall(const std::string& service, uint64_t nth, EfiStatus status) {
  if (nth == 0) throw std::invalid_argument("FailCall: calls are counted from 1");
  // Stored as an absolute number: after two counted calls, nth 1 becomes 3, which CountCall gives
  // the next call.
  faults_.push_back(Fault{service, callCounts_[service] + nth, status});
}

std::optional<EfiStatus> ServiceLog::CountCall(const std::string& service) {
  uint64_t number = ++callCounts_[service];
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->service == service && it->callNumber == number) {
      EfiStatus status = it->status;
      // Erasing destroys the fault, so its status is copied first.
      faults_.erase(it);
      return status;
    }
  }
  return std::nullopt;
}

void ServiceLog::AddDiagnostic(std::string kind, std::string message) {
  diagnostics_.push_back(Diagnostic{std::move(kind), std::move(message)});
}

std::vector<ServiceCall> ServiceLog::CallsOf(const std::string& service) const {
  std::vector<ServiceCall> matching;
  for (const ServiceCall& call : calls_) {
    if (call.service == service) matching.push_back(call);
  }
  return matching;
}

}  // namespace sim
