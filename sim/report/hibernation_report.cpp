/*
 * Turns one hibernation record into its report section, as text and as JSON. HibernationSection
 * writes the text at once, in the order of the events: the shared area, what the OS found in the
 * DSDT and stored, S4 entry, the resume boot, ready-to-boot. The JSON waits in a closure that
 * calls HibernationJson on its own copy of the record. Both outputs draw on the same fields, so a
 * field added to one usually needs its twin in the other.
 */
#include "sim/report/hibernation_report.h"

#include <cstring>
#include <nlohmann/json.hpp>

#include "sim/parts/text.h"

namespace sim {
namespace {

// Only the exact value kHibernateFlagSet counts as set: another nonzero byte reads "(not set)",
// with the byte itself printed beside it.
std::string FlagText(uint8_t flag) {
  return Hex(flag, 2) + (flag == kHibernateFlagSet ? " (set)" : " (not set)");
}

nlohmann::json HibernationJson(uint64_t osYear, uint64_t sleepState, const Hibernation& h) {
  nlohmann::json area = nlohmann::json::object();
  // Both arms are json because a conditional needs one common type; the default-constructed one
  // prints as null, which keeps a missing address distinct from address 0.
  area["address"] = h.areaAddress ? nlohmann::json(Hex(*h.areaAddress, 8)) : nlohmann::json();
  area["contents"] = h.areaAfterStore.empty()
                         ? nlohmann::json()
                         : nlohmann::json(HexBytes(h.areaAfterStore.data(), h.areaAfterStore.size()));
  nlohmann::json region = nlohmann::json();
  if (h.region) {
    region = {{"offset", Hex(h.region->offset, 8)}, {"length", h.region->length}, {"space", h.region->space}};
  }
  const nlohmann::json originalOffset =
      h.originalRegion ? nlohmann::json(Hex(h.originalRegion->offset, 8)) : nlohmann::json();
  // Stays null unless the selector was installed, so a board without one reports no GUIDs at all.
  nlohmann::json selector = nlohmann::json();
  if (h.selectorInstalled) {
    selector = {{"guid_before_check", FormatGuid(h.selectorBefore)},
                {"guid_after_check", FormatGuid(h.selectorAfter)},
                {"replaced", std::memcmp(&h.selectorBefore, &h.selectorAfter, sizeof(EFI_GUID)) != 0}};
  }
  return {{"os_year", osYear},
          {"sleep_state", sleepState},
          {"area", area},
          {"os_region", region},
          {"dsdt_original_offset", originalOffset},
          {"os_reads_listed_dsdt", h.osReadsListedDsdt},
          {"os_stored", h.stored},
          {"s4_entry_handlers", h.s4Handlers},
          {"flag_before_s4_entry", Hex(h.flagBeforeEntry, 2)},
          {"flag_after_s4_entry", Hex(h.flagAfterEntry, 2)},
          {"flag_at_resume_boot", Hex(h.flagAtResumeBoot, 2)},
          {"resume_selector", selector},
          {"flag_after_ready_to_boot", Hex(h.flagAfterReadyToBoot, 2)}};
}

}  // namespace

ReportSection HibernationSection(uint64_t osYear, uint64_t sleepState, const Hibernation& h) {
  std::string text =
      "Hibernation (OS year " + std::to_string(osYear) + ", sleep state " + std::to_string(sleepState) + "):\n";
  text +=
      "  Shared area (AcpiAslPtr): " + (h.areaAddress ? Hex(*h.areaAddress, 8) : std::string("not published")) + "\n";
  // Printed only when the OS skips the patched table, because that explains an unpatched S4NV
  // offset further down; the JSON carries the flag in both cases.
  if (!h.osReadsListedDsdt) {
    text +=
        "  OS: reads the DSDT that the FACP's X_DSDT names, not the one its DSDT field names (which the "
        "firmware patched)\n";
  }
  if (!h.region) {
    text += "  OS: no operation region S4NV in the DSDT; nothing stored\n";
  } else {
    // The test for a missing original comes first, as the later arms dereference it. Built at
    // offset 0 and found at 0x7F000000, the region reads as patched, with offset 0 given as the
    // built one; equal offsets read as not patched.
    const std::string original = !h.originalRegion ? " (not in the DSDT as built)"
                                 : h.originalRegion->offset == h.region->offset
                                     ? " (as in the DSDT as built: not patched)"
                                     : " (patched; " + Hex(h.originalRegion->offset, 8) + " in the DSDT as built)";
    text += "  OS: S4NV at " + Hex(h.region->offset, 8) + original + ", length " + std::to_string(h.region->length) +
            (h.stored ? ", OsYear and SleepState stored" : ", not a system-memory region of 3 bytes; nothing stored") +
            "\n";
  }
  if (!h.areaAfterStore.empty())
    text += "  Shared area contents: " + HexBytes(h.areaAfterStore.data(), h.areaAfterStore.size()) + "\n";
  text += "  S4 entry SMI: " + std::to_string(h.s4Handlers) + " handler" + (h.s4Handlers == 1 ? "" : "s") + "\n";
  text += "  Hibernate flag (token " + Hex(kHibernateFlagToken, 4) +
          ") before S4 entry: " + FlagText(h.flagBeforeEntry) + "\n";
  text += "  Hibernate flag after S4 entry: " + FlagText(h.flagAfterEntry) + "\n";
  text += "  Power off; next boot in boot mode S4 resume\n";
  text += "  Hibernate flag at the S4-resume boot: " + FlagText(h.flagAtResumeBoot) + "\n";
  if (h.selectorInstalled) {
    bool replaced = std::memcmp(&h.selectorBefore, &h.selectorAfter, sizeof(EFI_GUID)) != 0;
    text += "  Resume selector GUID before the check: " + FormatGuid(h.selectorBefore) + "\n";
    // The second space after the colon lines this GUID up under the one before the check, so a
    // difference shows at a glance.
    text += "  Resume selector GUID after the check:  " + FormatGuid(h.selectorAfter) +
            (replaced ? " (replaced)" : " (untouched)") + "\n";
  } else {
    text += "  Resume selector: not installed on this board\n";
  }
  text += "  Hibernate flag after ready-to-boot: " + FlagText(h.flagAfterReadyToBoot) + "\n";
  // The closure holds `h` by value, so the caller's record may be gone by the time the JSON is
  // made.
  return {"hibernate", [osYear, sleepState, h] { return HibernationJson(osYear, sleepState, h); }, std::move(text)};
}

}  // namespace sim
