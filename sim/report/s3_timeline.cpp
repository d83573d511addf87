#include "sim/report/s3_timeline.h"

#include <cstdio>

#include "sim/bus/trace.h"
#include "sim/parts/text.h"

namespace sim {
namespace {

// A part holding more values than this shows only those that differ in the text report; the
// JSON report holds every value.
constexpr size_t kValuesShownInFull = 8;

struct Mark {
  uint64_t ns;
  uint64_t seq;
};

class StretchBuilder {
 public:
  StretchBuilder(const CycleStretch& stretch, std::vector<TimelinePhase>& phases) : stretch_(stretch), phases_(phases) {
    OpenPhase(stretch.name, {stretch.startNs, stretch.startSeq});
    phases_.back().handlers = stretch.handlers;
  }

  void Add(const Note& note) {
    const Mark at{note.t_ns, note.seq};
    switch (note.kind) {
      case NoteKind::Phase: OpenPhase(note.text, at); break;
      case NoteKind::Step:
        CloseStep(at);
        phases_.back().steps.push_back({note.text, at.ns, 0, 0});
        stepStart_ = at;
        stepOpen_ = true;
        break;
      case NoteKind::WaitExpired: {
        TimelinePhase& phase = phases_.back();
        const bool inStep = stepOpen_ && !phase.steps.empty();
        const std::string& step = inStep ? phase.steps.back().name : phase.name;
        phase.waits.push_back({step, note.text, note.reg, inStep ? stepStart_.ns : phaseStart_.ns, at.ns});
        break;
      }
    }
  }

  void Finish() { ClosePhase({stretch_.endNs, stretch_.endSeq}); }

 private:
  void OpenPhase(const std::string& name, Mark at) {
    if (!phases_.empty() && open_) ClosePhase(at);
    phases_.push_back({name, stretch_.name, std::nullopt, at.ns, 0, 0, {}, {}});
    phaseStart_ = at;
    open_ = true;
  }

  void CloseStep(Mark at) {
    if (!stepOpen_) return;
    stepOpen_ = false;
    TimelineStep& step = phases_.back().steps.back();
    step.ns = at.ns - stepStart_.ns;
    step.accesses = at.seq - stepStart_.seq;
  }

  void ClosePhase(Mark at) {
    CloseStep(at);
    TimelinePhase& phase = phases_.back();
    phase.ns = at.ns - phaseStart_.ns;
    phase.accesses = at.seq - phaseStart_.seq;
    open_ = false;
  }

  const CycleStretch& stretch_;
  std::vector<TimelinePhase>& phases_;
  Mark phaseStart_{};
  Mark stepStart_{};
  bool open_ = false;
  bool stepOpen_ = false;
};

std::string CountText(uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

nlohmann::json OptionalText(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json();
}

// Where a cycle cut short ended: in the last phase that ran, in its last step (in the replay, the
// entry that was running).
struct CycleEnd {
  std::string by;  // the run-end text
  std::string phase;
  std::optional<std::string> step;
};

std::optional<CycleEnd> EndOf(const std::vector<TimelinePhase>& phases, const S3CycleResult& cycle) {
  const std::optional<std::string> by = cycle.endText();
  if (!by || phases.empty()) return std::nullopt;
  const TimelinePhase& last = phases.back();
  CycleEnd end{*by, last.name, std::nullopt};
  if (!last.steps.empty()) {
    end.step = last.steps.back().name;
  } else if (!cycle.stretches.back().handlers && !cycle.replayed) {
    end.step = "entry " + std::to_string(cycle.replay.entries_run);
  }
  return end;
}

}  // namespace

std::string DurationText(uint64_t ns) {
  char text[32];
  if (ns < 1'000) {
    std::snprintf(text, sizeof text, "%llu ns", static_cast<unsigned long long>(ns));
  } else if (ns < 1'000'000) {
    std::snprintf(text, sizeof text, "%.1f us", static_cast<double>(ns) / 1e3);
  } else {
    std::snprintf(text, sizeof text, "%.2f ms", static_cast<double>(ns) / 1e6);
  }
  return text;
}

std::string AccessesText(uint64_t count) {
  return CountText(count, "access", "accesses");
}

std::vector<TimelinePhase> BuildTimeline(const S3CycleResult& cycle) {
  std::vector<TimelinePhase> phases;
  for (const CycleStretch& stretch : cycle.stretches) {
    StretchBuilder builder(stretch, phases);
    const size_t first = phases.size() - 1;
    for (const Note& note : stretch.notes) builder.Add(note);
    builder.Finish();
    if (!stretch.handlers) {  // the replay: its polls that timed out
      for (const ScriptTimeout& timeout : cycle.replay.timeouts) {
        phases[first].waits.push_back({"entry " + std::to_string(timeout.entry), timeout.message, timeout.address,
                                       timeout.startNs, timeout.endNs});
      }
    }
  }
  return phases;
}

void AddTimelineJson(const std::vector<TimelinePhase>& phases, const S3CycleResult& cycle, nlohmann::json& section) {
  nlohmann::json phaseList = nlohmann::json::array();
  nlohmann::json waits = nlohmann::json::array();
  for (const TimelinePhase& phase : phases) {
    nlohmann::json steps = nlohmann::json::array();
    for (const TimelineStep& step : phase.steps) {
      steps.push_back(
          {{"name", step.name}, {"start_ns", step.startNs}, {"t_ns", step.ns}, {"accesses", step.accesses}});
    }
    nlohmann::json entry = {{"name", phase.name}, {"in", phase.stretch},        {"start_ns", phase.startNs},
                            {"t_ns", phase.ns},   {"accesses", phase.accesses}, {"steps", steps}};
    if (phase.handlers) entry["handlers"] = *phase.handlers;
    phaseList.push_back(entry);
    for (const TimelineWait& wait : phase.waits) {
      waits.push_back({{"phase", phase.name},
                       {"step", wait.step},
                       {"what", wait.what},
                       {"register", FormatAddress(Space::Mem, wait.reg)},
                       {"start_ns", wait.startNs},
                       {"end_ns", wait.endNs}});
    }
  }
  nlohmann::json parts = nlohmann::json::array();
  for (const PartComparison& part : cycle.held) {
    nlohmann::json values = nlohmann::json::array();
    for (const HeldComparison& value : part.values) {
      values.push_back({{"name", value.name},
                        {"before_sleep", OptionalText(value.before)},
                        {"after_resume", OptionalText(value.after)},
                        {"as_before_sleep", value.asBefore}});
    }
    parts.push_back({{"part", part.part}, {"unlisted", part.unlisted}, {"values", values}});
  }
  section["phases"] = phaseList;
  const std::optional<CycleEnd> end = EndOf(phases, cycle);
  section["ended"] = end ? nlohmann::json{{"by", end->by}, {"phase", end->phase}, {"step", OptionalText(end->step)}}
                         : nlohmann::json();
  section["waits_expired"] = waits;
  section["components"] = parts;
  section["held_differences"] = cycle.heldDifferences();
}

std::string TimelineText(const std::vector<TimelinePhase>& phases, const S3CycleResult& cycle, int indent) {
  const std::string pad(indent, ' ');
  std::string text = pad + "Phases:\n";
  std::string waitLines;
  for (const TimelinePhase& phase : phases) {
    text += pad + "  " + phase.name;
    if (phase.handlers)
      text += " (" +
              (*phase.handlers == 0 ? "no handler registered" : CountText(*phase.handlers, "handler", "handlers")) +
              ")";
    text += ": " + DurationText(phase.ns) + ", " + AccessesText(phase.accesses) + "\n";
    for (const TimelineStep& step : phase.steps) {
      text += pad + "    " + step.name + ": " + DurationText(step.ns) + ", " + AccessesText(step.accesses) + "\n";
    }
    for (const TimelineWait& wait : phase.waits) {
      waitLines += pad + "  WAIT EXPIRED in " + phase.name + " / " + wait.step + ": " + wait.what + ", register " +
                   FormatAddress(Space::Mem, wait.reg) + "\n";
    }
  }
  if (const std::optional<CycleEnd> end = EndOf(phases, cycle)) {
    text += pad + "ENDED by " + end->by + " in " + end->phase + (end->step ? " / " + *end->step : "") +
            ": the OS does not come back\n";
  }
  text += waitLines.empty() ? pad + "Waits that ran out: none\n" : pad + "Waits that ran out:\n" + waitLines;
  if (cycle.endText()) {
    text += pad + "Components: not checked (the cycle ended before the resume reached the OS)\n";
    return text;
  }
  text += pad + "Components, held before sleep -> after the resume:\n";
  for (const PartComparison& part : cycle.held) {
    size_t same = 0;
    std::string lines;
    for (const HeldComparison& value : part.values) {
      if (value.asBefore) ++same;
      if (!value.asBefore || part.values.size() <= kValuesShownInFull) {
        lines += pad + "    " + value.name + ": " + value.before.value_or(part.unlisted) + " -> " +
                 value.after.value_or(part.unlisted) + (value.asBefore ? "" : "  NOT AS BEFORE SLEEP") + "\n";
      }
    }
    text += pad + "  " + part.part + ": " + CountText(part.values.size(), "value", "values") +
            (same == part.values.size() ? ", all as before sleep"
                                        : ", " + std::to_string(part.values.size() - same) + " NOT AS BEFORE SLEEP") +
            "\n" + lines;
  }
  return text;
}

}  // namespace sim
