// Board-file key "firewire": where the 1394 controller sits and how it behaves
// (sim/chipset/pci_topology.h).
#include <nlohmann/json.hpp>

#include "sim/board/board_config.h"
#include "sim/board/board_file.h"

namespace sim {

// Members the object leaves out keep what config.pci already holds, since only the branch of a
// member that is present writes.
void ApplyFirewireSettings(const BoardFileValue& value, BoardConfig& config) {
  value.ForEachMember(
      [&](const std::string& key, const BoardFileValue& member) {
        if (key == "placement") {
          config.pci.firewire_placement =
              member.Name(ParseFirewirePlacement, "\"bus0\", \"one-bridge\" or \"two-bridges\"");
        } else if (key == "dead") {
          config.pci.firewire_dead = member.Bool();
        } else {
          // This branch takes every name not matched above, so a name added to the list below
          // needs its own branch before it.
          config.pci.firewire_skip_load_byte = static_cast<uint8_t>(member.Unsigned(0xFF));
        }
      },
      {"placement", "dead", "skip_load_byte"});
}

}  // namespace sim
