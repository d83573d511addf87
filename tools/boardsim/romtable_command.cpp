// boardsim romtable --key K --subkey S: boot the images, then look a record up through
// RomTableProtocol and print its data in hex, or "not found"; then finish the boot.
#include <memory>
#include <string>

#include "sim/board/rom_table_lookup.h"
#include "sim/report/lookup_report.h"
#include "tools/boardsim/command_registry.h"
#include "tools/boardsim/session.h"

namespace boardsim {
namespace {

const BoardsimCommand kRomTable{
    "romtable", "Boot, then look up a record of the ROM data table by its two keys",
    [](CommandLine& command) {
      auto keyText = std::make_shared<std::string>();
      auto subKeyText = std::make_shared<std::string>();
      command.Add("--key", *keyText, "First key byte").Required();
      command.Add("--subkey", *subKeyText, "Second key byte").Required();
      return [keyText, subKeyText](Session& session) {
        uint8_t key = static_cast<uint8_t>(ParseNumberArgument("--key", *keyText, 0xFF));
        uint8_t subKey = static_cast<uint8_t>(ParseNumberArgument("--subkey", *subKeyText, 0xFF));
        return session.Run([&] {
          const sim::RomTableLookup lookup = sim::BootLookingUpRomRecord(session.board(), key, subKey);
          session.AddAnswer(sim::RomTableSection(key, subKey, lookup));
        });
      };
    },
    80};

}  // namespace
}  // namespace boardsim
