// The fault sweep: a road runs one driver image on the simulated board (its entry, each
// published operation, each SMI handler), once as it is to count the platform-service calls the
// driver makes, then once per call with that call failed. Every rerun must end without a hang,
// a diagnostic (SMM call-out, boot service after hand-off, foreign FreePool), pool the driver
// keeps that the clean run does not, pool left behind by a copy whose entry failed (or a protocol
// left installed by one: the firmware unloads a failed image, and the interface would point
// into freed memory), and with the
// entry status the driver's definition gives for that failure where it gives one. An SMRAM copy
// that fails after it registered a handler is held to the clean run's pool, not to none: a
// platform that keeps a failed driver's handlers runs them on what the copy keeps. Beyond the
// entry status, a rerun is held to what the definition states of the road's published
// operations and handlers (the status an operation returns, a value a handler hands back) and of
// the board after the road (a variable, a CMOS byte, a register image, a record).
//
//   for (const Road& road : SweepRoads()) {
//     SweepResult result = Sweep(road, imagesDir);   // result.problems empty: the road survived
//     std::cout << FormatSweepTable({result});
//   }
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/uefi_types.h"
#include "sim/board/board.h"

namespace fault_sweep {

// The status a failed call returns: EFI_OUT_OF_RESOURCES for allocations, EFI_NOT_FOUND for
// lookups, EFI_DEVICE_ERROR for everything else.
EfiStatus FailureStatusFor(const std::string& service);

// Services the sweep does not fail: their UEFI contract has no failure a caller could see
// (RaiseTPL, RestoreTPL, CopyMem, SetMem return no status).
bool CannotFail(const std::string& service);

// One failed call: the nth call of `service` counted over the whole run (every image's calls).
struct Fault {
  std::string service;
  std::string subject;
  uint64_t nth = 0;
  EfiStatus status = EFI_SUCCESS;
  std::string copy;        // the image that made it: "AhciSmm" or "AhciSmm (SMM)"
  uint64_t nthOfCopy = 0;  // its ordinal among that copy's calls of the service and subject
};

// In an expected status: the status the failed call itself returned.
inline constexpr EfiStatus kInjectedStatus = ~EfiStatus{0};

// What a road saw of the driver's published operations and handlers, each under a name the road
// gives it: the status an operation returned to its caller ("CheckOpRom class 0x02"), a value a
// handler handed back ("first read ECX").
struct Seen {
  std::map<std::string, EfiStatus> statuses = {};
  std::map<std::string, uint64_t> values = {};
};

// A look at the board after the road: empty when it shows what the definition states, else what
// it shows instead.
using BoardCheck = std::function<std::string(sim::Board&)>;

// Outcomes the driver's definition fixes for one failure: when `service` (any when empty; of
// `subject`, any when empty; only its `nth` call of that service and subject by the copy, every
// one when 0) made by `copy` ("boot", "smm" or "any") fails,
//   - the entry of the copy named by `entry` returns `entryStatus` (kInjectedStatus: the failed
//     call's status; nullopt: no entry status stated),
//   - the road sees `seen` (kInjectedStatus as above; names the road does not see fail),
//   - and `board` finds the board as stated.
// The entry status is that of the first matching rule that states one; what the others state is
// held as well. A failure no rule names is held to the other checks only.
struct OutcomeRule {
  std::string copy;
  std::string service = "";
  std::string subject = "";
  std::optional<EfiStatus> entryStatus = std::nullopt;
  std::string entry = "boot";  // "boot" or "smm"
  uint64_t nth = 0;
  Seen seen = {};
  BoardCheck board = nullptr;
};

struct Road {
  std::string name;                   // what the road runs, e.g. "FirewireGuidSmm: GUID read and write"
  std::string driver;                 // the image whose calls are failed
  std::vector<std::string> dispatch;  // images dispatched, the driver among them
  std::function<void(sim::BoardConfig&)> configure = nullptr;  // optional changes to the default board
  std::function<void(sim::Board&, Seen&)> run;                 // the whole road on a powered-on board
  // Callers of the driver's published operations (the names their calls are logged under): the
  // calls logged under them are the driver's own, made while its operation runs for them.
  std::vector<std::string> operationCallers = {};
  // Pool types the driver keeps for its life (its published records, SMM buffers, ...).
  std::vector<EFI_MEMORY_TYPE> keptForLife = {};
  std::vector<OutcomeRule> outcomes = {};
};

// Pool still held by the driver's two copies at the end of a run, by type (boot pool and SMRAM).
using KeptPool = std::map<EFI_MEMORY_TYPE, sim::PoolTypeUsage>;

struct RoadRun {
  std::vector<sim::ServiceCall> calls;      // every call of the run, in order
  std::optional<EfiStatus> entryStatus;     // the boot copy's entry; nullopt: it never returned
  std::optional<EfiStatus> smmEntryStatus;  // the SMRAM copy's; nullopt: none was entered
  bool bootCopyFailed = false;
  bool smmCopyFailed = false;              // an SMRAM copy was entered and its entry failed
  bool smmCopyRegistered = false;          // the SMRAM copy registered a handler with a dispatcher
  std::vector<std::string> leftInstalled;  // protocols the boot copy installed and did not remove
  KeptPool keptByBootCopy;
  KeptPool keptBySmmCopy;
  std::vector<std::string> problems;  // hang, diagnostics, exceptions
  bool faultHit = false;
  Seen seen;                              // what the road saw of the operations and handlers
  std::vector<std::string> boardDiffers;  // the board checks of the fault's rules that failed
};

RoadRun RunRoad(const Road& road, const std::filesystem::path& imagesDir,
                const std::optional<Fault>& fault = std::nullopt);

// The rules that name `fault`, in the road's order.
std::vector<const OutcomeRule*> RulesFor(const Road& road, const Fault& fault);

// The driver's calls of a clean run that the sweep fails, each with its ordinal.
std::vector<Fault> FaultsOf(const Road& road, const RoadRun& clean);

struct SweepResult {
  std::string road;
  size_t calls = 0;                             // the driver's service calls in the clean run
  size_t faultsInjected = 0;                    // reruns whose fault was hit
  std::map<std::string, size_t> entryOutcomes;  // entry status name -> reruns
  size_t held = 0;                              // reruns held to an outcome the definition states
  size_t matched = 0;                           // of those, the reruns that showed all of it
  std::vector<std::string> problems;            // one line each; empty: every rerun survived
};

SweepResult Sweep(const Road& road, const std::filesystem::path& imagesDir);

// Road, calls, faults injected, problems, stated outcomes held and matched, entry statuses; one
// row per result.
std::string FormatSweepTable(const std::vector<SweepResult>& results);

// Shown by name in test output.
void PrintTo(const Road& road, std::ostream* out);

// The roads of every driver present in `imagesDir`.
std::vector<Road> SweepRoads(const std::filesystem::path& imagesDir);

}  // namespace fault_sweep
