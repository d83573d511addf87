/*
 * Turns the notes recorded during an S3 cycle into a flat list of phases with their steps and
 * expired waits, and prints that list as JSON or indented text. BuildTimeline runs one
 * StretchBuilder over each stretch's notes in order, and the printing functions then only read the
 * result. Nesting is not stored as a tree: a phase names its stretch and its handler, and the text
 * derives the indentation from those. Durations and access counts are differences between two
 * marks, so the notes have to be in the order they happened.
 */
#include "sim/report/s3_timeline.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "sim/bus/trace.h"
#include "sim/parts/text.h"

namespace sim {
namespace {

// A part holding more values than this shows only those that differ in the text report; the
// JSON report holds every value.
constexpr size_t kValuesShownInFull = 8;

// A point in the run: the simulated time and the running number of bus accesses. Subtracting two
// marks gives both the duration and the accesses between them.
struct Mark {
  uint64_t ns;
  uint64_t seq;
};

// Works as a small state machine with at most one phase, one step and one handler open. The open
// phase is the last element of phases_, and an open step is the last step in it. Finish has to be
// called after the last note, or what is still open keeps a length of zero.
class StretchBuilder {
 public:
  // The stretch gets a phase of its own, which takes whatever happens before the first note that
  // opens another. It is also the only phase that carries the handler count, which is how the
  // printing code recognises it.
  StretchBuilder(const CycleStretch& stretch, std::vector<TimelinePhase>& phases) : stretch_(stretch), phases_(phases) {
    OpenPhase(stretch.name, {stretch.startNs, stretch.startSeq});
    phases_.back().handlers = stretch.handlers;
  }

  void Add(const Note& note) {
    const Mark at{note.t_ns, note.seq};
    switch (note.kind) {
      case NoteKind::Handler:
        // The previous handler is closed first, at the same mark where the new one starts, so the
        // two neither overlap nor leave a gap. For the first handler this does nothing, and
        // OpenPhase closes the stretch's own phase.
        CloseHandler(at);
        OpenPhase("handler of " + note.text, at);
        phases_.back().handler = true;
        // Kept as an index because later push_backs may move the vector's elements, which would
        // leave a pointer or reference dangling.
        handler_ = phases_.size() - 1;
        handlerStart_ = at;
        handlerNamed_ = false;
        break;
      case NoteKind::Phase:
        // The handler's own name: a phase it notes before any access or step of its own.
        if (handler_ && !handlerNamed_ && at.seq == handlerStart_.seq && phases_.back().steps.empty()) {
          // Replaces the "handler of ..." name in place and opens no new phase. The flag lets this
          // happen once: a second phase noted at the same point becomes a phase inside the
          // handler.
          phases_[*handler_].name = note.text;
          handlerNamed_ = true;
          break;
        }
        OpenPhase(note.text, at);
        if (handler_) phases_.back().inHandler = phases_[*handler_].name;
        break;
      case NoteKind::Step:
        // The old step has to be closed before the push, because CloseStep writes to the last step
        // in the list.
        CloseStep(at);
        phases_.back().steps.push_back({note.text, at.ns, 0, 0});
        stepStart_ = at;
        stepOpen_ = true;
        break;
      case NoteKind::WaitExpired: {
        TimelinePhase& phase = phases_.back();
        // A wait belongs to the running step, or to the phase itself if none is open, and its
        // start is taken from the same one. The step stays open afterwards, so later accesses
        // still count towards it.
        const bool inStep = stepOpen_ && !phase.steps.empty();
        const std::string& step = inStep ? phase.steps.back().name : phase.name;
        phase.waits.push_back({step, note.text, note.reg, inStep ? stepStart_.ns : phaseStart_.ns, at.ns});
        break;
      }
    }
  }

  void Finish() {
    const Mark end{stretch_.endNs, stretch_.endSeq};
    // Without a handler this closes the last phase and the next call does nothing. With one, the
    // next call then extends the handler's span to the end of the stretch.
    ClosePhase(end);
    CloseHandler(end);
  }

 private:
  // A handler's phase spans everything up to the next handler or the end of the stretch.
  void CloseHandler(Mark at) {
    if (!handler_) return;
    ClosePhase(at);
    TimelinePhase& phase = phases_[*handler_];
    // Overwrites the shorter span that ClosePhase stored when an inner phase opened. A handler
    // starting at access 100, with an inner phase from 110 and the next handler at 150, first gets
    // 10 and ends with 50. Inner phases are thus counted in the handler's figures too, and adding
    // up all phases would count them twice.
    phase.ns = at.ns - handlerStart_.ns;
    phase.accesses = at.seq - handlerStart_.seq;
    handler_.reset();
  }

  void OpenPhase(const std::string& name, Mark at) {
    if (!phases_.empty() && open_) ClosePhase(at);
    // The initialisers are positional, so the order of TimelinePhase's fields matters here. The
    // length and the access count start at zero and are filled in on closing.
    phases_.push_back({name, stretch_.name, std::nullopt, false, {}, at.ns, 0, 0, {}, {}});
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
    if (!open_) return;
    // The step ends with its phase, at the same mark. It has to be closed while its phase is still
    // the last element.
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
  Mark handlerStart_{};
  std::optional<size_t> handler_;  // index of the open handler's phase
  bool handlerNamed_ = false;      // its code named it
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

// Gives nothing for a cycle that was not cut short. Reading stretches.back() relies on the phases
// having been built from this cycle, so that a phase implies a stretch.
std::optional<CycleEnd> EndOf(const std::vector<TimelinePhase>& phases, const S3CycleResult& cycle) {
  const std::optional<std::string> by = cycle.endText();
  if (!by || phases.empty()) return std::nullopt;
  const TimelinePhase& last = phases.back();
  CycleEnd end{*by, last.name, std::nullopt};
  if (!last.steps.empty()) {
    end.step = last.steps.back().name;
  } else if (!cycle.stretches.back().handlers && !cycle.replayed) {
    // Entries count from zero, so after 12 finished entries the one that was running is "entry
    // 12".
    end.step = "entry " + std::to_string(cycle.replay.entries_run);
  }
  return end;
}

}  // namespace

// The unit is chosen before rounding: 999 gives "999 ns", 1,500 gives "1.5 us" and 2,345,678 gives
// "2.35 ms". Just under a limit the rounded figure can reach it, as 999,960 ns prints "1000.0 us".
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

void AddStretchPhases(const CycleStretch& stretch, std::vector<TimelinePhase>& phases) {
  StretchBuilder builder(stretch, phases);
  for (const Note& note : stretch.notes) builder.Add(note);
  builder.Finish();
}

std::vector<TimelinePhase> BuildTimeline(const S3CycleResult& cycle) {
  std::vector<TimelinePhase> phases;
  for (const CycleStretch& stretch : cycle.stretches) {
    // The builder opens the stretch's own phase first, so this index exists after the call and
    // names that phase even when the notes added others behind it. Poll timeouts come from the
    // replay's result and not from notes, which is why they are attached here.
    const size_t first = phases.size();
    AddStretchPhases(stretch, phases);
    if (!stretch.handlers) {  // the replay: its polls that timed out
      for (const ScriptTimeout& timeout : cycle.replay.timeouts) {
        phases[first].waits.push_back({"entry " + std::to_string(timeout.entry), timeout.message, timeout.address,
                                       timeout.startNs, timeout.endNs});
      }
    }
  }
  return phases;
}

nlohmann::json PhasesJson(const std::vector<TimelinePhase>& phases) {
  nlohmann::json phaseList = nlohmann::json::array();
  for (const TimelinePhase& phase : phases) {
    nlohmann::json steps = nlohmann::json::array();
    for (const TimelineStep& step : phase.steps) {
      steps.push_back(
          {{"name", step.name}, {"start_ns", step.startNs}, {"t_ns", step.ns}, {"accesses", step.accesses}});
    }
    nlohmann::json entry = {{"name", phase.name}, {"in", phase.stretch},        {"start_ns", phase.startNs},
                            {"t_ns", phase.ns},   {"accesses", phase.accesses}, {"steps", steps}};
    // "handlers" appears only on a stretch's own phase, "handler" only on a handler's, and
    // "in_handler" only on phases inside one. A missing key is the normal case and not an error.
    if (phase.handlers) entry["handlers"] = *phase.handlers;
    if (phase.handler) entry["handler"] = true;
    if (!phase.inHandler.empty()) entry["in_handler"] = phase.inHandler;
    phaseList.push_back(entry);
  }
  return phaseList;
}

nlohmann::json WaitsJson(const std::vector<TimelinePhase>& phases) {
  nlohmann::json waits = nlohmann::json::array();
  for (const TimelinePhase& phase : phases) {
    for (const TimelineWait& wait : phase.waits) {
      waits.push_back({{"phase", phase.name},
                       {"step", wait.step},
                       {"what", wait.what},
                       {"register", FormatAddress(Space::Mem, wait.reg)},
                       {"start_ns", wait.startNs},
                       {"end_ns", wait.endNs}});
    }
  }
  return waits;
}

std::string WaitsText(const std::vector<TimelinePhase>& phases, int indent) {
  const std::string pad(indent, ' ');
  std::string lines;
  for (const TimelinePhase& phase : phases) {
    for (const TimelineWait& wait : phase.waits) {
      lines += pad + "  WAIT EXPIRED in " + phase.name + " / " + wait.step + ": " + wait.what + ", register " +
               FormatAddress(Space::Mem, wait.reg) + "\n";
    }
  }
  // The lines are gathered first so that the heading can say "none" when no phase had a wait that
  // ran out.
  return lines.empty() ? pad + "Waits that ran out: none\n" : pad + "Waits that ran out:\n" + lines;
}

// Writes its keys into the caller's object and leaves the others there alone. "ended" is null for
// a cycle that was not cut short, and a value missing before or after is null too.
void AddTimelineJson(const std::vector<TimelinePhase>& phases, const S3CycleResult& cycle, nlohmann::json& section) {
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
  section["phases"] = PhasesJson(phases);
  const std::optional<CycleEnd> end = EndOf(phases, cycle);
  section["ended"] = end ? nlohmann::json{{"by", end->by}, {"phase", end->phase}, {"step", OptionalText(end->step)}}
                         : nlohmann::json();
  section["waits_expired"] = WaitsJson(phases);
  section["components"] = parts;
  section["held_differences"] = cycle.heldDifferences();
}

std::string PhasesText(const std::vector<TimelinePhase>& phases, int indent) {
  std::string text;
  for (size_t i = 0; i < phases.size(); ++i) {
    const TimelinePhase& phase = phases[i];
    // A stretch's own phase stands at depth 0, a handler or plain phase at 1 and a phase inside a
    // handler at 2. With an indent of 4 they start at columns 4, 6 and 8.
    const int depth = phase.handlers || phase.name == phase.stretch ? 0 : phase.inHandler.empty() ? 1 : 2;
    const std::string pad(indent + 2 * depth, ' ');
    text += pad + phase.name;
    if (phase.handlers) {
      std::string names;
      // Looks ahead for the names of this stretch's handlers and stops at the first phase of
      // another stretch, which works because a stretch's phases lie next to each other.
      for (size_t j = i + 1; j < phases.size() && phases[j].stretch == phase.stretch; ++j) {
        if (phases[j].handler) names += (names.empty() ? "" : ", ") + phases[j].name;
      }
      text += " (" +
              (*phase.handlers == 0 ? "no handler registered" : CountText(*phase.handlers, "handler", "handlers")) +
              (names.empty() ? "" : ": " + names) + ")";
    }
    text += ": " + DurationText(phase.ns) + ", " + AccessesText(phase.accesses) + "\n";
    for (const TimelineStep& step : phase.steps) {
      text += pad + "  " + step.name + ": " + DurationText(step.ns) + ", " + AccessesText(step.accesses) + "\n";
    }
  }
  return text;
}

std::string TimelineText(const std::vector<TimelinePhase>& phases, const S3CycleResult& cycle, int indent) {
  const std::string pad(indent, ' ');
  std::string text = pad + "Phases:\n" + PhasesText(phases, indent + 2);
  if (const std::optional<CycleEnd> end = EndOf(phases, cycle)) {
    text += pad + "ENDED by " + end->by + " in " + end->phase + (end->step ? " / " + *end->step : "") +
            ": the OS does not come back\n";
  }
  text += WaitsText(phases, indent);
  // A cycle cut short never got back to the OS, so there is no state after the resume to compare,
  // and the function ends here.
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
      // Differing values are always shown; equal ones only in a part with at most eight values. A
      // part of nine with two changes prints those two lines, yet the count of equal values still
      // covers all nine.
      if (!value.asBefore || part.values.size() <= kValuesShownInFull) {
        // A value the part lists only after the resume is said in words, not as a change.
        const std::string shown = value.before
                                      ? *value.before + " -> " + value.after.value_or(part.unlisted)
                                      : value.after.value_or(part.unlisted) +
                                            ", present only after the resume (before sleep: " + part.unlisted + ")";
        lines += pad + "    " + value.name + ": " + shown + (value.asBefore ? "" : "  NOT AS BEFORE SLEEP") + "\n";
      }
    }
    // The heading needs the final count, so the value lines are collected first and added after
    // it. A part without values reads "all as before sleep", since zero equals zero.
    text += pad + "  " + part.part + ": " + CountText(part.values.size(), "value", "values") +
            (same == part.values.size() ? ", all as before sleep"
                                        : ", " + std::to_string(part.values.size() - same) + " NOT AS BEFORE SLEEP") +
            "\n" + lines;
  }
  return text;
}

}  // namespace sim
