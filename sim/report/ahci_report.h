// The `boardsim ahci` command's answer, "ahci": the call's status and the bytes the HBA moved (0
// for a call refused or failed before any data moved, whatever the service's ByteCount says),
// what a read returned (a hex dump, or the file it went to) or an identify found, what a failure
// left in the port (PxTFD, the PxIS and PxSERR the service saw, a packet device's sense key), and
// the owner's port registers before and after the call; or why there is no answer (no service, a
// run end inside the call).
#pragma once

#include <cstdint>
#include <string>

#include "sim/board/ahci_road.h"
#include "sim/parts/report_section.h"

namespace sim {

struct AhciCall {
  std::string operation;  // "identify", "read" or "write"
  uint8_t port = 0;
  uint8_t pmPort = kAhciDirectPort;
  std::string outPath;  // where a read's bytes went; empty: shown in the report
};

// The answer of a road that booted; `endedBy`: the run end when it came inside the call. Its JSON
// reads the road when the report is printed.
ReportSection AhciCallSection(const AhciCall& call, const AhciRoadResult& road, const std::string& endedBy);
// The call did not answer as it should: no service, an error status, or a port its owner would not
// find as it left it (a port nobody owns must keep its addresses; the service leaves it running).
bool AhciCallFailed(const AhciRoadResult& road);
// The call returned its data: a read's bytes are road.call->data.
bool AhciCallSucceeded(const AhciRoadResult& road);

}  // namespace sim
