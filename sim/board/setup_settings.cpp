// Board-file keys of the setup-support and ROM-table pieces: "rom_table" (the records of the
// table file, sim/fv/rom_table_data.h) and "oprom_watcher" (a driver that allows or vetoes every
// option-ROM launch it is shown).
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "sim/board/board_config.h"
#include "sim/board/board_file.h"
#include "sim/fv/default_volumes.h"

namespace sim {

void ApplyRomTableSettings(const BoardFileValue& value, BoardConfig& config) {
  RomTableSpec table;
  value.ForEachMember(
      [&](const std::string& key, const BoardFileValue& member) {
        if (key == "value") {
          table.value = static_cast<uint32_t>(member.Unsigned(0xFFFFFFFF));
        } else if (key == "end_marker") {
          table.endMarker = member.Bool();
        } else {
          for (const BoardFileValue& element : member.Elements()) {
            element.ForEachMember([](const std::string&, const BoardFileValue&) {}, {"key", "subkey", "data"});
            RomTableRecordSpec record;
            record.key = static_cast<uint8_t>(element.Member("key").Unsigned(0xFF));
            record.subKey = static_cast<uint8_t>(element.Member("subkey").Unsigned(0xFF));
            if (element.json().contains("data")) {
              BoardFileValue data = element.Member("data");
              record.data = data.HexBytes();
              // DataLength is a 16-bit field.
              if (record.data.size() > 0xFFFF) data.Fail("at most 65535 data bytes");
            }
            table.records.push_back(std::move(record));
          }
        }
      },
      {"value", "records", "end_marker"});
  // The table must fit in the file and the file in the second flash volume.
  try {
    for (const FvVolumeSpec& volume : DefaultBoardVolumes(table)) BuildFirmwareVolume(volume);
  } catch (const std::invalid_argument& error) {
    throw BoardFileError(value.path() + ": the table does not fit in its firmware volume (" + error.what() + ")");
  }
  config.romTable = std::move(table);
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
