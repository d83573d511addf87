// Firmware's register writes (sim/board/os_steps.h) as the report shows them: JSON keeps every
// write; the text folds a register's writes in a row into one item and cuts a long list.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "sim/board/os_steps.h"

namespace sim {

// "pm:04 = 0x1400, then 0x3400"; a value written several times in a row once, with its count
// ("0x00 (3 times)"); past four such values the rest are counted.
std::string RegisterWritesText(const RegisterWrites& writes);

// [{"target": "pm:04", "values": ["0x1400", "0x3400"]}, ...], every write in order.
nlohmann::json RegisterWritesJson(const std::vector<RegisterWrites>& writes);

// "Registers written: a = 1; b = 2, then 3; ..." wrapped at 100 columns under `indent` spaces; past the
// first kShownRegisterWrites items the rest are counted, not shown.
inline constexpr size_t kShownRegisterWrites = 40;
std::string RegisterWritesLines(const std::vector<RegisterWrites>& writes, int indent);

}  // namespace sim
