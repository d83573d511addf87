// The resume as Chrome trace-event JSON (sim/report/s3_timeline.h), the format trace viewers
// such as Perfetto and chrome://tracing open: {"traceEvents": [...], "displayTimeUnit": "ns"}.
//
// The clock is the simulated time (microseconds in "ts" and "dur", as the format has it). One
// track (tid) per phase kind: the SMIs (the phase named after its SMI: the command write and what
// ran before a handler named itself), the boot-script replay, and the phases the code named
// (handlers and resume phases). A phase is a complete event ("ph": "X", "cat": "phase") with its
// accesses, stretch and handlers as args; its steps ("cat": "step") and the waits that ran out
// ("cat": "wait", the register and the step as args) are complete events on the phase's track,
// inside it.
#pragma once

#include <string>
#include <vector>

#include "sim/report/s3_timeline.h"

namespace sim {

// The file's text: the JSON object, one space of indent per level, and a newline.
std::string TimelineTraceText(const std::vector<TimelinePhase>& phases);

}  // namespace sim
