// Board-file keys of the setup-support and ROM-table pieces: "rom_table" (the records of the
// table file, sim/fv/rom_table_data.h) and "oprom_watcher" (a driver that allows or vetoes every
// option-ROM launch it is shown).
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "sim/board/board_config.h"
#include "sim/board/board_file.h"

namespace sim {

void ApplyRomTableSettings(const BoardFileValue& value, BoardConfig& config) {
  try {
    config.romTable = value.json().get<RomTableSpec>();
  } catch (const std::exception& error) {
    value.Fail(std::string("a ROM table (") + error.what() + ")");
  }
}

void ApplyOpromWatcherSettings(const BoardFileValue& value, BoardConfig& config) {
  const std::string verdict = value.String();
  if (verdict == "allow") {
    config.opromWatcher = BoardConfig::OpromWatcher::Allow;
  } else if (verdict == "veto") {
    config.opromWatcher = BoardConfig::OpromWatcher::Veto;
  } else {
    value.Fail("\"allow\" or \"veto\"");
  }
}

}  // namespace sim
