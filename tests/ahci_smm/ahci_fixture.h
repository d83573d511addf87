// Native fixture for AhciSmm: the bus, the firmware core with its pool mapped as host memory, the
// SMM foundation (for the SMRAM map the driver captures), and a service record whose buffers are
// carved from pool blocks as the driver's initialisation carves them. A test either installs the
// SATA controller model or, where a state the model would never show is the point, a port whose
// registers it scripts.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <optional>

#include "ahci_smm/ahci_engine.h"
#include "ahci_smm/ahci_smm.h"
#include "foundation/driver_tables.h"
#include "foundation/host_bus.h"
#include "foundation/smram_ranges.h"
#include "sim/bus/bus.h"
#include "sim/chipset/chipset_core.h"
#include "sim/chipset/sata_controller.h"
#include "sim/firmware/firmware.h"
#include "sim/smm/smm_foundation.h"

namespace ahci_test {

constexpr uint32_t kAbar = 0xFEB80000;

// Port blocks whose registers the test sets (keys: offset from the first port block); PxIS and PxSERR are
// write-one-to-clear, FR and CR follow FRE and ST at once, each PxCI write runs `onIssue` (which may answer with
// FISes), and every write then runs `onWrite` with the offset and the value written.
class ScriptedPort : public sim::MmioDevice {
 public:
  uint64_t MmioRead(uint64_t address, uint8_t bytes) override {
    uint32_t offset = static_cast<uint32_t>(address - kAbar - 0x100);
    uint64_t value = Get(offset);
    if (bytes == 8) value |= uint64_t{Get(offset + 4)} << 32;
    return value;
  }
  void MmioWrite(uint64_t address, uint8_t bytes, uint64_t value) override {
    uint32_t offset = static_cast<uint32_t>(address - kAbar - 0x100);
    (void)bytes;
    const uint32_t written = static_cast<uint32_t>(value);
    uint32_t v = written;
    const uint32_t reg = offset % 0x80;
    if (reg == kPxIs || reg == kPxSerr) {
      registers[offset] &= ~v;
    } else if (reg == kPxCmd) {
      v &= ~(kPxCmdFr | kPxCmdCr);
      if (v & kPxCmdFre) v |= kPxCmdFr;
      if (v & kPxCmdSt) v |= kPxCmdCr;
      registers[offset] = v;
    } else {
      registers[offset] = v;
      if (reg == kPxCi && onIssue) onIssue();
    }
    if (onWrite) onWrite(offset, written);
  }
  uint32_t Get(uint32_t offset) { return registers[offset]; }

  std::map<uint32_t, uint32_t> registers;
  std::function<void()> onIssue;
  std::function<void(uint32_t offset, uint32_t value)> onWrite;
};

// Counts the reads of one register on their way to the registers at kAbar (the controller model
// or a scripted port): a wait of thousands of passes is counted here rather than in a trace of
// millions of accesses.
class RegisterReadCounter : public sim::MmioDevice {
 public:
  RegisterReadCounter(sim::Bus& bus, sim::MmioDevice& registers, uint64_t address)
      : bus_(bus), registers_(registers), address_(address) {
    bus.MapMmio(kAbar, 0x1000, *this);
  }
  ~RegisterReadCounter() override { bus_.UnmapMmio(*this); }
  RegisterReadCounter(const RegisterReadCounter&) = delete;
  RegisterReadCounter& operator=(const RegisterReadCounter&) = delete;
  uint64_t MmioRead(uint64_t address, uint8_t bytes) override {
    if (address == address_) ++reads;
    return registers_.MmioRead(address, bytes);
  }
  void MmioWrite(uint64_t address, uint8_t bytes, uint64_t value) override {
    registers_.MmioWrite(address, bytes, value);
  }
  uint64_t reads = 0;

 private:
  sim::Bus& bus_;
  sim::MmioDevice& registers_;
  uint64_t address_;
};

class AhciFixture : public ::testing::Test {
 protected:
  AhciFixture() {
    gHostBus = bus.Host();
    bus.MapHostMemory(firmware.pool().base(), firmware.pool().size());
    smm.Install();
    gDriverTables = DriverTables{};
    CaptureDriverTables(nullptr, firmware.systemTable());
    EXPECT_EQ(CaptureSmramRanges(), EFI_SUCCESS);
    gAhciEngine = AhciEngineState{};
  }

  // The record as the initialisation leaves it, plus the ABAR a StartPort would learn.
  AhciSmmService& Record() {
    record = AhciSmmService{};
    record.ReceivedFis = ReceivedFisIn(Allocate(512));
    uint32_t blockB = Allocate(4096);
    record.CommandList = CommandListIn(blockB);
    record.CommandTable = CommandTableIn(blockB);
    record.AhciBase = kAbar;
    record.PmPort = kAhciDirectPort;
    record.StartPort = AhciStartPort;
    record.ExecuteDataCommand = AhciExecuteDataCommand;
    record.ExecuteNonDataCommand = AhciExecuteNonDataCommand;
    return record;
  }
  uint32_t Allocate(size_t bytes) {
    void* block = firmware.pool().Allocate(EfiReservedMemoryType, bytes, "test");
    std::memset(block, 0, bytes);
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(block));
  }
  static uint8_t* At(uint64_t address) { return reinterpret_cast<uint8_t*>(address); }

  void UseScriptedPort() { bus.MapMmio(kAbar, 0x1000, scripted); }
  sim::SataController& UseModel(std::vector<sim::SataPortSpec> ports) {
    sim::SataOptions options;
    options.abar = kAbar;
    options.ports = std::move(ports);
    bus.RemovePciFunction(sim::SataController::kLocation);
    return sim::InstallSataController(bus, options);
  }

  // Posts a FIS of `type` with `bytes` (offset, value) into the record's received-FIS area.
  void PostFis(uint32_t offset, std::initializer_list<std::pair<int, uint8_t>> bytes) {
    for (auto [at, value] : bytes) At(record.ReceivedFis + offset)[at] = value;
  }

  sim::Bus bus;
  sim::ChipsetCore core{bus};
  sim::Firmware firmware;
  sim::SmmFoundation smm{firmware, bus};
  ScriptedPort scripted;
  AhciSmmService record{};
};

}  // namespace ahci_test
