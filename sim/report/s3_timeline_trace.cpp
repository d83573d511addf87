/*
 * Turns the timeline into trace events and prints them as JSON text. Metadata events name the
 * process and its three tracks first; then each phase is followed by its steps and its waits. A
 * phase's track is chosen once and passed on to its steps and waits, so a viewer nests them under
 * it by time.
 */
#include "sim/report/s3_timeline_trace.h"

#include <nlohmann/json.hpp>

#include "sim/parts/text.h"

namespace sim {
namespace {

// The values are written out as "tid", both in the events and in the metadata that names the
// tracks, so the two must agree.
enum Track : int { kSmiTrack = 1, kReplayTrack = 2, kNamedPhaseTrack = 3 };

// A phase named after its stretch is the stretch's opening one. Of those, only an SMI's carries a
// handler count, even if it is zero, so the presence of the count tells an SMI from the replay.
Track TrackOf(const TimelinePhase& phase) {
  if (phase.name != phase.stretch) return kNamedPhaseTrack;
  return phase.handlers ? kSmiTrack : kReplayTrack;
}

nlohmann::json TrackName(Track track, const char* name) {
  return {{"name", "thread_name"}, {"ph", "M"}, {"pid", 1}, {"tid", track}, {"args", {{"name", name}}}};
}

// Simulated nanoseconds as the format's microseconds.
double Microseconds(uint64_t ns) {
  // Division in floating point keeps the fraction: 1500 ns becomes 1.5.
  return static_cast<double>(ns) / 1e3;
}

nlohmann::json Span(const std::string& name, const char* category, Track track, uint64_t startNs, uint64_t ns,
                    nlohmann::json args) {
  return {{"name", name},
          {"cat", category},
          {"ph", "X"},
          {"pid", 1},
          {"tid", track},
          {"ts", Microseconds(startNs)},
          {"dur", Microseconds(ns)},
          {"args", std::move(args)}};
}

nlohmann::json TimelineTraceEvents(const std::vector<TimelinePhase>& phases) {
  nlohmann::json events = nlohmann::json::array();
  events.push_back({{"name", "process_name"}, {"ph", "M"}, {"pid", 1}, {"args", {{"name", "S3 cycle"}}}});
  events.push_back(TrackName(kSmiTrack, "SMIs"));
  events.push_back(TrackName(kReplayTrack, "boot-script replay"));
  events.push_back(TrackName(kNamedPhaseTrack, "handlers and resume phases"));
  for (const TimelinePhase& phase : phases) {
    const Track track = TrackOf(phase);
    nlohmann::json args = {{"accesses", phase.accesses}, {"stretch", phase.stretch}};
    // Left out where there is no count, so a reader can tell "no count" from a count of zero.
    if (phase.handlers) args["handlers"] = *phase.handlers;
    events.push_back(Span(phase.name, "phase", track, phase.startNs, phase.ns, std::move(args)));
    for (const TimelineStep& step : phase.steps) {
      events.push_back(
          Span(step.name, "step", track, step.startNs, step.ns, {{"accesses", step.accesses}, {"phase", phase.name}}));
    }
    for (const TimelineWait& wait : phase.waits) {
      // A wait is stored as two points in time, not as a length. The subtraction is unsigned, so
      // endNs must not lie before startNs.
      events.push_back(Span(wait.what, "wait", track, wait.startNs, wait.endNs - wait.startNs,
                            {{"register", Hex(wait.reg, 8)}, {"step", wait.step}, {"phase", phase.name}}));
    }
  }
  return {{"traceEvents", std::move(events)}, {"displayTimeUnit", "ns"}};
}

}  // namespace

std::string TimelineTraceText(const std::vector<TimelinePhase>& phases) {
  return TimelineTraceEvents(phases).dump(1) + "\n";
}

}  // namespace sim
