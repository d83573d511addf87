// The `boardsim run` command's section of the report, "run": per step, the SMIs it raised with
// the handlers each found, every register write firmware made in order (a register's writes in a
// row folded into one item, sim/report/register_writes.h), the variables, CMOS tokens,
// boot-script entries and post codes it changed, a sleep:s3's resume phase by phase
// (sim/report/s3_timeline.h), and how the run ended, with the steps left unrun. Variable data is
// not shown (a step names what changed; the board report holds the values, password stores
// redacted).
#pragma once

#include <string>
#include <vector>

#include "sim/board/os_steps.h"
#include "sim/parts/report_section.h"

namespace sim {

// The section of `run`, the road of `steps`, which ended as `end` says ("handed off", the
// platform's end, "watchdog"). Its JSON reads the run and the steps when the report is printed.
ReportSection OsStepsSection(const OsStepsRun& run, const std::vector<OsStep>& steps, const std::string& end);

}  // namespace sim
