// Names of the protocols the drivers' dependency expressions name, for the volume tool's input
// (board_deliverable's DEPEX) and for listings and reports.
#pragma once

#include <optional>
#include <string>

#include "platform/uefi_types.h"

namespace sim {

// "SmmBase" -> the GUID of EFI_SMM_BASE_PROTOCOL; nullopt for a name not in the table.
std::optional<EFI_GUID> ProtocolGuidByName(const std::string& name);
// The table's name of `guid`, or the GUID in text.
std::string ProtocolName(const EFI_GUID& guid);

}  // namespace sim
