// The board report in its two forms: text for people, one JSON object for programs.
// Values the firmware redacts (password stores) arrive here already removed and are shown as
// "<redacted>"; nothing here ever sees their bytes.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

#include "sim/board/board.h"
#include "sim/parts/report_section.h"

namespace sim {

// Readable name of a GUID the board knows ("EFI_DRIVER_BINDING_PROTOCOL"), else its text form.
std::string GuidName(const EFI_GUID& guid);

// Keys: board, images, protocols, variables, cmos, boot_script, post_codes, simulated_time_ns,
// diagnostics, handed_off, run_end (BoardReport::runEnd, when set), watchdog when the run was
// stopped, and one key per component section
// (firewire_guid: "0x..." or null, ...).
nlohmann::json ReportToJson(const BoardReport& report);
std::string ReportToText(const BoardReport& report);
// The report in a few lines, for a command whose own answer comes first: the images dispatched,
// what failed (an image's entry, a file the dispatcher left waiting or refused, a diagnostic,
// each list cut after a few with a count) and how the run ended.
std::string ReportSummaryText(const BoardReport& report);

nlohmann::json BootScriptEntryToJson(const BootScriptEntry& entry);
std::string BootScriptEntryToText(const BootScriptEntry& entry);
// The `boardsim script` command's section "s3_script": every entry in order, each with the image
// that recorded it. Its JSON reads the entries when the report is printed.
ReportSection BootScriptSection(const std::vector<BootScriptEntry>& entries);

}  // namespace sim
