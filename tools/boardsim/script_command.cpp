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
          session.AddSection(sim::BootScriptSection(session.board().firmware().bootScript().entries()));
        });
      };
    },
    60};

}  // namespace
}  // namespace boardsim
