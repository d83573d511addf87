// boardsim hibernate: one hibernation and the boot after it (sim/board/hibernate_road.h).
//
// The section "hibernate" (sim/report/hibernation_report.h) shows the area's address (variable AcpiAslPtr) and contents
// after the OS's store, the hibernate flag (CMOS token 0x8230) after S4 entry, the resume selector's GUID when it was
// installed on the S4-resume boot and after the check, and the flag after that boot's ready-to-boot, and S4NV's offset
// as the OS found it beside the one in the DSDT as the board built it. The report above it is the S4-resume boot's; the
// --trace file holds every stage, the S4-resume boot's phases marked "s4-resume:".
#include <string>

#include "sim/board/hibernate_road.h"
#include "sim/parts/text.h"
#include "sim/report/hibernation_report.h"
#include "tools/boardsim/command_registry.h"
#include "tools/boardsim/session.h"

namespace boardsim {
namespace {

struct HibernateRequest {
  uint64_t osYear = 2012;
  uint64_t sleepState = 4;
};

const BoardsimCommand kHibernate{
    "hibernate",
    "Boot, the OS stores its year and sleep state in the shared area, S4 entry, power off, then "
    "the S4-resume boot; shows the hibernate flag and the resume selector's GUID",
    [](CommandLine& command) {
      auto options = std::make_shared<std::pair<std::string, std::string>>("2012", "4");
      command.Add("--os-year", options->first, "The year the OS stores as OsYear (0 to 0xFFFF)").ShowDefault();
      command.Add("--sleep-state", options->second, "The sleep state the OS stores (0 to 0xFF)").ShowDefault();
      command.footer =
          "The report printed is that of the S4-resume boot; the section \"hibernate\" follows "
          "the flag (CMOS token " +
          sim::Hex(sim::kHibernateFlagToken, 4) + ") and the resume selector's GUID through both boots.";
      return [options](Session& session) {
        HibernateRequest request;
        request.osYear = ParseNumberArgument("--os-year", options->first, 0xFFFF);
        request.sleepState = ParseNumberArgument("--sleep-state", options->second, 0xFF);
        return session.Run([&] {
          const sim::Hibernation hibernation = sim::RunHibernation(
              session.board(), static_cast<uint16_t>(request.osYear), static_cast<uint8_t>(request.sleepState),
              [&]() -> sim::Board& { return session.PowerOffAfterS4(); });
          session.AddSection(sim::HibernationSection(request.osYear, request.sleepState, hibernation));
        });
      };
    },
    25};

}  // namespace
}  // namespace boardsim
