// AslBridgeDxe natively against the firmware core with the board's ACPI tables (the
// iasl-compiled DSDT fixtures), CMOS access and a hand-off block list.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "acpi_bridge/asl_bridge_dxe.h"
#include "foundation/host_bus.h"
#include "platform/guids.h"
#include "platform/hob.h"
#include "sim/bus/bus.h"
#include "sim/firmware/firmware.h"
#include "sim/outside/acpi_tables.h"
#include "sim/outside/resume_selector.h"

namespace acpi_test {

constexpr UINT16 kFlagToken = 0x8230;

// The defaults give a full-configuration boot with ACPI tables and CMOS access and no flag preset.
struct AslBoardSetup {
  std::optional<sim::AcpiOptions> acpi = sim::AcpiOptions{};  // nullopt: no ACPI support protocol
  UINT32 bootMode = BOOT_WITH_FULL_CONFIGURATION;
  bool cmosAccess = true;
  std::optional<uint8_t> flag;  // preset of token 0x8230
};

inline AslBoardSetup WithAcpi(const sim::AcpiOptions& acpi) {
  AslBoardSetup setup;
  setup.acpi = acpi;
  return setup;
}

// The preset and the access are independent: with cmosAccess false the flag still lies in CMOS,
// but the driver has no protocol to reach it.
inline AslBoardSetup WithFlag(UINT32 bootMode, std::optional<uint8_t> flag, bool cmosAccess = true) {
  AslBoardSetup setup;
  setup.bootMode = bootMode;
  setup.flag = flag;
  setup.cmosAccess = cmosAccess;
  return setup;
}

// gHostBus is a global that the constructor sets and the destructor nulls, so keep one board alive
// at a time.
class AslBoard {
 public:
  explicit AslBoard(const AslBoardSetup& setup = {}) {
    gHostBus = bus.Host();
    bus.MapHostMemory(fw.pool().base(), fw.pool().size());
    if (setup.cmosAccess) fw.InstallCmosAccess();
    if (setup.flag) fw.cmos().Preset(kFlagToken, *setup.flag);
    if (setup.acpi) {
      acpi = std::make_unique<sim::AcpiTables>(fw, *setup.acpi);
      acpi->Install(fw);
    }
    fw.InstallHobList(setup.bootMode);
    // Static, so the address registered as the interface outlives every board. Installing on the
    // null image handle fills it in, and Enter passes that handle to the driver.
    static int loaded_image_stand_in = 0;
    fw.protocols().Install(&image, kLoadedImageProtocolGuid, &loaded_image_stand_in);
  }
  ~AslBoard() { gHostBus = nullptr; }

  EfiStatus Enter() {
    auto scope = fw.RunningImage("AslBridgeDxe");
    return AslBridgeDxeEntry(image, fw.systemTable());
  }

  const sim::Variable* AcpiAslPtr() { return fw.variables().Find(u"AcpiAslPtr", kSetupVariableGuid); }
  // A copy, so a test can hold the table's bytes from before the entry against those after it.
  // Needs setup.acpi, since acpi is null otherwise.
  std::vector<uint8_t> DsdtNow() {
    auto bytes = acpi->DsdtInMemory();
    return {bytes.begin(), bytes.end()};
  }
  uint8_t Flag() { return fw.cmos().Read(kFlagToken); }

  // Declaration order matters: acpi is built on fw and so is destroyed before it.
  sim::Bus bus;
  sim::Firmware fw;
  std::unique_ptr<sim::AcpiTables> acpi;
  EFI_HANDLE image = nullptr;
};

}  // namespace acpi_test
