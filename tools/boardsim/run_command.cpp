// boardsim run STEP...: a cold boot, then the OS-side steps in order on the same board
// (sim/board/os_steps.h). Every step is parsed before the board powers on, so a malformed one is
// refused (exit status 2) with nothing run and no state changed. The section "run" lists, per
// step, the SMIs it raised with the handlers each found, the registers firmware wrote (the last
// value of each), the variables, CMOS tokens, boot-script entries and post codes it changed, and
// how the run ended ("handed off", "reset (0xCF9 0x06)", "powered off (S5)", ...; a reset is not
// a failure), with the steps a reset or power-off left unrun. A sleep:s3 also shows the resume's
// phases, steps, waits that ran out and component checks as `s3` does (JSON: the step's "s3");
// one whose resume is incomplete makes the exit status 1, as `s3` does. The step in which the
// platform or the watchdog ended the run is shown with what it did up to the end ("ENDED by ...
// in this step", JSON "ended_by"; a sleep:s3's phases up to it).
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/board/os_steps.h"
#include "sim/parts/text.h"
#include "sim/report/s3_timeline.h"
#include "tools/boardsim/command_registry.h"
#include "tools/boardsim/session.h"

namespace boardsim {
namespace {

std::string HandlersText(size_t count) {
  if (count == 0) return "no handler registered";
  return std::to_string(count) + " handler" + (count == 1 ? "" : "s");
}

std::string ChangeName(sim::VariableChange::Kind kind) {
  switch (kind) {
    case sim::VariableChange::Kind::Created: return "created";
    case sim::VariableChange::Kind::Changed: return "changed";
    case sim::VariableChange::Kind::Deleted: return "deleted";
  }
  return "changed";
}

nlohmann::json ByteJson(const std::optional<UINT8>& value) {
  return value ? nlohmann::json(sim::Hex(*value, 2)) : nlohmann::json("<redacted>");
}

std::string Joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
  return text.empty() ? "none" : text;
}

// One step's JSON object and text lines. Variable data is not shown (the step names what
// changed; the board report holds the values, password stores redacted).
std::pair<nlohmann::json, std::string> Describe(size_t index, const sim::OsStepOutcome& outcome) {
  nlohmann::json smis = nlohmann::json::array();
  std::vector<std::string> smiTexts;
  for (const auto& smi : outcome.smis) {
    smis.push_back({{"smi", smi.name}, {"handlers", smi.handlers}});
    smiTexts.push_back(smi.name + " (" + HandlersText(smi.handlers) + ")");
  }
  nlohmann::json registers = nlohmann::json::array();
  std::vector<std::string> registerTexts;
  for (const auto& write : outcome.registers) {
    const std::string value = sim::FormatValue(write.value, write.width);
    registers.push_back({{"target", write.target}, {"value", value}});
    registerTexts.push_back(write.target + " = " + value);
  }
  nlohmann::json variables = nlohmann::json::array();
  std::vector<std::string> variableTexts;
  for (const auto& change : outcome.variables) {
    const std::string name = sim::Utf16ToUtf8(change.name);
    variables.push_back({{"change", ChangeName(change.kind)}, {"name", name}, {"image", change.image}});
    variableTexts.push_back(ChangeName(change.kind) + " " + name);
  }
  nlohmann::json cmos = nlohmann::json::array();
  std::vector<std::string> cmosTexts;
  for (const auto& change : outcome.cmos) {
    cmos.push_back(
        {{"token", sim::Hex(change.token, 4)}, {"old", ByteJson(change.oldValue)}, {"new", ByteJson(change.newValue)}});
    cmosTexts.push_back(sim::Hex(change.token, 4) + " " + ByteJson(change.oldValue).get<std::string>() + " -> " +
                        ByteJson(change.newValue).get<std::string>());
  }
  std::vector<std::string> codeTexts;
  nlohmann::json codes = nlohmann::json::array();
  for (uint8_t code : outcome.postCodes) {
    codes.push_back(sim::Hex(code, 2));
    codeTexts.push_back(sim::Hex(code, 2));
  }

  nlohmann::json json = {{"step", outcome.step},
                         {"smis", smis},
                         {"registers", registers},
                         {"registers_complete", outcome.registersComplete},
                         {"variables", variables},
                         {"cmos", cmos},
                         {"boot_script_entries_added", outcome.bootScriptEntries},
                         {"post_codes", codes}};
  std::string text = "  Step " + std::to_string(index + 1) + ": " + outcome.step + "\n";
  text += "    SMIs: " + Joined(smiTexts) + "\n";
  text += "    Registers written: " + Joined(registerTexts) +
          (outcome.registersComplete ? "" : " (the trace is off or full: not all shown)") + "\n";
  if (outcome.s3) {
    json["resume_complete"] = outcome.s3->complete();
    const std::optional<std::string> endedBy = outcome.s3->endText();
    text += std::string("    Resume: ") +
            (!outcome.s3->complete() ? "INCOMPLETE (run `boardsim s3` for the details)"
             : endedBy               ? "ended by " + *endedBy
                                     : "complete") +
            ", " + std::to_string(outcome.s3->replay.entries_run) + " script entries replayed\n";
    const std::vector<sim::TimelinePhase> phases = sim::BuildTimeline(*outcome.s3);
    nlohmann::json s3;
    sim::AddTimelineJson(phases, *outcome.s3, s3);
    json["s3"] = s3;
    text += sim::TimelineText(phases, *outcome.s3, 4);
  }
  if (outcome.bootedFromS4) {
    json["next_boot"] = "s4-resume";
    text += "    Powered off, then the next boot in boot mode S4 resume, up to the hand-off\n";
  }
  if (outcome.droppedAtSmram) {
    json["dropped_at_smram"] = true;
    text += "    The write reached SMRAM, which is closed to the OS: dropped\n";
  }
  text += "    Variables: " + Joined(variableTexts) + "\n";
  text += "    CMOS: " + Joined(cmosTexts) + "\n";
  text += "    Boot-script entries added: " + std::to_string(outcome.bootScriptEntries) + "\n";
  text += "    Post codes: " + Joined(codeTexts) + "\n";
  if (outcome.end) {
    json["ended_by"] = sim::PlatformEndText(*outcome.end);
    text += "    ENDED by " + sim::PlatformEndText(*outcome.end) + " in this step\n";
  } else if (outcome.stoppedByWatchdog) {
    json["ended_by"] = "watchdog";
    text += "    STOPPED by the watchdog in this step\n";
  }
  return {json, text};
}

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
              const std::vector<sim::OsStepOutcome>& ran = run.ran;
              nlohmann::json list = nlohmann::json::array();
              std::string text = "Steps:\n";
              for (size_t i = 0; i < ran.size(); ++i) {
                auto [json, lines] = Describe(i, ran[i]);
                list.push_back(json);
                text += lines;
              }
              std::string end = !ran.empty() && ran.back().end ? sim::PlatformEndText(*ran.back().end) : "handed off";
              // The board's own word: also a watchdog stop in the boot after a sleep:s4 step.
              if (std::optional<std::string> ended = session.board().EndedBy()) end = *ended;
              nlohmann::json notRun = nlohmann::json::array();
              std::vector<std::string> notRunTexts;
              for (size_t i = run.ran.size(); i < steps.size(); ++i) {
                notRun.push_back(steps[i].text);
                notRunTexts.push_back(sim::Printable(steps[i].text));
              }
              text += "  End: " + end + "\n";
              if (!notRunTexts.empty()) {
                text += std::string("  Not run (") +
                        (end == "watchdog" ? "the watchdog stopped the run" : "the platform was down") +
                        "): " + Joined(notRunTexts) + "\n";
              }
              session.AddSection({"run", {{"steps", list}, {"end", end}, {"not_run", notRun}}, text});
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
