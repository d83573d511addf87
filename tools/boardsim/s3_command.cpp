// boardsim s3: a cold boot, then one S3 cycle (sim/board/s3_cycle.h).
//
// The section "s3" (sim/report/s3_cycle_report.h) shows the replay (entries replayed, every poll that timed out with
// its entry index, address and the PCI function it polled), the 1394 controller's GUID before sleep, after the power
// loss and after the replay, and the SMIs raised with the number of handlers each found.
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
#include "sim/report/s3_cycle_report.h"
#include "sim/report/s3_timeline.h"
#include "sim/report/s3_timeline_svg.h"
#include "sim/report/s3_timeline_trace.h"
#include "tools/boardsim/command_registry.h"
#include "tools/boardsim/session.h"

namespace boardsim {
namespace {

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
              session.AddSection(sim::S3CycleSection(cycle, phases, board.firmware().bootScript().entries(),
                                                     board.pci().controllerLocation()));
            });
        if (timeline) {
          timeline->stream() << sim::TimelineSvg(phases);
          timeline->Commit();
        }
        if (timelineTrace) {
          timelineTrace->stream() << sim::TimelineTraceText(phases);
          timelineTrace->Commit();
        }
        return status == 0 && !cycle.complete() ? kExitRunFailed : status;
      };
    },
    20};

}  // namespace
}  // namespace boardsim
