// boardsim s3: a cold boot, then one S3 cycle (sim/board/s3_cycle.h).
//
// The section "s3" shows the replay (entries replayed, every poll that timed out with its entry
// index, address and the PCI function it polled), the 1394 controller's GUID before sleep, after
// the power loss and after the replay, and the SMIs raised with the number of handlers each found.
//
// Then the resume phase by phase (sim/report/s3_timeline.h): the phases in order with the steps
// the code noted inside each, each with its simulated time and accesses, the waits that ran out,
// and what each component held before sleep and after the resume, compared value by value: that
// comparison alone decides whether a component works as before sleep. `--timeline FILE.svg` draws
// the same as a picture (sim/report/s3_timeline_svg.h), `--timeline-trace FILE.json` writes it as
// Chrome trace-event JSON for a trace viewer (sim/report/s3_timeline_trace.h); the files are
// opened before the board powers on, so one that cannot be created refuses the run (exit 2)
// before it changes anything.
//
// An incomplete resume (the OS's sleep request entered no sleep state, a poll timed out, the 1394
// GUID not restored, or a component value not held again, listed under "held_differences")
// prints and saves the full report as usual; the text says "TIMEOUT", "NOT RESTORED" or "NOT AS
// BEFORE SLEEP", the JSON section has "complete": false, and the exit status is 1, so a script
// notices without reading the report.
//
// A reset or power-off anywhere in the cycle (the chipset's reset request or timed power cycle at
// the end of the last resume phase, chosen by the ChipsetConfig block) and a watchdog stop end it
// where they come; the section still shows what ran up to there, with an "ENDED by ... in PHASE /
// STEP" line (JSON: s3.ended {by, phase, step}). Such a cycle is judged on what ran before the
// end: a reset is no failure (exit status 0 unless a poll had timed out or the replay did not
// restore the GUID), the watchdog exits 3 as everywhere.
#include <memory>
#include <optional>
#include <string>

#include "sim/board/s3_cycle.h"
#include "sim/parts/text.h"
#include "sim/report/report.h"
#include "sim/report/s3_timeline.h"
#include "sim/report/s3_timeline_svg.h"
#include "sim/report/s3_timeline_trace.h"
#include "tools/boardsim/command_registry.h"
#include "tools/boardsim/session.h"

namespace boardsim {
namespace {

std::string LocationText(const sim::PciLocation& at) {
  return sim::HexDigits(at.bus, 2) + ":" + sim::HexDigits(at.device, 2) + "." + std::to_string(at.function);
}

// The function a boot-script entry reaches when the replay runs it: PCI entries through their
// own address form, memory entries when they fall in the enhanced configuration window.
std::optional<sim::PciLocation> FunctionReached(const sim::BootScriptEntry& entry) {
  bool pci = entry.kind == sim::BootScriptEntry::Kind::PciWrite || entry.kind == sim::BootScriptEntry::Kind::PciPoll;
  uint64_t address = pci ? sim::BootScriptPciToConfigAddress(entry.address) : entry.address;
  if (address < sim::Bus::kEnhancedConfigBase ||
      address - sim::Bus::kEnhancedConfigBase >= sim::Bus::kEnhancedConfigSize) {
    return std::nullopt;
  }
  return sim::EnhancedConfigLocation(address - sim::Bus::kEnhancedConfigBase);
}

nlohmann::json GuidJson(const std::optional<uint64_t>& guid) {
  return guid ? nlohmann::json(sim::Hex(*guid, 16)) : nlohmann::json();
}

std::string GuidText(const std::optional<uint64_t>& guid) {
  return guid ? sim::Hex(*guid, 16) : "none";
}

std::string HandlersText(size_t count) {
  if (count == 0) return "no handler registered";
  return std::to_string(count) + " handler" + (count == 1 ? "" : "s");
}

// The last line. A cycle the platform's reset or power-off cut short is judged on what ran
// before the end (exit status 0 unless that found something); one the watchdog stopped exits 3.
std::string ResumeVerdict(const sim::S3CycleResult& cycle) {
  if (cycle.stoppedByWatchdog) return "  Resume STOPPED by the watchdog (exit status 3)\n";
  if (!cycle.complete()) return "  Resume INCOMPLETE (exit status 1)\n";
  if (cycle.end) return "  Resume ended by " + sim::PlatformEndText(*cycle.end) + ", nothing found wanting before it\n";
  return "  Resume complete\n";
}

ReportSection Describe(const sim::S3CycleResult& cycle, const std::vector<sim::TimelinePhase>& phases,
                       const std::vector<sim::BootScriptEntry>& script, const sim::PciLocation& controller) {
  nlohmann::json timeouts = nlohmann::json::array();
  std::string timeoutLines;
  for (const sim::ScriptTimeout& timeout : cycle.replay.timeouts) {
    const sim::BootScriptEntry& entry = script[timeout.entry];
    std::optional<sim::PciLocation> polled = FunctionReached(entry);
    bool atController = polled && *polled == controller;
    timeouts.push_back({{"entry", timeout.entry},
                        {"address", sim::Hex(entry.address)},
                        {"function", polled ? nlohmann::json(LocationText(*polled)) : nlohmann::json()},
                        {"at_controller", atController},
                        {"image", entry.image},
                        {"message", timeout.message}});
    timeoutLines += "    TIMEOUT entry " + std::to_string(timeout.entry) + " (" + entry.image +
                    "): " + sim::BootScriptEntryToText(entry);
    if (polled) {
      timeoutLines += atController ? ", at the 1394 controller"
                                   : ", at " + LocationText(*polled) + ", which is not the 1394 controller (" +
                                         LocationText(controller) + ")";
    }
    timeoutLines += "\n      " + timeout.message + "\n";
  }

  nlohmann::json smis = nlohmann::json::array();
  std::string smiLines;
  for (auto [value, handlers] : cycle.softwareSmis) {
    smis.push_back({{"value", sim::Hex(value, 2)}, {"handlers", handlers}});
    smiLines += "  Software SMI " + sim::Hex(value, 2) + ": " + HandlersText(handlers) + "\n";
  }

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
  sim::AddTimelineJson(phases, cycle, json);

  std::string text = "S3 cycle:\n";
  text += "  1394 controller GUID before sleep: " + GuidText(cycle.guidBeforeSleep) + "\n";
  text += "  Sleep-entry SMI S3: " + HandlersText(cycle.sleepHandlers) + "\n";
  // The power goes right after the sleep entry, before the replay's stretch begins.
  const bool poweredOff = cycle.stretches.size() > 1;
  text += "  1394 controller GUID after power loss: " +
          (poweredOff || !cycle.endText() ? GuidText(cycle.guidAfterPowerLoss) : "not reached") + "\n";
  text += "  Resume script: " + std::to_string(cycle.replay.entries_run) + " of " +
          std::to_string(cycle.scriptEntries) + " entries replayed, " + std::to_string(cycle.replay.timeouts.size()) +
          " poll" + (cycle.replay.timeouts.size() == 1 ? "" : "s") + " timed out\n" + timeoutLines;
  if (cycle.replayed) {
    text += "  1394 controller GUID after replay: " + GuidText(cycle.guidAfterReplay) +
            (cycle.guidRestored() ? " (as before sleep)" : " (NOT RESTORED: differs from before sleep)") + "\n";
  } else {
    text += "  1394 controller GUID after replay: not read (the replay did not finish)\n";
  }
  text += smiLines;
  text += sim::TimelineText(phases, cycle, 2);
  if (cycle.sleepRefused) text += "  SLEEP NOT ENTERED: " + *cycle.sleepRefused + "\n";
  for (const std::string& difference : cycle.heldDifferences()) {
    text += "  NOT AS BEFORE SLEEP: " + difference + "\n";
  }
  text += ResumeVerdict(cycle);
  return {"s3", json, text};
}

const BoardsimCommand kS3{
    "s3",
    "Boot, then sleep entry, S3 resume script replay, software SMIs 0xB3 and 0xB4; exit status 1 "
    "when a script poll times out, the 1394 GUID is not restored or a component does not hold what it held "
    "before sleep",
    [](CommandLine& command) {
      auto timelineFile = std::make_shared<std::string>();
      auto timelineTraceFile = std::make_shared<std::string>();
      command.Add("--timeline", *timelineFile,
                  "Draw the resume's phases and steps on a simulated-time axis as SVG to FILE (- for stdout)");
      command.Add("--timeline-trace", *timelineTraceFile,
                  "Write the resume's SMIs, phases, steps and waits to FILE (- for stdout) as Chrome "
                  "trace-event JSON, for Perfetto or chrome://tracing");
      command.footer = "A resume-script poll that never comes true is abandoned after " +
                       std::to_string(sim::kPollTimeoutNs / 1'000'000) +
                       " ms of simulated time and the replay goes on; the report shows it as a TIMEOUT line "
                       "(JSON: s3.replay.timed_out, s3.replay.timeouts). Such a poll, or a 1394 controller "
                       "that does not hold after the replay the GUID it held before sleep, makes the resume "
                       "incomplete (JSON: s3.complete false) and the exit status 1; the report and the state "
                       "are still written. So does a component that does not hold after the resume what it "
                       "held before sleep (JSON: s3.components, s3.held_differences). A reset or power-off inside the "
                       "cycle (ChipsetConfig ResetRequest) ends it there; the report shows what ran up to it and "
                       "an ENDED line (JSON: s3.ended), and the exit status is 0 unless what ran had failed.";
      return [timelineFile, timelineTraceFile](Session& session) {
        std::unique_ptr<OutputFile> timeline;
        if (!timelineFile->empty()) timeline = session.OpenOutput(*timelineFile, "timeline file");
        std::unique_ptr<OutputFile> timelineTrace;
        if (!timelineTraceFile->empty()) timelineTrace = session.OpenOutput(*timelineTraceFile, "timeline trace file");
        sim::S3CycleResult cycle;
        bool began = false;  // the boot handed off and the cycle began (a boot cut short has no s3 section)
        std::vector<sim::TimelinePhase> phases;
        int status = session.Run(
            [&] {
              session.Boot();
              began = true;
              sim::RunS3Cycle(session.board(), cycle);
            },
            [&] {
              if (!began) return;
              sim::Board& board = session.board();
              phases = sim::BuildTimeline(cycle);
              session.AddSection(
                  Describe(cycle, phases, board.firmware().bootScript().entries(), board.pci().controllerLocation()));
            });
        if (timeline) {
          timeline->stream() << sim::TimelineSvg(phases);
          timeline->Commit();
        }
        if (timelineTrace) {
          timelineTrace->stream() << sim::TimelineTraceEvents(phases).dump(1) << "\n";
          timelineTrace->Commit();
        }
        return status == 0 && !cycle.complete() ? kExitRunFailed : status;
      };
    },
    20};

}  // namespace
}  // namespace boardsim
