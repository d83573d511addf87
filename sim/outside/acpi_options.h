// Board settings of the ACPI tables and of the outside resume-selector driver (board-file key
// "acpi", sim/board/acpi_settings.cpp):
//   "acpi": {"dsdt": "default" | "reference_first" | "root_prefix" | "near_end" | "name" |
//                    "absent" | {"file": "path/to/table.aml"},
//            "facp_index": 2,          index of the FACP in GetAcpiTable's list (0 to 63)
//            "facp_x_dsdt": 0 | "same" | "copy",
//                                      the FACP's 64-bit X_DSDT: 0 (the OS then takes the 32-bit
//                                      DSDT field), the table DSDT names, or a second copy of it
//                                      placed elsewhere in memory (the OS then reads the copy)
//            "support_protocol": true, publish EFI_ACPI_SUPPORT_PROTOCOL at all
//            "resume_selector": {"install": "after" | "before" | "none",
//                                "guid": "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX"}}
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/uefi_types.h"

namespace sim {

inline constexpr size_t kMaxFacpIndex = 63;

// When the outside driver installs ResumeSelectorProtocol, relative to AslBridgeDxe's entry.
enum class ResumeSelectorPlacement { None, BeforeAslBridge, AfterAslBridge };

// What the FACP's X_DSDT field (byte 140) holds. The 32-bit DSDT field (byte 40) always names the
// table listed after the FACP; ACPI has the OS prefer X_DSDT when it is non-zero.
enum class FacpXDsdt { Zero, SameTable, Copy };

// The selector GUID the default board's driver carries.
inline constexpr EFI_GUID kDefaultResumeSelectorGuid = {
    0x3F6A2B10, 0x94C7, 0x4E25, {0x8D, 0x13, 0x5B, 0x0E, 0x72, 0xA4, 0xC6, 0x91}};

struct AcpiOptions {
  bool supportProtocol = true;
  std::string dsdtName = "default";  // a fixture name, or the file's path when dsdtBytes is set
  std::vector<uint8_t> dsdtBytes;    // a table read from a file; empty: the fixture dsdtName
  size_t facpIndex = 2;              // tables before it are empty SSDTs
  FacpXDsdt xDsdt = FacpXDsdt::Zero;
  ResumeSelectorPlacement resumeSelector = ResumeSelectorPlacement::AfterAslBridge;
  EFI_GUID resumeSelectorGuid = kDefaultResumeSelectorGuid;
};

}  // namespace sim
