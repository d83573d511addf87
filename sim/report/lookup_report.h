// The answers of the commands that boot and then ask one protocol one question: `boardsim oprom`
// ("oprom": whether a device's option ROM may run, and whether the launch notification went
// out) and `boardsim romtable` ("romtable": the record's data bytes, or why there are none).
#pragma once

#include <cstdint>

#include "sim/board/oprom_dispatch.h"
#include "sim/board/rom_table_lookup.h"
#include "sim/parts/report_section.h"

namespace sim {

ReportSection OpromAnswerSection(uint8_t baseClass, const OpromAnswer& answer);
ReportSection RomTableSection(uint8_t key, uint8_t subKey, const RomTableLookup& lookup);

}  // namespace sim
