// boardsim romtable --key K --subkey S: boot the images, then look a record up through
// RomTableProtocol and print its data in hex, or "not found"; then finish the boot.
#include <memory>
#include <string>

#include "sim/board/rom_table_lookup.h"
#include "sim/parts/text.h"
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
          nlohmann::json json = {{"key", sim::Hex(key, 2)}, {"subkey", sim::Hex(subKey, 2)}};
          std::string text = "ROM table record " + sim::Hex(key, 2) + "/" + sim::Hex(subKey, 2) + ": ";
          if (!lookup.protocolInstalled) {
            json["found"] = false;
            json["status"] = nullptr;
            text += "no answer (RomTableProtocol is not installed)\n";
          } else {
            json["status"] = sim::EfiStatusName(lookup.status);
            if (lookup.status == EFI_SUCCESS) {
              std::string hex = sim::HexBytes(lookup.data.data(), lookup.data.size());
              json["found"] = true;
              json["data"] = hex;
              text += hex.empty() ? "found, no data bytes\n" : hex + "\n";
            } else {
              json["found"] = false;
              text += "not found\n";
            }
          }
          session.AddAnswer({"romtable", json, text});
        });
      };
    },
    80};

}  // namespace
}  // namespace boardsim
