// The simulated PCI world: the bus driver's protocols, the hierarchy scan and the 1394 model.
#include <gtest/gtest.h>

#include <vector>

#include "platform/device_path.h"
#include "platform/guids.h"
#include "sim/bus/bus.h"
#include "sim/chipset/pci_topology.h"
#include "sim/outside/pci_bus_driver.h"

namespace {

// Builds a simulated PCI hierarchy and looks at it through the firmware's protocols and through
// raw bus accesses, which must agree. The constructor makes the topology on the bus, then installs
// the root bridge and publishes the function handles, so a test can go straight from a location to
// a handle and its protocols. The 1394 model's test uses a bare bus instead, and drives the
// controller's registers in simulated time.
struct World {
  explicit World(const sim::PciBoardOptions& options = {}) : topology(bus, options), pci(bus, fw) {
    pci.InstallRootBridge();
    pci.ConnectControllers();  // no driver is installed: only publishes the handles
  }
  EFI_PCI_IO_PROTOCOL* PciIo(sim::PciLocation at) {
    void* interface = nullptr;
    fw.protocols().HandleProtocol(pci.HandleOf(at), kPciIoProtocolGuid, &interface);
    return static_cast<EFI_PCI_IO_PROTOCOL*>(interface);
  }
  std::vector<uint8_t> DevicePath(EFI_HANDLE handle) {
    void* interface = nullptr;
    fw.protocols().HandleProtocol(handle, kDevicePathProtocolGuid, &interface);
    const auto* bytes = static_cast<const uint8_t*>(interface);
    std::vector<uint8_t> path;
    for (;;) {
      // A node's length is little-endian in bytes 2 and 3 and counts its own 4-byte header, so
      // adding it leads to the next node. A length of 0 would never advance.
      uint16_t length = static_cast<uint16_t>(bytes[2] | (bytes[3] << 8));
      path.insert(path.end(), bytes, bytes + length);
      // Tested after the copy, so the end node is part of the returned path.
      if (bytes[0] == 0x7F) return path;
      bytes += length;
    }
  }
  // Members are built in the order declared: the topology needs the bus, and the bus driver needs
  // both bus and firmware, so these two come first.
  sim::Bus bus;
  sim::Firmware fw;
  sim::PciTopology topology;
  sim::PciBusDriver pci;
};

TEST(PciBusDriver, PublishesEveryFunctionWithItsDevicePath) {
  sim::PciBoardOptions options;
  options.firewire_placement = sim::FirewirePlacement::BehindTwoBridges;
  World world(options);
  // Two bridges below bus 0 put the controller on bus 2, hence three PCI nodes in its path.
  EFI_HANDLE controller = world.pci.HandleOf({2, 0, 0});
  ASSERT_NE(controller, nullptr);
  // clang-format off
  const std::vector<uint8_t> expected = {
      0x02, 0x01, 12, 0, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0,  // ACPI PNP0A03, UID 0
      0x01, 0x01, 6,  0, 2,    0x15,                          // 00:15.2
      0x01, 0x01, 6,  0, 0,    0,                             // 01:00.0
      0x01, 0x01, 6,  0, 0,    0,                             // 02:00.0
      0x7F, 0xFF, 4,  0};
  // clang-format on
  EXPECT_EQ(world.DevicePath(controller), expected);
  EXPECT_NE(world.pci.HandleOf({0, 0x14, 4}), nullptr);  // the chipset's own PCI bridge
  // A location with no function has no handle, and asking for one gives null.
  EXPECT_EQ(world.pci.HandleOf({0, 0x15, 5}), nullptr);
}

TEST(PciBusDriver, PciIoReachesConfigurationIoAndMemoryThroughTheBus) {
  World world;
  EFI_PCI_IO_PROTOCOL* io = world.PciIo({1, 0, 0});
  ASSERT_NE(io, nullptr);
  UINT32 id = 0;
  EXPECT_EQ(io->Pci.Read(io, EfiPciIoWidthUint32, 0, 1, &id), EFI_SUCCESS);
  // The vendor ID is the low half, 0x1106, and the device ID the high half, 0x3403.
  EXPECT_EQ(id, 0x34031106u);
  // Starts as something other than the expected 0, so a read that stored nothing would be noticed.
  UINT8 skip = 0xAA;
  EXPECT_EQ(io->Io.Read(io, EfiPciIoWidthUint8, 1, 0x7C, 1, &skip), EFI_SUCCESS);
  EXPECT_EQ(skip, 0x00);
  UINT32 value = 0x12345678;
  EXPECT_EQ(io->Mem.Write(io, EfiPciIoWidthUint32, 0, 0x40, 1, &value), EFI_SUCCESS);
  // BAR 0 starts at 0xFE900000, so offset 0x40 through the protocol is this address on the bus.
  EXPECT_EQ(world.bus.MemRead(0xFE900040, 4), 0x12345678u);
  // BAR 0 is memory, BAR 1 I/O: the wrong kind of access is refused.
  EXPECT_EQ(io->Io.Read(io, EfiPciIoWidthUint8, 0, 0, 1, &skip), EFI_INVALID_PARAMETER);
  EXPECT_EQ(io->Mem.Read(io, EfiPciIoWidthUint8, 1, 0, 1, &skip), EFI_INVALID_PARAMETER);
  // Four bytes from 0xFFE would end at 0x1002, past the 0x1000 bytes of a function's configuration
  // space.
  EXPECT_EQ(io->Pci.Read(io, EfiPciIoWidthUint32, 0xFFE, 1, &id), EFI_INVALID_PARAMETER);

  sim::TraceFilter config;
  config.target = "pci:01:00.0:000";
  EXPECT_FALSE(world.bus.Trace().Select(config).empty());
}

TEST(PciBusDriver, RootBridgeUsesTheRootBridgeAddressForm) {
  World world;
  void* interface = nullptr;
  world.fw.protocols().HandleProtocol(world.pci.rootBridgeHandle(), kPciRootBridgeIoProtocolGuid, &interface);
  auto* root = static_cast<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL*>(interface);
  UINT32 buses = 0;
  // The address reads as bus 00, device 0x15, function 2, register 0x18, one byte each from the
  // top.
  EXPECT_EQ(root->Pci.Read(root, EfiPciWidthUint32, 0x00150218, 1, &buses), EFI_SUCCESS);
  // A bridge's bus numbers, lowest byte first: primary 0, secondary 1, subordinate 1.
  EXPECT_EQ(buses, 0x00010100u);
  UINT8 byte = 0x5A;  // extended register 0x100 of 01:00.0, in bits 63:32
  EXPECT_EQ(root->Pci.Write(root, EfiPciWidthUint8, (UINT64{0x100} << 32) | 0x01000000, 1, &byte), EFI_SUCCESS);
  EXPECT_EQ(world.topology.controller().Peek(0x100, 1), 0x5Au);
  // Device 0x20 is one past 31, the last device number a bus can have.
  EXPECT_EQ(root->Pci.Read(root, EfiPciWidthUint8, 0x00200000, 1, &byte), EFI_INVALID_PARAMETER);
}

TEST(FirewireControllerModel, LoadsWordsAfterTheDelayAndIgnoresOutOfRangeIndexes) {
  sim::Bus bus;
  auto& model = bus.AddPciFunction<sim::FirewireController>(
      {1, 0, 0}, bus, sim::FirewireController::Options{0xFE900000, 0xE000, 0, false});
  // Each bus takes 1 MiB of the enhanced configuration window, so bus 1, device 0, function 0
  // starts at 1 << 20.
  const uint64_t reg = sim::Bus::kEnhancedConfigBase + (1 << 20);
  for (uint32_t value : {0x00004567u, 0x00010123u, 0x0002CDEFu, 0x000389ABu, 0x0013FFFFu}) {
    // The upper half of each value is the word's index and the lower half its data. Words 1, 0, 3,
    // 2 in that order make the GUID: 0123, 4567, 89AB, CDEF. Index 0x13 must change none of them.
    bus.MemWrite(reg + 0x58, 4, value);
  }
  bus.MemWrite(reg + 0x5F, 1, 0x01);
  EXPECT_EQ(bus.MemRead(reg + 0x5F, 1), 0x01u);  // too early
  // Bit 1 reports the load as done, and only simulated time sets it: 0x01 before the delay, 0x03
  // after.
  bus.Advance(sim::FirewireController::kLoadDelayNs);
  EXPECT_EQ(bus.MemRead(reg + 0x5F, 1), 0x03u);
  EXPECT_EQ(model.Guid(), 0x0123456789ABCDEFull);
  bus.MemWrite(reg + 0x5F, 1, 0x02);  // clear bit 0: bit 1 stays as status
  EXPECT_EQ(bus.MemRead(reg + 0x5F, 1), 0x02u);
  // Losing state drops the loaded GUID and also clears BAR 0 at 0x10, so both would have to be
  // programmed again.
  model.LoseState();
  EXPECT_EQ(model.Guid(), std::nullopt);
  EXPECT_EQ(bus.MemRead(reg + 0x10, 4), 0u);
}

}  // namespace
