// The `boardsim hibernate` command's section of the report, "hibernate": the shared area's
// address (variable AcpiAslPtr) and contents after the OS's store, the hibernate flag (CMOS token
// 0x8230) through S4 entry and the S4-resume boot, the resume selector's GUID when it was
// installed on that boot and after the check, and S4NV's offset as the OS found it beside the one
// in the DSDT as the board built it.
#pragma once

#include <cstdint>

#include "sim/board/hibernate_road.h"
#include "sim/parts/report_section.h"

namespace sim {

// The section of hibernation `h`, in which the OS stored `osYear` and `sleepState`.
ReportSection HibernationSection(uint64_t osYear, uint64_t sleepState, const Hibernation& h);

}  // namespace sim
