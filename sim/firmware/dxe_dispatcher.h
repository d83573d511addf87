// The DXE dispatcher: runs the drivers of a firmware volume as their dependency expressions
// allow, the way a PI DXE core does.
//
// Each round evaluates every driver not yet run, in volume order, and schedules those whose
// expression holds; a BEFORE driver goes into the schedule right before the file it names, an
// AFTER driver right after it. The schedule then runs in order, and the next round sees the
// protocols those drivers installed. Rounds repeat until one schedules nothing. A driver whose
// expression is malformed is refused; one whose expression never holds is left waiting, with the
// first protocol it lacks (or the file it is placed against, for BEFORE/AFTER).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/uefi_types.h"

namespace sim {

struct DispatchCandidate {
  std::string name;
  EFI_GUID fileGuid{};
  // The DXE_DEPEX section's bytes; nullopt when the file has none, which counts as TRUE (this
  // firmware installs no architectural protocols a driver could wait for).
  std::optional<std::vector<uint8_t>> depex;
  std::string refusal;  // set when the file itself is unusable (a failed checksum): never run
};

struct DispatchOutcome {
  enum class State { kDispatched, kWaiting, kRefused };
  std::string name;
  State state = State::kWaiting;
  std::string expression;  // the expression as text ("TRUE END", "PUSH <name> ... END")
  std::string reason;      // why it ran, waits or was refused
};

class DxeDispatcher {
 public:
  using Installed = std::function<bool(const EFI_GUID&)>;
  using GuidName = std::function<std::string(const EFI_GUID&)>;
  using Start = std::function<void(const DispatchCandidate&)>;

  DxeDispatcher(Installed installed, GuidName name) : installed_(std::move(installed)), name_(std::move(name)) {}

  // Dispatches `candidates` (in volume order) through `start`. Outcomes are filled as the drivers
  // run, so what ran before `start` threw (a platform reset, a watchdog stop) stays recorded in
  // `outcomes`, in dispatch order for the drivers that ran, volume order for the rest.
  void Run(const std::vector<DispatchCandidate>& candidates, const Start& start,
           std::vector<DispatchOutcome>& outcomes) const;

 private:
  Installed installed_;
  GuidName name_;
};

}  // namespace sim
