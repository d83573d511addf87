// The sections of the commands that raise one software SMI after the boot: `boardsim smi` ("smi":
// the register images before and after, then what the SMI did: the handlers that ran, their
// phases and steps with time and accesses, the waits that ran out, its post codes and every
// register firmware wrote) and `boardsim guid get|set` ("guid": the 1394 GUID record read or
// written through software SMI 0x8A). Their JSON reads the run when the report is printed.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "sim/board/software_smi_road.h"
#include "sim/parts/report_section.h"

namespace sim {

// What an SMI left: the register images after it (run.after), or, when the platform or the
// watchdog ended the run inside it, none and what ended it.
struct SmiOutcome {
  const SoftwareSmiRun& run;
  std::string endedBy;  // the run-end text when run.after is empty
};

ReportSection SoftwareSmiSection(const SoftwareSmi& smi, const SmiOutcome& outcome);
ReportSection GuidReadSection(const SmiOutcome& outcome);
ReportSection GuidWriteSection(const std::array<uint8_t, 8>& guid, const SmiOutcome& outcome);
// A GUID SMI that no handler was registered for: nothing was read or written.
ReportSection GuidUnansweredSection(const SoftwareSmi& smi);

}  // namespace sim
