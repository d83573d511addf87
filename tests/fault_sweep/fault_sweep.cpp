/*
 * Runs a road on a simulated board, replays it with one service call failed at a time, and judges
 * each replay against the clean run and the road's outcome rules. Sweep leads: RunRoad records a
 * clean run, FaultsOf turns its call log into numbered faults, and each fault goes back through
 * RunRoad on a newly built board. RunRoad copies what it needs into a RoadRun before its board is
 * destroyed, so Sweep compares plain records. The call numbers carry over only if a replay repeats
 * the clean run up to the failed call.
 */
#include "tests/fault_sweep/fault_sweep.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <set>
#include <sstream>
#include <tuple>

#include "platform/guids.h"
#include "sim/parts/text.h"

namespace fault_sweep {
namespace {

// This string identifies the SMRAM copy in the call log, in pool ownership and in Fault::copy, so
// it has to equal the name the simulator records.
std::string SmmCopyName(const std::string& driver) {
  return driver + " (SMM)";
}

bool IsDriverCall(const std::string& image, const Road& road) {
  return image == road.driver || image == SmmCopyName(road.driver) ||
         std::find(road.operationCallers.begin(), road.operationCallers.end(), image) != road.operationCallers.end();
}

// The driver's blocks in `report`, but for the pages its SMRAM copy was loaded into.
void AddOutstanding(const sim::LeakReport& report, const std::string& owner, const std::set<uint64_t>& imagePages,
                    KeptPool& kept) {
  for (const sim::PoolBlock& block : report.blocks) {
    // A block is skipped when its start address equals that of a loaded SMRAM image. The counts
    // are added to kept, since one owner may hold blocks in both the boot pool and SMRAM.
    if (block.owner != owner || imagePages.contains(block.address)) continue;
    kept[block.type].outstandingBlocks += 1;
    kept[block.type].outstandingBytes += block.size;
  }
}

std::string DescribeKept(const KeptPool& kept) {
  std::string text;
  for (const auto& [type, usage] : kept) {
    text += (text.empty() ? "" : ", ") + std::string("type ") + std::to_string(type) + ": " +
            std::to_string(usage.outstandingBlocks) + " blocks, " + std::to_string(usage.outstandingBytes) + " bytes";
  }
  return text.empty() ? "nothing" : text;
}

// True when `kept` holds no type in more blocks or bytes than `allowed`.
bool WithinKept(const KeptPool& kept, const KeptPool& allowed) {
  // Blocks and bytes are both limits: against an allowance of 2 blocks and 64 bytes, 1 block of 80
  // bytes fails. A type missing from allowed fails at once, and holding less than allowed passes.
  for (const auto& [type, usage] : kept) {
    auto found = allowed.find(type);
    if (found == allowed.end()) return false;
    if (usage.outstandingBlocks > found->second.outstandingBlocks ||
        usage.outstandingBytes > found->second.outstandingBytes) {
      return false;
    }
  }
  return true;
}

// The number shown is the ordinal over all images' calls, the one FailCall was given, not the
// ordinal within the copy.
std::string Label(const Fault& fault) {
  std::string label = fault.service + " #" + std::to_string(fault.nth);
  if (!fault.subject.empty()) label += " (" + fault.subject + ")";
  return label + " by " + fault.copy + " -> " + sim::EfiStatusName(fault.status);
}

std::string DescribeStatus(const std::optional<EfiStatus>& status) {
  return status ? sim::EfiStatusName(*status) : "nothing";
}

// What `seen` shows that differs from `expected`, one line each; kInjectedStatus stands for the
// failed call's status.
std::vector<std::string> SeenDifferences(const Seen& expected, const Seen& seen, EfiStatus injected) {
  // The walk covers the expected names, so a status or value the road saw but no rule mentions is
  // not a difference. An expected name that was not seen is one.
  std::vector<std::string> differences;
  for (const auto& [name, status] : expected.statuses) {
    const EfiStatus want = status == kInjectedStatus ? injected : status;
    auto found = seen.statuses.find(name);
    if (found == seen.statuses.end() || found->second != want) {
      differences.push_back(
          name + " returned " +
          DescribeStatus(found == seen.statuses.end() ? std::nullopt : std::optional<EfiStatus>(found->second)) +
          ", expected " + sim::EfiStatusName(want));
    }
  }
  for (const auto& [name, value] : expected.values) {
    auto found = seen.values.find(name);
    if (found == seen.values.end() || found->second != value) {
      differences.push_back(name + " was " + (found == seen.values.end() ? "not seen" : sim::Hex(found->second)) +
                            ", expected " + sim::Hex(value));
    }
  }
  return differences;
}

// Matching the ending also covers services logged with a prefix before FreePool.
bool FreesPool(const std::string& service) {
  return service.ends_with("FreePool");
}

}  // namespace

// The pointers refer into road.outcomes, so the road must outlive them and its rules must not be
// changed meanwhile.
std::vector<const OutcomeRule*> RulesFor(const Road& road, const Fault& fault) {
  // A call counts as the boot copy's unless it carries the SMRAM name, so one logged under an
  // operation caller matches "boot" rules. A rule for "any" passes both tests below.
  const bool smmCopy = fault.copy == SmmCopyName(road.driver);
  std::vector<const OutcomeRule*> rules;
  for (const OutcomeRule& rule : road.outcomes) {
    if (rule.copy == "boot" && smmCopy) continue;
    if (rule.copy == "smm" && !smmCopy) continue;
    if (!rule.service.empty() && rule.service != fault.service) continue;
    if (!rule.subject.empty() && rule.subject != fault.subject) continue;
    // nthOfCopy restarts for each subject, so a rule with nth 2 and no subject matches the second
    // call for every subject, not just the second call of the service.
    if (rule.nth != 0 && rule.nth != fault.nthOfCopy) continue;
    rules.push_back(&rule);
  }
  return rules;
}

EfiStatus FailureStatusFor(const std::string& service) {
  static const std::set<std::string> kLookups = {
      "LocateProtocol",
      "HandleProtocol",
      "LocateHandleBuffer",
      "OpenProtocol",
      "GetVariable",
      "GetNextVariableName",
      "SmmRuntime.GetVariable",
      "SmmRuntime.GetNextVariableName",
      "AcpiSupport.GetAcpiTable",
      "SmmBase.GetSmstLocation",
  };
  // Allocations are recognised by their ending, so prefixed variants are included, while lookups
  // must match the table exactly. A lookup missing from the table falls through to
  // EFI_DEVICE_ERROR.
  if (service.ends_with("AllocatePool") || service.ends_with("AllocatePages")) return EFI_OUT_OF_RESOURCES;
  if (kLookups.contains(service)) return EFI_NOT_FOUND;
  return EFI_DEVICE_ERROR;
}

bool CannotFail(const std::string& service) {
  static const std::set<std::string> kNoStatus = {"RaiseTPL", "RestoreTPL", "CopyMem", "SetMem"};
  return kNoStatus.contains(service);
}

RoadRun RunRoad(const Road& road, const std::filesystem::path& imagesDir, const std::optional<Fault>& fault) {
  sim::BoardConfig config = sim::DefaultBoardConfig();
  config.dispatchOrder = road.dispatch;
  // configure runs after the dispatch order is set, so it can still change that order along with
  // the rest of the defaults.
  if (road.configure) road.configure(config);
  sim::Board board(config, imagesDir);
  // Armed before power-on because nth counts from the first call of the run, including calls other
  // images make before the driver starts.
  if (fault) board.firmware().FailCall(fault->service, fault->nth, fault->status);

  RoadRun result;
  // Every exception caught here still leads on to the collection below, so a road that ends early
  // is judged on its calls, pool and protocols too. Whatever it had put into result.seen is kept.
  try {
    board.PowerOn(std::nullopt);
    road.run(board, result.seen);
  } catch (const sim::PlatformEnded&) {
    // A reset or power-off a handler asked for ends the road as the platform ends it.
  } catch (const sim::WatchdogStop& stop) {
    result.problems.push_back(std::string("hang: ") + stop.what());
  } catch (const std::exception& error) {
    result.problems.push_back(std::string("run ended by: ") + error.what());
  }

  result.calls = board.firmware().log().calls();
  result.smmCopyRegistered = std::any_of(result.calls.begin(), result.calls.end(), [&](const sim::ServiceCall& call) {
    return call.image == SmmCopyName(road.driver) && call.service.ends_with("Dispatch.Register") &&
           !EfiError(call.status);
  });
  result.faultHit =
      std::any_of(result.calls.begin(), result.calls.end(), [](const sim::ServiceCall& call) { return call.injected; });
  // The checks need the live board, so they run here and Sweep later reads just their text. Each
  // has its own handler: a check that throws becomes a difference and the remaining checks still
  // run.
  if (fault) {
    for (const OutcomeRule* rule : RulesFor(road, *fault)) {
      if (!rule->board) continue;
      try {
        if (std::string differs = rule->board(board); !differs.empty()) result.boardDiffers.push_back(differs);
      } catch (const std::exception& error) {
        result.boardDiffers.push_back(std::string("the board check ended by: ") + error.what());
      }
    }
  }
  for (const sim::Diagnostic& diagnostic : board.firmware().diagnostics()) {
    result.problems.push_back(diagnostic.kind + ": " + diagnostic.message);
  }
  // An entry that did not complete leaves entryStatus empty yet counts as failed. If the driver
  // has no run here at all, both fields keep their defaults, which means no failure.
  for (const sim::ImageRun& run : board.runs()) {
    if (run.name != road.driver || run.smramCopy) continue;
    if (run.completed) result.entryStatus = run.status;
    result.bootCopyFailed = !run.completed || EfiError(run.status);
  }
  for (const auto& image : board.smm().images()) {
    if (image->name != road.driver) continue;
    result.smmEntryStatus = image->entryStatus;
    result.smmCopyFailed = EfiError(image->entryStatus);
  }
  // Installs minus removals are counted per GUID and interface pointer. One install and one
  // removal give 0 and are left out; the same GUID on two interfaces is counted separately and can
  // be listed twice.
  std::map<std::pair<std::string, void*>, int> installed;
  for (const sim::ProtocolEvent& event : board.firmware().protocols().history()) {
    // The loaded-image protocol of an SMRAM copy is the firmware's record, made while the boot
    // copy's Register call runs.
    if (event.image != road.driver || sim::SameGuid(event.guid, kLoadedImageProtocolGuid)) continue;
    installed[{sim::FormatGuid(event.guid), event.interface}] +=
        event.kind == sim::ProtocolEvent::Kind::Installed ? 1 : -1;
  }
  for (const auto& [protocol, count] : installed) {
    if (count > 0) result.leftInstalled.push_back(protocol.first);
  }
  std::set<uint64_t> imagePages;
  for (const auto& image : board.smm().images()) imagePages.insert(image->image.address());
  // Both copies are looked up in both memories, so a block is charged to its owner wherever it was
  // allocated.
  for (const sim::LeakReport& report :
       {board.firmware().pool().Outstanding(), board.smm().smram().arena().Outstanding()}) {
    AddOutstanding(report, road.driver, imagePages, result.keptByBootCopy);
    AddOutstanding(report, SmmCopyName(road.driver), imagePages, result.keptBySmmCopy);
  }
  return result;
}

std::vector<Fault> FaultsOf(const Road& road, const RoadRun& clean) {
  std::vector<Fault> faults;
  std::map<std::string, uint64_t> counts;
  std::map<std::tuple<bool, std::string, std::string>, uint64_t> countsOfCopy;
  for (const sim::ServiceCall& call : clean.calls) {
    // Counted before the filter, since nth covers every image's calls. If another image, the boot
    // copy and the SMRAM copy each call AllocatePool once in that order, the driver's faults get
    // nth 2 and 3, and both get nthOfCopy 1.
    const uint64_t nth = ++counts[call.service];
    if (!IsDriverCall(call.image, road) || CannotFail(call.service)) continue;
    const uint64_t nthOfCopy = ++countsOfCopy[{call.image == SmmCopyName(road.driver), call.service, call.subject}];
    faults.push_back({call.service, call.subject, nth, FailureStatusFor(call.service), call.image, nthOfCopy});
  }
  return faults;
}

SweepResult Sweep(const Road& road, const std::filesystem::path& imagesDir) {
  SweepResult result;
  result.road = road.name;
  const RoadRun clean = RunRoad(road, imagesDir);
  // Problems of the clean run are reported but do not stop the sweep; the reruns are still
  // measured against it.
  for (const std::string& problem : clean.problems) result.problems.push_back("clean run: " + problem);
  if (clean.bootCopyFailed || clean.smmCopyFailed) result.problems.push_back("clean run: the entry failed");
  KeptPool cleanKept = clean.keptByBootCopy;
  for (const auto& [type, usage] : clean.keptBySmmCopy) {
    cleanKept[type].outstandingBlocks += usage.outstandingBlocks;
    cleanKept[type].outstandingBytes += usage.outstandingBytes;
  }
  // Only the pool type is compared with keptForLife here, not the amount. The amounts of the clean
  // run become the limits for the reruns.
  for (const auto& [type, usage] : cleanKept) {
    if (std::find(road.keptForLife.begin(), road.keptForLife.end(), type) == road.keptForLife.end()) {
      result.problems.push_back("clean run keeps pool of type " + std::to_string(type) +
                                ", which the driver does not keep for its life: " + DescribeKept(cleanKept));
    }
  }
  result.calls = std::count_if(clean.calls.begin(), clean.calls.end(),
                               [&](const sim::ServiceCall& call) { return IsDriverCall(call.image, road); });

  for (const Fault& fault : FaultsOf(road, clean)) {
    const RoadRun rerun = RunRoad(road, imagesDir, fault);
    const std::string label = Label(fault);
    // A rerun that never reached its fault proves nothing about it, so it is reported and skipped,
    // and it does not count in faultsInjected.
    if (!rerun.faultHit) {
      result.problems.push_back(label + ": the fault was never hit (the run is not deterministic)");
      continue;
    }
    ++result.faultsInjected;
    for (const std::string& problem : rerun.problems) result.problems.push_back(label + ": " + problem);
    result.entryOutcomes[rerun.entryStatus ? sim::EfiStatusName(*rerun.entryStatus) : "no return"] += 1;

    // A copy whose entry failed is unloaded: whatever pool it still holds is lost. A copy that
    // stays keeps no more than it keeps on the clean run. A failed free leaves its block with
    // the driver, which can do nothing about it.
    const struct {
      const char* copy;
      bool failed;
      const KeptPool& kept;
      const KeptPool& allowed;
    } copies[] = {
        {"boot copy", rerun.bootCopyFailed, rerun.keptByBootCopy, clean.keptByBootCopy},
        {"SMM copy", rerun.smmCopyFailed && !rerun.smmCopyRegistered, rerun.keptBySmmCopy, clean.keptBySmmCopy}};
    for (const auto& copy : copies) {
      if (FreesPool(fault.service)) break;
      // A failed copy must hold nothing, while one that stays is held to its own clean-run
      // amounts. An SMRAM copy that failed after registering a handler has failed set to false
      // above and so takes the second test.
      if (copy.failed ? !copy.kept.empty() : !WithinKept(copy.kept, copy.allowed)) {
        result.problems.push_back(label + ": leak: the " + copy.copy + (copy.failed ? " failed and" : "") + " keeps " +
                                  DescribeKept(copy.kept) + " (clean run: " + DescribeKept(copy.allowed) + ")");
      }
    }

    // Protocols left installed matter only after a failed entry; a driver that stays loaded is
    // expected to keep its own.
    if (rerun.bootCopyFailed) {
      for (const std::string& protocol : rerun.leftInstalled) {
        result.problems.push_back(label + ": the entry failed and left protocol " + protocol + " installed");
      }
    }

    const std::vector<const OutcomeRule*> rules = RulesFor(road, fault);
    std::vector<std::string> differences;
    bool stated = false;
    // Rules are searched in the road's order, so a specific rule has to stand before a general one
    // for its entry status to be used.
    auto ruleWithEntry =
        std::find_if(rules.begin(), rules.end(), [](const OutcomeRule* rule) { return rule->entryStatus.has_value(); });
    if (ruleWithEntry != rules.end()) {
      stated = true;
      const OutcomeRule& rule = **ruleWithEntry;
      const EfiStatus expected = *rule.entryStatus == kInjectedStatus ? fault.status : *rule.entryStatus;
      // Any entry value other than "smm" selects the boot copy. An empty optional never equals a
      // status, so an entry that did not return is reported as "nothing".
      const std::optional<EfiStatus>& seen = rule.entry == "smm" ? rerun.smmEntryStatus : rerun.entryStatus;
      if (seen != expected) {
        differences.push_back("the " + rule.entry + " copy's entry returned " + DescribeStatus(seen) + ", expected " +
                              sim::EfiStatusName(expected));
      }
    }
    // Every matching rule is held here, including the one that supplied the entry status, since it
    // may state operations or a board check as well.
    for (const OutcomeRule* rule : rules) {
      stated = stated || rule->board || !rule->seen.statuses.empty() || !rule->seen.values.empty();
      for (std::string& difference : SeenDifferences(rule->seen, rerun.seen, fault.status)) {
        differences.push_back(std::move(difference));
      }
    }
    differences.insert(differences.end(), rerun.boardDiffers.begin(), rerun.boardDiffers.end());
    // matched concerns only what the rules state: a rerun that leaks pool can still count as
    // matched, and its leak shows up in problems.
    if (stated) {
      ++result.held;
      if (differences.empty()) ++result.matched;
    }
    for (const std::string& difference : differences) result.problems.push_back(label + ": " + difference);
  }
  return result;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Road.
void PrintTo(const Road& road, std::ostream* out) {
  *out << road.name;
}

std::string FormatSweepTable(const std::vector<SweepResult>& results) {
  // Starts at 4, the length of the heading "road", so short names do not push the columns out of
  // line.
  size_t width = 4;
  for (const SweepResult& result : results) width = std::max(width, result.road.size());
  std::ostringstream out;
  char line[512];
  std::snprintf(line, sizeof line, "%-*s  %5s  %6s  %8s  %6s  %7s  %s\n", static_cast<int>(width), "road", "calls",
                "faults", "problems", "stated", "matched", "entry status of the reruns");
  out << line;
  for (const SweepResult& result : results) {
    std::string outcomes;
    for (const auto& [status, count] : result.entryOutcomes) {
      outcomes += (outcomes.empty() ? "" : ", ") + status + " x" + std::to_string(count);
    }
    // snprintf writes at most the size of line, terminator included, so a row with a very long
    // list of outcomes is cut at that length. The column widths must stay equal to those of the
    // heading.
    std::snprintf(line, sizeof line, "%-*s  %5zu  %6zu  %8zu  %6zu  %7zu  %s\n", static_cast<int>(width),
                  result.road.c_str(), result.calls, result.faultsInjected, result.problems.size(), result.held,
                  result.matched, outcomes.c_str());
    out << line;
  }
  return out.str();
}

}  // namespace fault_sweep
