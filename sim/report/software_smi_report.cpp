/*
 * Builds the report sections for a software SMI, each made of a key, a callable that yields the
 * JSON, and finished text. The text is composed at once, while the JSON is made when the callable
 * runs. Each section about an SMI's outcome first asks whether run.after holds registers: if not,
 * the run ended inside the SMI, and the section says what ended it instead of showing results. The
 * "smi" section reads the run again through a reference when its JSON is made; the "guid" sections
 * carry copies of what they need.
 */
#include "sim/report/software_smi_report.h"

#include <nlohmann/json.hpp>
#include <vector>

#include "sim/parts/text.h"
#include "sim/report/register_writes.h"
#include "sim/report/s3_timeline.h"

namespace sim {
namespace {

nlohmann::json RegistersJson(const SmiRegisters& r) {
  return {{"eax", Hex(r.eax, 8)}, {"ebx", Hex(r.ebx, 8)}, {"ecx", Hex(r.ecx, 8)},
          {"edx", Hex(r.edx, 8)}, {"esi", Hex(r.esi, 8)}, {"edi", Hex(r.edi, 8)}};
}

std::string RegistersText(const SmiRegisters& r) {
  return "EAX=" + Hex(r.eax, 8) + " EBX=" + Hex(r.ebx, 8) + " ECX=" + Hex(r.ecx, 8) + " EDX=" + Hex(r.edx, 8) +
         " ESI=" + Hex(r.esi, 8) + " EDI=" + Hex(r.edi, 8);
}

// The space goes before each byte but the first, so none trails; a count of 0 gives an empty
// string.
std::string SpacedHex(const uint8_t* bytes, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += (i ? " " : "") + HexBytes(bytes + i, 1);
  return text;
}

// "none, the platform ended the run inside the SMI: reset (0xCF9 0x06)".
std::string EndedInsideText(const SmiOutcome& outcome) {
  // The watchdog is recognised by this exact text in endedBy; any other value is shown as the
  // platform's reason.
  return outcome.endedBy == "watchdog" ? "none, the watchdog stopped the run inside the SMI"
                                       : "none, the platform ended the run inside the SMI: " + outcome.endedBy;
}

// Gathers the phases of all stretches into one list, in the order they ran. The JSON and the text
// both start from it, so they describe the same phases.
std::vector<TimelinePhase> PhasesOf(const SoftwareSmiRun& run) {
  std::vector<TimelinePhase> phases;
  for (const CycleStretch& stretch : run.stretches) AddStretchPhases(stretch, phases);
  return phases;
}

// What the SMI did, after its registers: the handlers that ran, their phases and steps, the waits
// that ran out, its post codes and every register firmware wrote.
void AddActivityJson(const SoftwareSmiRun& run, nlohmann::json& json) {
  const std::vector<TimelinePhase> phases = PhasesOf(run);
  nlohmann::json handlers = nlohmann::json::array();
  for (const TimelinePhase& phase : phases) {
    // Only phases that span a whole handler count, not those noted within one. A handler entered
    // twice is listed twice.
    if (phase.handler) handlers.push_back(phase.name);
  }
  // Made an array explicitly, so that a run without post codes gives an empty list and not null.
  nlohmann::json codes = nlohmann::json::array();
  for (uint8_t code : run.postCodes) codes.push_back(Hex(code, 2));
  json["handlers_run"] = handlers;
  json["phases"] = PhasesJson(phases);
  json["waits_expired"] = WaitsJson(phases);
  json["post_codes"] = codes;
  json["registers"] = RegisterWritesJson(run.registers);
  json["registers_complete"] = run.registersComplete;
}

std::string ActivityText(const SoftwareSmiRun& run) {
  const std::vector<TimelinePhase> phases = PhasesOf(run);
  std::string codes;
  for (uint8_t code : run.postCodes) codes += (codes.empty() ? "" : ", ") + Hex(code, 2);
  std::string text = "  Phases:\n" + PhasesText(phases, 4) + WaitsText(phases, 2);
  text += "  Post codes: " + (codes.empty() ? std::string("none") : codes) + "\n";
  text += RegisterWritesLines(run.registers, 2);
  // Without this line, a list cut short would read as everything the firmware wrote; the JSON says
  // the same through "registers_complete".
  if (!run.registersComplete) text += "  (the trace is off or full: not every write is shown)\n";
  return text;
}

}  // namespace

ReportSection SoftwareSmiSection(const SoftwareSmi& smi, const SmiOutcome& outcome) {
  const SoftwareSmiRun& run = outcome.run;
  std::string text = "Software SMI " + Hex(smi.value, 2) + " on CPU " + std::to_string(smi.cpu) +
                     "\n  before: " + RegistersText(smi.registers) +
                     "\n  after:  " + (run.after ? RegistersText(*run.after) : EndedInsideText(outcome)) + "\n" +
                     ActivityText(run);
  // The callable outlives this function. It copies smi and endedBy but holds the run by reference,
  // so the caller must keep the SoftwareSmiRun alive, and unchanged, until the JSON has been made;
  // the SmiOutcome itself may go earlier.
  return {"smi",
          [smi, &run, endedBy = outcome.endedBy] {
            // "after" is always present and is null when the SMI did not return; "ended_inside"
            // appears only in that case.
            nlohmann::json json = {{"value", Hex(smi.value, 2)},
                                   {"cpu", smi.cpu},
                                   {"before", RegistersJson(smi.registers)},
                                   {"after", run.after ? RegistersJson(*run.after) : nlohmann::json()}};
            if (!run.after) json["ended_inside"] = endedBy;
            AddActivityJson(run, json);
            return json;
          },
          std::move(text)};
}

ReportSection GuidReadSection(const SmiOutcome& outcome) {
  // The record is taken from the registers after the SMI, so without them there is nothing to
  // decode, and run.after must not be dereferenced.
  if (!outcome.run.after) {
    return {"guid",
            [endedBy = outcome.endedBy] {
              return nlohmann::json{{"guid", nullptr}, {"ended_inside", endedBy}};
            },
            "1394 GUID record: not read; after: " + EndedInsideText(outcome) + "\n"};
  }
  const GuidRecord record = GuidRecordAnswered(*outcome.run.after);
  // The decoded record is captured by value, so this section does not depend on the outcome once
  // it is built.
  return {
      "guid",
      [record] {
        return nlohmann::json{{"guid", HexBytes(record.guid.data(), 8)}, {"checksum", Hex(record.checksum, 2)}};
      },
      "1394 GUID record: " + SpacedHex(record.guid.data(), 8) + ", checksum " + HexBytes(&record.checksum, 1) + "\n"};
}

// "set" holds the bytes that were asked for, not bytes read back. Whether the SMI returned decides
// the wording, and "ended_inside" marks the JSON of one that did not.
ReportSection GuidWriteSection(const std::array<uint8_t, 8>& guid, const SmiOutcome& outcome) {
  const std::string bytes = HexBytes(guid.data(), 8);
  if (!outcome.run.after) {
    // The handler may have stored the record before the end: the next boot shows it.
    return {"guid",
            [bytes, endedBy = outcome.endedBy] {
              return nlohmann::json{{"set", bytes}, {"ended_inside", endedBy}};
            },
            "1394 GUID write of " + SpacedHex(guid.data(), 8) + " did not return; after: " + EndedInsideText(outcome) +
                "\n"};
  }
  return {"guid",
          [bytes] {
            return nlohmann::json{{"set", bytes}};
          },
          "1394 GUID written: " + SpacedHex(guid.data(), 8) + " (the controller takes it at the next boot)\n"};
}

// Takes no outcome, only the SMI whose value the text names. "answered" is written only here, so
// its presence marks this case.
ReportSection GuidUnansweredSection(const SoftwareSmi& smi) {
  return {"guid",
          [] {
            return nlohmann::json{{"answered", false}};
          },
          "No handler answered software SMI " + Hex(smi.value, 2) + ": nothing was read or written\n"};
}

}  // namespace sim
