// boardsim hibernate: one hibernation and the boot after it (sim/board/hibernate_road.h).
//
// The section "hibernate" shows the area's address (variable AcpiAslPtr) and contents after the
// OS's store, the hibernate flag (CMOS token 0x8230) after S4 entry, the resume selector's GUID
// when it was installed on the S4-resume boot and after the check, and the flag after that
// boot's ready-to-boot. The report above it, and the --trace file, are the S4-resume boot's.
#include <cstring>
#include <string>

#include "sim/board/hibernate_road.h"
#include "sim/parts/text.h"
#include "tools/boardsim/command_registry.h"
#include "tools/boardsim/session.h"

namespace boardsim {
namespace {

struct HibernateRequest {
  uint64_t osYear = 2012;
  uint64_t sleepState = 4;
};

std::string FlagText(uint8_t flag) {
  return sim::Hex(flag, 2) + (flag == sim::kHibernateFlagSet ? " (set)" : " (not set)");
}

ReportSection Describe(const HibernateRequest& request, const sim::Hibernation& h) {
  nlohmann::json area = nlohmann::json::object();
  area["address"] = h.areaAddress ? nlohmann::json(sim::Hex(*h.areaAddress, 8)) : nlohmann::json();
  area["contents"] = h.areaAfterStore.empty()
                         ? nlohmann::json()
                         : nlohmann::json(sim::HexBytes(h.areaAfterStore.data(), h.areaAfterStore.size()));
  nlohmann::json region = nlohmann::json();
  if (h.region) {
    region = {{"offset", sim::Hex(h.region->offset, 8)}, {"length", h.region->length}, {"space", h.region->space}};
  }
  nlohmann::json selector = nlohmann::json();
  if (h.selectorInstalled) {
    selector = {{"guid_before_check", sim::FormatGuid(h.selectorBefore)},
                {"guid_after_check", sim::FormatGuid(h.selectorAfter)},
                {"replaced", std::memcmp(&h.selectorBefore, &h.selectorAfter, sizeof(EFI_GUID)) != 0}};
  }
  nlohmann::json json = {{"os_year", request.osYear},
                         {"sleep_state", request.sleepState},
                         {"area", area},
                         {"os_region", region},
                         {"os_reads_listed_dsdt", h.osReadsListedDsdt},
                         {"os_stored", h.stored},
                         {"s4_entry_handlers", h.s4Handlers},
                         {"flag_before_s4_entry", sim::Hex(h.flagBeforeEntry, 2)},
                         {"flag_after_s4_entry", sim::Hex(h.flagAfterEntry, 2)},
                         {"flag_at_resume_boot", sim::Hex(h.flagAtResumeBoot, 2)},
                         {"resume_selector", selector},
                         {"flag_after_ready_to_boot", sim::Hex(h.flagAfterReadyToBoot, 2)}};

  std::string text = "Hibernation (OS year " + std::to_string(request.osYear) + ", sleep state " +
                     std::to_string(request.sleepState) + "):\n";
  text +=
      "  Shared area (AcpiAslPtr): " + (h.areaAddress ? sim::Hex(*h.areaAddress, 8) : std::string("not published")) +
      "\n";
  if (!h.osReadsListedDsdt) {
    text +=
        "  OS: reads the DSDT that the FACP's X_DSDT names, not the one its DSDT field names (which the "
        "firmware patched)\n";
  }
  if (!h.region) {
    text += "  OS: no operation region S4NV in the DSDT; nothing stored\n";
  } else {
    text += "  OS: S4NV at " + sim::Hex(h.region->offset, 8) + ", length " + std::to_string(h.region->length) +
            (h.stored ? ", OsYear and SleepState stored" : ", not a system-memory region of 3 bytes; nothing stored") +
            "\n";
  }
  if (!h.areaAfterStore.empty())
    text += "  Shared area contents: " + sim::HexBytes(h.areaAfterStore.data(), h.areaAfterStore.size()) + "\n";
  text += "  S4 entry SMI: " + std::to_string(h.s4Handlers) + " handler" + (h.s4Handlers == 1 ? "" : "s") + "\n";
  text += "  Hibernate flag (token " + sim::Hex(sim::kHibernateFlagToken, 4) +
          ") before S4 entry: " + FlagText(h.flagBeforeEntry) + "\n";
  text += "  Hibernate flag after S4 entry: " + FlagText(h.flagAfterEntry) + "\n";
  text += "  Power off; next boot in boot mode S4 resume\n";
  text += "  Hibernate flag at the S4-resume boot: " + FlagText(h.flagAtResumeBoot) + "\n";
  if (h.selectorInstalled) {
    bool replaced = std::memcmp(&h.selectorBefore, &h.selectorAfter, sizeof(EFI_GUID)) != 0;
    text += "  Resume selector GUID before the check: " + sim::FormatGuid(h.selectorBefore) + "\n";
    text += "  Resume selector GUID after the check:  " + sim::FormatGuid(h.selectorAfter) +
            (replaced ? " (replaced)" : " (untouched)") + "\n";
  } else {
    text += "  Resume selector: not installed on this board\n";
  }
  text += "  Hibernate flag after ready-to-boot: " + FlagText(h.flagAfterReadyToBoot) + "\n";
  return {"hibernate", json, text};
}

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
          session.AddSection(Describe(request, hibernation));
        });
      };
    },
    25};

}  // namespace
}  // namespace boardsim
