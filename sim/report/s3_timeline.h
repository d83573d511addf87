// The resume as the report and the timeline show it: the phases of the S3 cycle in order, the
// steps inside each, the waits that ran out, and what each part held before sleep and after.
//
// Every stretch of the cycle (an SMI, the replay) opens a phase named after it, which holds what
// ran before the first handler (the SMI command write). Each handler the SMM foundation enters
// opens a handler phase that lasts until the next handler or the end of the stretch; it takes the
// name of a phase the handler's code notes before any access or step ("ResumeRestoreHandler"), or
// else "handler of <image>". Every other phase note inside it opens a phase of that name within
// the handler ("ResumeEarlyPhase"). A step note opens a step of the current phase, which runs
// until the next note that opens a step or a phase, or the end of the stretch. A step's or a
// phase's time and accesses are what passed between its start and its end (a handler's: its
// whole span, the phases within it included). A wait that ran out belongs to the step it ran in
// (the phase, before any step); the replay's poll time-outs are waits of the replay, each named
// by its entry.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "sim/board/s3_cycle.h"

namespace sim {

struct TimelineStep {
  std::string name;
  uint64_t startNs = 0;
  uint64_t ns = 0;
  uint64_t accesses = 0;
};

struct TimelineWait {
  std::string step;  // the step it ran in; the phase's name before any step
  std::string what;
  uint64_t reg = 0;  // the register (a poll's address) it waited on
  // A poll's first read and when it gave up. A noted wait is known only by when it gave up: it
  // starts with its step (its phase, before any step).
  uint64_t startNs = 0;
  uint64_t endNs = 0;
};

struct TimelinePhase {
  std::string name;
  std::string stretch;             // the SMI or the replay it ran in
  std::optional<size_t> handlers;  // the handlers that SMI found (the stretch's first phase only)
  bool handler = false;            // a handler's phase, spanning the phases within it
  std::string inHandler;           // the handler a noted phase ran within; empty outside any
  uint64_t startNs = 0;
  uint64_t ns = 0;
  uint64_t accesses = 0;
  std::vector<TimelineStep> steps;
  std::vector<TimelineWait> waits;
};

std::vector<TimelinePhase> BuildTimeline(const S3CycleResult& cycle);
// The phases of one stretch, for a road other than the S3 cycle (the `smi` command's SMI).
void AddStretchPhases(const CycleStretch& stretch, std::vector<TimelinePhase>& phases);

// The phases as text lines indented by `indent` spaces: each handler under its stretch, each
// phase within a handler under it, each step under its phase ("ResumeRestoreHandler" >
// "ResumeEarlyPhase" > "GPP port training"). The stretch's line names the handlers it ran.
std::string PhasesText(const std::vector<TimelinePhase>& phases, int indent);
// "Waits that ran out: none", or one WAIT EXPIRED line for each.
std::string WaitsText(const std::vector<TimelinePhase>& phases, int indent);
// The phases (name, stretch, start, time, accesses, steps, "handler" / "in_handler") and the waits
// that ran out, as the JSON report lists them.
nlohmann::json PhasesJson(const std::vector<TimelinePhase>& phases);
nlohmann::json WaitsJson(const std::vector<TimelinePhase>& phases);

// "850 ns", "12.5 us", "100.00 ms".
std::string DurationText(uint64_t ns);
// "1 access", "12 accesses".
std::string AccessesText(uint64_t count);

// The report's view of the timeline and the component checks, as JSON values (keys "phases",
// "waits_expired", "components") and as text lines indented by `indent` spaces.
void AddTimelineJson(const std::vector<TimelinePhase>& phases, const S3CycleResult& cycle, nlohmann::json& section);
std::string TimelineText(const std::vector<TimelinePhase>& phases, const S3CycleResult& cycle, int indent);

}  // namespace sim
