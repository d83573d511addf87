// A board with the PCI world for the 1394 driver: bus, firmware core, default hierarchy, PCI bus
// driver and root bridge, the boot-script and CMOS services, and the driver's entry.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "firewire/firewire_dxe.h"
#include "foundation/host_bus.h"
#include "platform/guids.h"
#include "sim/bus/bus.h"
#include "sim/chipset/pci_topology.h"
#include "sim/firmware/firmware.h"
#include "sim/outside/pci_bus_driver.h"

namespace firewire_test {

// GUID bytes 01 23 45 67 89 AB CD EF with checksum (sum + 1) mod 256.
inline const std::vector<uint8_t> kKnownRecord = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xC1};
inline constexpr uint64_t kKnownGuid = 0x0123456789ABCDEF;

struct BoardSetup {
  sim::PciBoardOptions pci;
  bool boot_script = true;
  std::optional<uint8_t> load_control;  // preset of controller register 0x5F
};

class FirewireBoard {
 public:
  explicit FirewireBoard(const BoardSetup& setup = {}) : topology(bus, setup.pci), pci(bus, fw) {
    gHostBus = bus.Host();
    fw.InstallCmosAccess();
    if (setup.boot_script) fw.InstallBootScriptSave();
    if (setup.load_control) topology.controller().Poke(0x5F, 1, *setup.load_control);
    fw.variables().Set(u"MYGUID", kMyGuidVariableGuid, 0x07, kKnownRecord);
    pci.InstallRootBridge();
    static int loaded_image_stand_in = 0;
    fw.protocols().Install(&image, kLoadedImageProtocolGuid, &loaded_image_stand_in);
  }
  ~FirewireBoard() { gHostBus = nullptr; }

  EfiStatus Enter() {
    auto scope = fw.RunningImage("FirewireDxe");
    return FirewireDxeEntry(image, fw.systemTable());
  }

  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* RootBridge() {
    void* interface = nullptr;
    fw.protocols().HandleProtocol(pci.rootBridgeHandle(), kPciRootBridgeIoProtocolGuid, &interface);
    return static_cast<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL*>(interface);
  }

  const std::vector<sim::BootScriptEntry>& Script() { return fw.bootScript().entries(); }

  sim::Bus bus;
  sim::Firmware fw;
  sim::PciTopology topology;
  sim::PciBusDriver pci;
  EFI_HANDLE image = nullptr;
};

// One expected boot-script entry.
struct Entry {
  sim::BootScriptEntry::Kind kind;
  uint32_t width;
  uint64_t address;
  uint64_t value;  // writes: the value; polls: the mask, with expected equal to it
};

inline void ExpectScript(const std::vector<sim::BootScriptEntry>& actual, const std::vector<Entry>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    const sim::BootScriptEntry& got = actual[i];
    EXPECT_EQ(got.table, 0);
    EXPECT_EQ(got.kind, expected[i].kind);
    EXPECT_EQ(got.width, expected[i].width);
    EXPECT_EQ(got.address, expected[i].address);
    if (got.isPoll()) {
      EXPECT_EQ(got.mask, expected[i].value);
      EXPECT_EQ(got.expected, expected[i].value);
    } else {
      EXPECT_EQ(got.count, 1u);
      EXPECT_EQ(got.Value(0), expected[i].value);
    }
  }
}

}  // namespace firewire_test
