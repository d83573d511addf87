// The firmware's PCI bus driver and root bridge: what publishes EFI_PCI_IO_PROTOCOL and
// EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL for the drivers, and connects the controllers.
//
// - InstallRootBridge: a handle with EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL (Pci.Read/Write in the
//   root-bridge address form bus << 24 | device << 16 | function << 8 | register, extended
//   register in bits 63:32) and the device path of the root, ACPI PNP0A03.
// - ConnectControllers: the first call scans the hierarchy (bus 0, then the secondary bus of
//   every bridge, only ever to a higher bus number) and installs on a handle per present function
//   EFI_PCI_IO_PROTOCOL and a device path (the root, then a PCI node per bridge on the way and
//   one for the function); every call then runs ConnectController on each function's handle, in
//   scan order.
// PCI I/O offers GetLocation, Pci.Read/Write, Io.Read/Write on I/O BARs and Mem.Read/Write on
// memory BARs (32- and 64-bit); its other operations return EFI_UNSUPPORTED.
// Every configuration, port and memory access goes through the bus (enhanced configuration
// window for configuration space), so all of them appear in the trace.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "platform/pci.h"
#include "sim/bus/config_space.h"
#include "sim/firmware/firmware.h"

namespace sim {

class Bus;

class PciBusDriver {
 public:
  static constexpr const char* kImageName = "PciBus";

  PciBusDriver(Bus& bus, Firmware& firmware);
  ~PciBusDriver();
  PciBusDriver(const PciBusDriver&) = delete;
  PciBusDriver& operator=(const PciBusDriver&) = delete;

  EFI_HANDLE InstallRootBridge();
  void ConnectControllers();

  EFI_HANDLE rootBridgeHandle() const { return rootHandle_; }
  // Handles of the functions found, in scan order; empty before the first ConnectControllers.
  std::vector<EFI_HANDLE> FunctionHandles() const;
  EFI_HANDLE HandleOf(PciLocation location) const;  // nullptr when no such function was found

  struct FunctionRecord;
  struct RootBridgeRecord;

 private:
  void Enumerate();
  void ScanBus(uint8_t bus, const std::vector<uint8_t>& parent_path);
  void Publish(PciLocation location, const std::vector<uint8_t>& parent_path);

  Bus& bus_;
  Firmware& firmware_;
  std::unique_ptr<RootBridgeRecord> root_;
  EFI_HANDLE rootHandle_ = nullptr;
  bool enumerated_ = false;
  std::vector<std::unique_ptr<FunctionRecord>> functions_;
  std::deque<std::vector<uint8_t>> devicePaths_;  // a deque: elements never move
};

}  // namespace sim
