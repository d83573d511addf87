// boardsim romtable --key K --subkey S: boot the images, then look a record up through
// RomTableProtocol and print its data in hex, or "not found"; then finish the boot.
#include <memory>
#include <optional>
#include <string>

#include "platform/guids.h"
#include "platform/rom_table.h"
#include "sim/parts/text.h"
#include "tools/boardsim/command_registry.h"
#include "tools/boardsim/session.h"

namespace boardsim {
namespace {

const BoardsimCommand kRomTable{
    "romtable", "Boot, then look up a record of the ROM data table by its two keys",
    [](CLI::App& command) {
      auto keyText = std::make_shared<std::string>();
      auto subKeyText = std::make_shared<std::string>();
      command.add_option("--key", *keyText, "First key byte")->required();
      command.add_option("--subkey", *subKeyText, "Second key byte")->required();
      return [keyText, subKeyText](Session& session) {
        uint8_t key = static_cast<uint8_t>(ParseNumberArgument("--key", *keyText, 0xFF));
        uint8_t subKey = static_cast<uint8_t>(ParseNumberArgument("--subkey", *subKeyText, 0xFF));
        return session.Run([&] {
          sim::Board& board = session.board();
          board.DispatchImages();
          board.ConnectControllers();

          nlohmann::json json = {{"key", sim::Hex(key, 2)}, {"subkey", sim::Hex(subKey, 2)}};
          std::string text = "ROM table record " + sim::Hex(key, 2) + "/" + sim::Hex(subKey, 2) + ": ";
          void* interface = nullptr;
          if (EfiError(board.firmware().protocols().LocateProtocol(kRomTableProtocolGuid, nullptr, &interface))) {
            json["found"] = false;
            json["status"] = nullptr;
            text += "no answer (RomTableProtocol is not installed)\n";
          } else {
            auto* table = static_cast<RomTableProtocol*>(interface);
            void* data = nullptr;
            EfiStatus status = EFI_SUCCESS;
            board.RunPhase("dxe", [&] {
              auto scope = board.firmware().RunningImage("RomTableConsumer");
              status = table->FindRecord(table, key, subKey, &data);
            });
            json["status"] = sim::EfiStatusName(status);
            if (status == EFI_SUCCESS) {
              // The record's data length is bytes 5-6 of its header, nine bytes before the data.
              const auto* bytes = static_cast<const uint8_t*>(data);
              size_t length = bytes[-9 + 5] | (bytes[-9 + 6] << 8);
              std::string hex = sim::HexBytes(bytes, length);
              json["found"] = true;
              json["data"] = hex;
              text += hex.empty() ? "found, no data bytes\n" : hex + "\n";
            } else {
              json["found"] = false;
              text += "not found\n";
            }
          }
          board.SignalReadyToBoot();
          board.HandOffToOs();
          session.AddSection({"romtable", json, text});
        });
      };
    },
    80};

}  // namespace
}  // namespace boardsim
