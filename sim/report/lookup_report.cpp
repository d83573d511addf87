/*
 * Builds the report sections for two single lookups, one of the option ROM policy and one of a ROM
 * table record. Each function writes its text at once and returns a closure that makes the JSON
 * later from copied values. Both keep a protocol that was not installed apart from one that
 * answered no.
 */
#include "sim/report/lookup_report.h"

#include <nlohmann/json.hpp>
#include <string>

#include "sim/parts/text.h"

namespace sim {
namespace {

// Any status but EFI_SUCCESS means no. Both callers check policyInstalled first, since without the
// protocol there is no status to judge.
std::string Verdict(const OpromAnswer& answer) {
  return answer.status == EFI_SUCCESS ? "may run" : "must not run";
}

}  // namespace

ReportSection OpromAnswerSection(uint8_t baseClass, const OpromAnswer& answer) {
  std::string text = "Option ROM of a class " + Hex(baseClass, 2) + " device: ";
  if (!answer.policyInstalled) {
    text += "no answer (OpromPolicyProtocol is not installed)\n";
  } else {
    // A notification that was sent decides the wording before the status does, so the status picks
    // only between the two cases without one.
    const char* reason = answer.launchNotified          ? "launch notification sent"
                         : answer.status == EFI_SUCCESS ? "no launch notification sent"
                                                        : "refused by Setup, no launch notification sent";
    text += Verdict(answer) + " (" + EfiStatusName(answer.status) + "; " + reason + ")\n";
  }
  return {"oprom",
          [baseClass, answer] {
            // Answer and status start as null and stay so when the protocol is not installed;
            // launch_notification is then left out entirely.
            nlohmann::json json = {{"class", Hex(baseClass, 2)}, {"answer", nullptr}, {"status", nullptr}};
            if (answer.policyInstalled) {
              json["answer"] = Verdict(answer);
              json["status"] = EfiStatusName(answer.status);
              json["launch_notification"] = answer.launchNotified;
            }
            return json;
          },
          std::move(text)};
}

ReportSection RomTableSection(uint8_t key, uint8_t subKey, const RomTableLookup& lookup) {
  // The status counts only if the protocol was there to give it.
  const bool found = lookup.protocolInstalled && lookup.status == EFI_SUCCESS;
  const std::string hex = found ? HexBytes(lookup.data.data(), lookup.data.size()) : "";
  std::string text = "ROM table record " + Hex(key, 2) + "/" + Hex(subKey, 2) + ": ";
  if (!lookup.protocolInstalled) {
    text += "no answer (RomTableProtocol is not installed)\n";
  } else if (found) {
    text += hex.empty() ? "found, no data bytes\n" : hex + "\n";
  } else {
    text += "not found\n";
  }
  return {"romtable",
          [key, subKey, installed = lookup.protocolInstalled, status = lookup.status, found, hex] {
            nlohmann::json json = {{"key", Hex(key, 2)}, {"subkey", Hex(subKey, 2)}, {"found", found}};
            // The text folds every error into "not found"; the JSON status tells them apart, and
            // null means that nobody was asked.
            json["status"] = installed ? nlohmann::json(EfiStatusName(status)) : nlohmann::json();
            if (found) json["data"] = hex;
            return json;
          },
          std::move(text)};
}

}  // namespace sim
