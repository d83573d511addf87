// boardsim script: boot, then print the S3 resume script the images recorded.
#include "sim/report/report.h"
#include "tools/boardsim/command_registry.h"
#include "tools/boardsim/session.h"

namespace boardsim {
namespace {

const BoardsimCommand kScript{
    "script", "Boot, then print the S3 resume script",
    [](CommandLine&) {
      return [](Session& session) {
        return session.Run([&] {
          session.Boot();
          const std::vector<sim::BootScriptEntry>& entries = session.board().firmware().bootScript().entries();
          std::string text = "S3 resume script (" + std::to_string(entries.size()) + " entries):\n";
          nlohmann::json json = nlohmann::json::array();
          for (size_t i = 0; i < entries.size(); ++i) {
            text += "  [" + std::to_string(i) + "] " + sim::BootScriptEntryToText(entries[i]) + "  (" +
                    entries[i].image + ")\n";
            json.push_back(sim::BootScriptEntryToJson(entries[i]));
          }
          session.AddSection({"s3_script", json, text});
        });
      };
    },
    60};

}  // namespace
}  // namespace boardsim
