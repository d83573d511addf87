// The resume as a picture: a plain SVG document of the timeline (sim/report/s3_timeline.h).
//
// One row per phase on a shared simulated-time axis: the phase's bar, its steps as segments
// inside it (labelled with name and time where they are wide enough; every shortened or hidden
// label is in the segment's title tooltip), the waits that ran out shaded over the time they
// took (a noted wait from the start of its step to when it gave up), the phase's total at the
// right, and a legend. Text from the images is escaped for XML.
#pragma once

#include <string>
#include <vector>

#include "sim/report/s3_timeline.h"

namespace sim {

std::string TimelineSvg(const std::vector<TimelinePhase>& phases);

// Text as XML character data or an attribute value: & < > " ' escaped.
std::string XmlEscaped(const std::string& text);

}  // namespace sim
