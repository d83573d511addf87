// Native fixture for ChipsetSmm's steps: the bus with the chipset's device models, the firmware
// core and the SMM foundation with its SMRAM map captured, as the driver's SMM copy has it when
// a resume phase runs; and a ChipsetConfig copy the steps work on.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "chipset_smm/chipset_config.h"
#include "foundation/driver_tables.h"
#include "foundation/host_bus.h"
#include "foundation/smram_ranges.h"
#include "sim/bus/bus.h"
#include "sim/chipset/chipset_core.h"
#include "sim/chipset/device5_window.h"
#include "sim/chipset/network_function.h"
#include "sim/chipset/northbridge_function.h"
#include "sim/chipset/resume_registers.h"
#include "sim/chipset/xhci_controller.h"
#include "sim/firmware/firmware.h"
#include "sim/smm/smm_foundation.h"
#include "tests/support/access_rows.h"

namespace chipset_test {

using namespace test_support;

// One board with everything a step reaches. A test that compares two runs from the same state
// builds a board of its own for each (one at a time: the board installs the host bus).
struct ChipsetBoard {
  ChipsetBoard() {
    gHostBus = bus.Host();
    bus.MapHostMemory(firmware.pool().base(), firmware.pool().size());
    smm.Install();
    gDriverTables = DriverTables{};  // a fresh image's globals, also when tests share a process
    CaptureDriverTables(nullptr, firmware.systemTable());
    EXPECT_EQ(CaptureSmramRanges(), EFI_SUCCESS);
    std::memset(&config, 0, sizeof(config));
  }
  ~ChipsetBoard() { gHostBus = nullptr; }
  ChipsetBoard(const ChipsetBoard&) = delete;
  ChipsetBoard& operator=(const ChipsetBoard&) = delete;

  // Memory another component owns (outside SMRAM), and memory inside SMRAM.
  uint8_t* OutsideSmram(size_t bytes) {
    return static_cast<uint8_t*>(firmware.pool().Allocate(EfiBootServicesData, bytes, "test"));
  }
  uint8_t* InsideSmram(size_t bytes) {
    return static_cast<uint8_t*>(smm.smram().AllocatePool(EfiRuntimeServicesData, bytes, "test"));
  }
  static uint64_t AddressOf(const void* pointer) { return reinterpret_cast<uint64_t>(pointer); }

  // The register accesses from here on.
  void StartTrace() { bus.Trace().Clear(); }
  std::vector<sim::Access> Seen() const { return RegisterAccesses(bus.Trace().All()); }

  sim::Bus bus;
  sim::ChipsetCore core{bus};
  sim::Firmware firmware;
  sim::SmmFoundation smm{firmware, bus};
  // The chipset models the steps reach beyond the chipset core's spaces.
  sim::XhciController xhci{bus};
  sim::NetworkController networkController{bus};
  sim::NetworkFunction& network = networkController.Function();
  sim::Northbridge northbridge{bus};
  sim::Device5Window& device5 = sim::Device5Window::Install(core);
  sim::ChipsetResumeRegisters resumeRegisters{core.Chipset()};
  ChipsetConfig config;
};

class ChipsetFixture : public ::testing::Test, protected ChipsetBoard {};

}  // namespace chipset_test
