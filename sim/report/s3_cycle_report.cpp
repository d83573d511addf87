/*
 * Reports one simulated S3 sleep and resume as a section holding finished text and a function that
 * makes the JSON on demand. Both forms resolve each timed-out poll through the script to the PCI
 * function it read and compare that with the 1394 controller's location. Phases, waits and
 * component checks are handed to the timeline code, which adds to the same text and the same JSON
 * object. The script passed in has to be the one the cycle replayed, since timeouts refer to its
 * entries by index.
 */
#include "sim/report/s3_cycle_report.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "sim/bus/bus.h"
#include "sim/parts/text.h"
#include "sim/report/report.h"

namespace sim {
namespace {

// Bus and device are hex and the function is decimal, so bus 3, device 0, function 1 reads
// "03:00.1".
std::string LocationText(const PciLocation& at) {
  return HexDigits(at.bus, 2) + ":" + HexDigits(at.device, 2) + "." + std::to_string(at.function);
}

// The function a boot-script entry reaches when the replay runs it: PCI entries through their
// own address form, memory entries when they fall in the enhanced configuration window.
std::optional<PciLocation> FunctionReached(const BootScriptEntry& entry) {
  // PCI entries are first turned into the configuration address they stand for, so that both kinds
  // of entry pass the same window check below.
  bool pci = entry.kind == BootScriptEntry::Kind::PciWrite || entry.kind == BootScriptEntry::Kind::PciPoll;
  uint64_t address = pci ? BootScriptPciToConfigAddress(entry.address) : entry.address;
  // The lower bound is tested first, so the unsigned subtraction cannot wrap. Comparing the offset
  // with the size makes the end exclusive: an offset equal to the size is already outside.
  if (address < Bus::kEnhancedConfigBase || address - Bus::kEnhancedConfigBase >= Bus::kEnhancedConfigSize) {
    return std::nullopt;
  }
  return EnhancedConfigLocation(address - Bus::kEnhancedConfigBase);
}

// No GUID gives JSON null, where the text form says "none". A GUID is asked for with 16 digits,
// the full width of its 64 bits.
nlohmann::json GuidJson(const std::optional<uint64_t>& guid) {
  return guid ? nlohmann::json(Hex(*guid, 16)) : nlohmann::json();
}

std::string GuidText(const std::optional<uint64_t>& guid) {
  return guid ? Hex(*guid, 16) : "none";
}

std::string HandlersText(size_t count) {
  if (count == 0) return "no handler registered";
  return std::to_string(count) + " handler" + (count == 1 ? "" : "s");
}

// The last line. A cycle the platform's reset or power-off cut short is judged on what ran
// before the end (exit status 0 unless that found something); one the watchdog stopped exits 3.
std::string ResumeVerdict(const S3CycleResult& cycle) {
  // The order decides the wording. The watchdog comes first, then anything incomplete, so a cycle
  // that the platform ended and that also failed a check reads INCOMPLETE. "Nothing found wanting"
  // is reached only when complete() holds.
  if (cycle.stoppedByWatchdog) return "  Resume STOPPED by the watchdog (exit status 3)\n";
  if (!cycle.complete()) return "  Resume INCOMPLETE (exit status 1)\n";
  if (cycle.end) return "  Resume ended by " + PlatformEndText(*cycle.end) + ", nothing found wanting before it\n";
  return "  Resume complete\n";
}

nlohmann::json S3CycleJson(const S3CycleResult& cycle, const std::vector<TimelinePhase>& phases,
                           const std::vector<BootScriptEntry>& script, const PciLocation& controller) {
  nlohmann::json timeouts = nlohmann::json::array();
  for (const ScriptTimeout& timeout : cycle.replay.timeouts) {
    // The index is used as it stands, so it has to lie inside the script.
    const BootScriptEntry& entry = script[timeout.entry];
    std::optional<PciLocation> polled = FunctionReached(entry);
    // A poll outside the configuration window has a null "function", and its "at_controller" is
    // false because the location is tested before it is compared.
    timeouts.push_back({{"entry", timeout.entry},
                        {"address", Hex(entry.address)},
                        {"function", polled ? nlohmann::json(LocationText(*polled)) : nlohmann::json()},
                        {"at_controller", polled && *polled == controller},
                        {"image", entry.image},
                        {"message", timeout.message}});
  }
  nlohmann::json smis = nlohmann::json::array();
  for (auto [value, handlers] : cycle.softwareSmis) smis.push_back({{"value", Hex(value, 2)}, {"handlers", handlers}});

  nlohmann::json json = {{"guid_before_sleep", GuidJson(cycle.guidBeforeSleep)},
                         {"guid_after_power_loss", GuidJson(cycle.guidAfterPowerLoss)},
                         {"guid_after_replay", GuidJson(cycle.guidAfterReplay)},
                         {"guid_restored", cycle.guidRestored()},
                         {"sleep_smi", {{"type", "S3"}, {"handlers", cycle.sleepHandlers}}},
                         {"replay",
                          {{"entries", cycle.scriptEntries},
                           {"replayed", cycle.replay.entries_run},
                           {"timed_out", !cycle.replay.timeouts.empty()},
                           {"timeouts", timeouts}}},
                         {"software_smis", smis},
                         {"sleep_refused", cycle.sleepRefused ? nlohmann::json(*cycle.sleepRefused) : nlohmann::json()},
                         {"complete", cycle.complete()}};
  // Adds the timeline's keys to this same object, beside those set above.
  AddTimelineJson(phases, cycle, json);
  return json;
}

}  // namespace

// The lambda holds the cycle, the phases and the script by reference and only the controller's
// location by value. The caller has to keep those three alive and unchanged until the JSON has
// been made.
ReportSection S3CycleSection(const S3CycleResult& cycle, const std::vector<TimelinePhase>& phases,
                             const std::vector<BootScriptEntry>& script, const PciLocation& controller) {
  std::string text = "S3 cycle:\n";
  text += "  1394 controller GUID before sleep: " + GuidText(cycle.guidBeforeSleep) + "\n";
  text += "  Sleep-entry SMI S3: " + HandlersText(cycle.sleepHandlers) + "\n";
  // The power goes right after the sleep entry, before the replay's stretch begins.
  const bool poweredOff = cycle.stretches.size() > 1;
  // The value is shown if the power was lost or if nothing cut the cycle short. A cycle ended
  // during the sleep entry has one stretch and an end text, so it prints "not reached" and not a
  // GUID that was never read.
  text += "  1394 controller GUID after power loss: " +
          (poweredOff || !cycle.endText() ? GuidText(cycle.guidAfterPowerLoss) : "not reached") + "\n";
  text += "  Resume script: " + std::to_string(cycle.replay.entries_run) + " of " +
          std::to_string(cycle.scriptEntries) + " entries replayed, " + std::to_string(cycle.replay.timeouts.size()) +
          " poll" + (cycle.replay.timeouts.size() == 1 ? "" : "s") + " timed out\n";
  for (const ScriptTimeout& timeout : cycle.replay.timeouts) {
    const BootScriptEntry& entry = script[timeout.entry];
    text += "    TIMEOUT entry " + std::to_string(timeout.entry) + " (" + entry.image +
            "): " + BootScriptEntryToText(entry);
    if (std::optional<PciLocation> polled = FunctionReached(entry)) {
      text += *polled == controller ? ", at the 1394 controller"
                                    : ", at " + LocationText(*polled) + ", which is not the 1394 controller (" +
                                          LocationText(controller) + ")";
    }
    text += "\n      " + timeout.message + "\n";
  }
  // Only a finished replay gives a GUID worth comparing. Without this test, a replay cut short
  // could be reported as a GUID that was not restored.
  if (cycle.replayed) {
    text += "  1394 controller GUID after replay: " + GuidText(cycle.guidAfterReplay) +
            (cycle.guidRestored() ? " (as before sleep)" : " (NOT RESTORED: differs from before sleep)") + "\n";
  } else {
    text += "  1394 controller GUID after replay: not read (the replay did not finish)\n";
  }
  for (auto [value, handlers] : cycle.softwareSmis) {
    text += "  Software SMI " + Hex(value, 2) + ": " + HandlersText(handlers) + "\n";
  }
  text += TimelineText(phases, cycle, 2);
  // These lines come after the timeline and just before the verdict, so the reasons for a bad
  // result stand next to it.
  if (cycle.sleepRefused) text += "  SLEEP NOT ENTERED: " + *cycle.sleepRefused + "\n";
  for (const std::string& difference : cycle.heldDifferences()) {
    text += "  NOT AS BEFORE SLEEP: " + difference + "\n";
  }
  text += ResumeVerdict(cycle);
  return {"s3", [&cycle, &phases, &script, controller] { return S3CycleJson(cycle, phases, script, controller); },
          std::move(text)};
}

}  // namespace sim
