// The `boardsim s3` command's section of the report, "s3": the replay (entries replayed, every
// poll that timed out with its entry index, address and the PCI function it polled), the 1394
// controller's GUID before sleep, after the power loss and after the replay, the SMIs raised with
// the number of handlers each found, then the resume phase by phase with the component checks
// (sim/report/s3_timeline.h), and the verdict.
#pragma once

#include <vector>

#include "sim/board/s3_cycle.h"
#include "sim/parts/report_section.h"
#include "sim/report/s3_timeline.h"

namespace sim {

// The section of a cycle whose timeline is `phases`, replaying `script`, the 1394 controller at
// `controller`. Its JSON reads the cycle, the phases and the script when the report is printed.
ReportSection S3CycleSection(const S3CycleResult& cycle, const std::vector<TimelinePhase>& phases,
                             const std::vector<BootScriptEntry>& script, const PciLocation& controller);

}  // namespace sim
