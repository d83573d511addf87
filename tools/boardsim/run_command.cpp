// boardsim run STEP...: a cold boot, then the OS-side steps in order on the same board
// (sim/board/os_steps.h). Every step is parsed before the board powers on, so a malformed one is
// refused (exit status 2) with nothing run and no state changed. The section "run"
// (sim/report/os_steps_report.h) lists, per step, the SMIs it raised with the handlers each found,
// every register write firmware made in order (a register's writes in a row folded into one item),
// the variables, CMOS tokens, boot-script entries and post codes it changed, and how the run ended
// ("handed off", "reset (0xCF9 0x06)", "powered off (S5)", ...; a reset is not a failure), with the
// steps a reset or power-off left unrun. A sleep:s3 also shows the resume's phases, steps, waits
// that ran out and component checks as `s3` does (JSON: the step's "s3"); one whose resume is
// incomplete makes the exit status 1, as `s3` does. The step in which the platform or the watchdog
// ended the run is shown with what it did up to the end ("ENDED by ... in this step", JSON
// "ended_by"; a sleep:s3's phases up to it).
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/board/os_steps.h"
#include "sim/report/os_steps_report.h"
#include "tools/boardsim/command_registry.h"
#include "tools/boardsim/session.h"

namespace boardsim {
namespace {

const BoardsimCommand kRun{
    "run",
    "Boot, then OS-side steps in order: smi:V, sleep:s3|s4|s5, power-button, smi-source, "
    "io-write:PORT:VALUE, mem-write:ADDR:WIDTH:VALUE",
    [](CommandLine& command) {
      auto texts = std::make_shared<std::vector<std::string>>();
      command.Add("STEP", *texts, "Steps, run in order after the boot").Required();
      command.footer =
          "Numbers are decimal or 0x hex. io-write takes its width from the value's digits (0x06 "
          "8-bit, 0x0006 16-bit, 0x00000006 32-bit), else the smallest that holds the value; "
          "mem-write's WIDTH is 8, 16, 32 or 64 bits. No step may follow sleep:s5; a step in which "
          "the platform resets or powers off ends the run there, and the later steps are listed as "
          "not run. A malformed step is refused (exit status 2) before anything runs.";
      return [texts](Session& session) {
        std::vector<sim::OsStep> steps;
        try {
          steps = sim::ParseOsSteps(*texts);
        } catch (const sim::OsStepError& error) {
          throw BadInput(error.what());
        }
        sim::OsStepsRun run;
        const int status = session.Run(
            [&] {
              sim::BootAndRunOsSteps(session.board(), steps, run,
                                     [&]() -> sim::Board& { return session.PowerOffAfterS4(); });
            },
            [&] {
              if (!run.booted) return;
              std::string end =
                  !run.ran.empty() && run.ran.back().end ? sim::PlatformEndText(*run.ran.back().end) : "handed off";
              // The board's own word: also a watchdog stop in the boot after a sleep:s4 step.
              if (std::optional<std::string> ended = session.board().EndedBy()) end = *ended;
              session.AddSection(sim::OsStepsSection(run, steps, end));
            });
        const bool resumeIncomplete =
            std::any_of(run.ran.begin(), run.ran.end(),
                        [](const sim::OsStepOutcome& outcome) { return outcome.s3 && !outcome.s3->complete(); });
        return status == 0 && resumeIncomplete ? kExitRunFailed : status;
      };
    },
    25};

}  // namespace
}  // namespace boardsim
