/*
 * Translates between protocol names and GUIDs through one constant table, which both lookups
 * search from the top. A protocol missing from the table has no name here, and the two directions
 * treat that differently: a name lookup yields nothing, a GUID lookup falls back to text.
 */
#include "sim/fv/protocol_names.h"

#include <utility>

#include "platform/chipset_dispatch.h"
#include "platform/guids.h"
#include "sim/parts/text.h"

namespace sim {

namespace {

constexpr std::pair<const char*, const EFI_GUID*> kProtocols[] = {
    {"SmmBase", &kSmmBaseProtocolGuid},
    {"SmmSwDispatch", &kSmmSwDispatchProtocolGuid},
    {"SmmSxDispatch", &kSmmSxDispatchProtocolGuid},
    {"SmmAccess", &kSmmAccessProtocolGuid},
    {"CmosAccess", &kCmosAccessProtocolGuid},
    {"SmmCmosAccess", &kSmmCmosAccessProtocolGuid},
    {"BootScriptSave", &kBootScriptSaveProtocolGuid},
    {"AcpiSupport", &kAcpiSupportProtocolGuid},
    {"FirmwareVolumeBlock", &kFirmwareVolumeBlockProtocolGuid},
    {"PciRootBridgeIo", &kPciRootBridgeIoProtocolGuid},
    {"ResumeSelector", &kResumeSelectorProtocolGuid},
    {"ChipsetConfig", &kChipsetConfigProtocolGuid},
    {"ChipsetSwDispatch", &kChipsetSwDispatchProtocolGuid},
    {"ChipsetSxDispatch", &kChipsetSxDispatchProtocolGuid},
    {"ChipsetPowerButtonDispatch", &kChipsetPowerButtonDispatchProtocolGuid},
    {"ChipsetAuxDispatch", &kChipsetAuxDispatchProtocolGuid},
    {"ChipsetSmiSourceDispatch", &kChipsetSmiSourceDispatchProtocolGuid},
    {"ChipsetIoTrapDispatch", &kChipsetIoTrapDispatchProtocolGuid},
};

}  // namespace

std::optional<EFI_GUID> ProtocolGuidByName(const std::string& name) {
  for (auto [known, guid] : kProtocols) {
    // The comparison is exact and case-sensitive: "SmmBase" is found, "smmbase" is not.
    if (name == known) return *guid;
  }
  return std::nullopt;
}

std::string ProtocolName(const EFI_GUID& guid) {
  for (auto [known, protocol] : kProtocols) {
    if (SameGuid(guid, *protocol)) return known;
  }
  // This text does not convert back, since ProtocolGuidByName knows only the table's names and
  // does not parse GUIDs.
  return FormatGuid(guid);
}

}  // namespace sim
