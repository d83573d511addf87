// One hibernation and the boot after it, on the board a caller owns:
//
//   1. the cold boot;
//   2. the OS's ACPI code reads the DSDT the FACP names (X_DSDT when non-zero, else DSDT), finds
//      the operation region S4NV in it as it is in memory and stores its year and the target
//      sleep state there (phase "os");
//   3. the OS enters S4: the sleep-entry SMI of S4 (SleepFlagSmm's handler, phase "smi");
//   4. power off (`powerOffAfterS4`), then the next boot in boot mode S4 resume: dispatch
//      (AslBridgeDxe's check of the hibernate flag, the resume selector's installation),
//      ready-to-boot, hand-off.
//
// The result follows the shared area (variable AcpiAslPtr) and what the OS stored there, the
// hibernate flag through both boots and the resume selector's GUID on the S4-resume boot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "sim/board/board.h"
#include "sim/board/s4_cycle.h"
#include "sim/outside/os_acpi.h"

namespace sim {

// The CMOS token of the hibernate flag, and the value that says a hibernation is under way.
inline constexpr uint16_t kHibernateFlagToken = 0x8230;
inline constexpr uint8_t kHibernateFlagSet = 0x84;

struct Hibernation {
  std::optional<uint64_t> areaAddress;  // AcpiAslPtr of the first boot
  // Whether the OS's DSDT is the listed one, which the DSDT field names and firmware patches.
  bool osReadsListedDsdt = true;
  std::optional<AmlRegionDeclaration> region;  // S4NV as the OS found it
  bool stored = false;
  std::vector<uint8_t> areaAfterStore;  // the three bytes, when the area is in memory
  uint8_t flagBeforeEntry = 0;
  uint8_t flagAfterEntry = 0;
  size_t s4Handlers = 0;
  uint8_t flagAtResumeBoot = 0;
  bool selectorInstalled = false;
  EFI_GUID selectorBefore{};
  EFI_GUID selectorAfter{};
  uint8_t flagAfterReadyToBoot = 0;
};

// Runs the hibernation on a powered-on `board`; the S4-resume boot runs on the board
// `powerOffAfterS4` returns.
Hibernation RunHibernation(Board& board, uint16_t osYear, uint8_t sleepState,
                           const PowerOffAfterS4Hook& powerOffAfterS4);

}  // namespace sim
