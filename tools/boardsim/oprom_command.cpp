// boardsim oprom --class C: a cold boot in which the firmware's option-ROM dispatcher asks
// OpromPolicyProtocol whether a PCI device of base class C may run its option ROM
// (sim/board/oprom_dispatch.h); prints the answer.
#include <memory>
#include <string>

#include "sim/board/oprom_dispatch.h"
#include "sim/report/lookup_report.h"
#include "tools/boardsim/command_registry.h"
#include "tools/boardsim/session.h"

namespace boardsim {
namespace {

const BoardsimCommand kOprom{
    "oprom", "Boot, then ask the option-ROM policy about a PCI device of a given base class",
    [](CommandLine& command) {
      auto classText = std::make_shared<std::string>();
      command.Add("--class", *classText, "PCI base class code, e.g. 0x02 network, 0x01 mass storage").Required();
      return [classText](Session& session) {
        uint8_t baseClass = static_cast<uint8_t>(ParseNumberArgument("--class", *classText, 0xFF));
        return session.Run([&] {
          const sim::OpromAnswer answer = sim::BootAskingOpromPolicy(session.board(), baseClass);
          session.AddAnswer(sim::OpromAnswerSection(baseClass, answer));
        });
      };
    },
    70};

}  // namespace
}  // namespace boardsim
