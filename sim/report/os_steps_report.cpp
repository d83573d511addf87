/*
 * Reports a run of OS steps, one block per step that ran, then how the run ended and which steps
 * were left. OsStepsSection writes the text at once through StepText; its closure makes the JSON
 * later through StepJson, reading the caller's run again. The two step functions walk the same
 * outcome in parallel, so a new field usually belongs in both. Register writes and the S3 timeline
 * are formatted by helpers shared with other code.
 */
#include "sim/report/os_steps_report.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "sim/parts/text.h"
#include "sim/report/register_writes.h"
#include "sim/report/s3_timeline.h"

namespace sim {
namespace {

std::string HandlersText(size_t count) {
  if (count == 0) return "no handler registered";
  return std::to_string(count) + " handler" + (count == 1 ? "" : "s");
}

std::string ChangeName(VariableChange::Kind kind) {
  switch (kind) {
    case VariableChange::Kind::Created: return "created";
    case VariableChange::Kind::Changed: return "changed";
    case VariableChange::Kind::Deleted: return "deleted";
  }
  // The switch has no default, so a compiler can warn when a new kind lacks a case; this return
  // still gives a value for one outside the list.
  return "changed";
}

// An empty optional means that the value is withheld, so it must not print as a zero byte.
std::string ByteText(const std::optional<UINT8>& value) {
  return value ? Hex(*value, 2) : "<redacted>";
}

// The separator goes before every item but the first: "a" and "b" give "a, b". An empty list reads
// "none", so a report line never ends at its colon.
std::string Joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
  return text.empty() ? "none" : text;
}

nlohmann::json StepJson(const OsStepOutcome& outcome) {
  // Starting from array() makes an empty list print as [] and not as null, which a default json
  // would give. The lists below do the same.
  nlohmann::json smis = nlohmann::json::array();
  for (const auto& smi : outcome.smis) smis.push_back({{"smi", smi.name}, {"handlers", smi.handlers}});
  nlohmann::json variables = nlohmann::json::array();
  for (const auto& change : outcome.variables) {
    variables.push_back(
        {{"change", ChangeName(change.kind)}, {"name", Utf16ToUtf8(change.name)}, {"image", change.image}});
  }
  nlohmann::json cmos = nlohmann::json::array();
  for (const auto& change : outcome.cmos) {
    cmos.push_back(
        {{"token", Hex(change.token, 4)}, {"old", ByteText(change.oldValue)}, {"new", ByteText(change.newValue)}});
  }
  nlohmann::json codes = nlohmann::json::array();
  for (uint8_t code : outcome.postCodes) codes.push_back(Hex(code, 2));

  nlohmann::json json = {{"step", outcome.step},
                         {"smis", smis},
                         {"registers", RegisterWritesJson(outcome.registers)},
                         {"registers_complete", outcome.registersComplete},
                         {"variables", variables},
                         {"cmos", cmos},
                         {"boot_script_entries_added", outcome.bootScriptEntries},
                         {"post_codes", codes}};
  if (outcome.s3) {
    json["resume_complete"] = outcome.s3->complete();
    nlohmann::json s3;
    AddTimelineJson(BuildTimeline(*outcome.s3), *outcome.s3, s3);
    json["s3"] = s3;
  }
  // This key and the ones after it appear only when they apply, so a reader must test for their
  // presence.
  if (outcome.bootedFromS4) json["next_boot"] = "s4-resume";
  if (outcome.droppedAtSmram) json["dropped_at_smram"] = true;
  // A platform end takes precedence over the watchdog, here and in StepText, so a step names a
  // single cause.
  if (outcome.end) {
    json["ended_by"] = PlatformEndText(*outcome.end);
  } else if (outcome.stoppedByWatchdog) {
    json["ended_by"] = "watchdog";
  }
  return json;
}

std::string StepText(size_t index, const OsStepOutcome& outcome) {
  std::vector<std::string> smiTexts;
  for (const auto& smi : outcome.smis) smiTexts.push_back(smi.name + " (" + HandlersText(smi.handlers) + ")");
  std::vector<std::string> variableTexts;
  for (const auto& change : outcome.variables) {
    variableTexts.push_back(ChangeName(change.kind) + " " + Utf16ToUtf8(change.name));
  }
  std::vector<std::string> cmosTexts;
  for (const auto& change : outcome.cmos) {
    cmosTexts.push_back(Hex(change.token, 4) + " " + ByteText(change.oldValue) + " -> " + ByteText(change.newValue));
  }
  std::vector<std::string> codeTexts;
  for (uint8_t code : outcome.postCodes) codeTexts.push_back(Hex(code, 2));

  // `index` counts from 0, the printed step from 1.
  std::string text = "  Step " + std::to_string(index + 1) + ": " + outcome.step + "\n";
  text += "    SMIs: " + Joined(smiTexts) + "\n";
  text += RegisterWritesLines(outcome.registers, 4);
  if (!outcome.registersComplete) text += "    (the trace is off or full: not every write is shown)\n";
  if (outcome.s3) {
    const std::optional<std::string> endedBy = outcome.s3->endText();
    // An incomplete resume is reported first, even if it also has an end text; the end is named
    // only for a resume that completed.
    text += std::string("    Resume: ") +
            (!outcome.s3->complete() ? "INCOMPLETE (run `boardsim s3` for the details)"
             : endedBy               ? "ended by " + *endedBy
                                     : "complete") +
            ", " + std::to_string(outcome.s3->replay.entries_run) + " script entries replayed\n";
    text += TimelineText(BuildTimeline(*outcome.s3), *outcome.s3, 4);
  }
  if (outcome.bootedFromS4) text += "    Powered off, then the next boot in boot mode S4 resume, up to the hand-off\n";
  if (outcome.droppedAtSmram) text += "    The write reached SMRAM, which is closed to the OS: dropped\n";
  text += "    Variables: " + Joined(variableTexts) + "\n";
  text += "    CMOS: " + Joined(cmosTexts) + "\n";
  text += "    Boot-script entries added: " + std::to_string(outcome.bootScriptEntries) + "\n";
  text += "    Post codes: " + Joined(codeTexts) + "\n";
  if (outcome.end) {
    text += "    ENDED by " + PlatformEndText(*outcome.end) + " in this step\n";
  } else if (outcome.stoppedByWatchdog) {
    text += "    STOPPED by the watchdog in this step\n";
  }
  return text;
}

}  // namespace

ReportSection OsStepsSection(const OsStepsRun& run, const std::vector<OsStep>& steps, const std::string& end) {
  std::string text = "Steps:\n";
  for (size_t i = 0; i < run.ran.size(); ++i) text += StepText(i, run.ran[i]);
  std::vector<std::string> notRun;
  // The outcomes match the first steps one to one, so the rest begin at run.ran.size(): with five
  // steps and two outcomes, steps[2] to steps[4] are listed.
  for (size_t i = run.ran.size(); i < steps.size(); ++i) notRun.push_back(Printable(steps[i].text));
  text += "  End: " + end + "\n";
  if (!notRun.empty()) {
    // The reason hangs on the exact string "watchdog"; any other `end` says that the platform was
    // down.
    text += std::string("  Not run (") +
            (end == "watchdog" ? "the watchdog stopped the run" : "the platform was down") + "): " + Joined(notRun) +
            "\n";
  }
  // `run` and `steps` are captured by reference and must outlive the section, unchanged, until its
  // JSON is made; `end` is copied.
  return {"run",
          [&run, &steps, end] {
            nlohmann::json list = nlohmann::json::array();
            for (const OsStepOutcome& outcome : run.ran) list.push_back(StepJson(outcome));
            nlohmann::json notRunJson = nlohmann::json::array();
            for (size_t i = run.ran.size(); i < steps.size(); ++i) notRunJson.push_back(steps[i].text);
            return nlohmann::json{{"steps", list}, {"end", end}, {"not_run", notRunJson}};
          },
          std::move(text)};
}

}  // namespace sim
