// The SMBus host controller at its I/O base (32 ports), shared with the chipset's
// microcontroller, and the temperature sensor at SMBus address 0x4C behind it.
//
// Registers (offsets from the base), all 8-bit:
//   0x00 status     bit 0 busy: set when a transaction starts, clear after kBusyReads reads of
//                   this register (board option: never). Other bits are written 1 to clear;
//                   bit 1 (done) is set when a transaction ends.
//   0x02 control    a write with bit 6 set starts a transaction: with address 0x98 (0x4C,
//                   write) the sensor takes data 0 into the register that 0x03 names; with 0x99
//                   (0x4C, read) data 0 gets that sensor register.
//   0x16 semaphore  the host writes 1 to ask for the bus, 0 to give it back. Reads non-zero
//                   while the host holds it. Board option: granted at once, held by the
//                   microcontroller for N reads after the request, or never granted.
//   any other       storage (0x03 command, 0x04 address, 0x05 data 0, 0x14, 0x17, ...).
// The sensor records every register write it takes. S3 takes the host's registers, the
// semaphore and the sensor's registers; Held lists the sensor's registers written, which after a
// resume must hold what they held before sleep.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "sim/bus/device.h"
#include "sim/parts/component.h"

namespace sim {

class Bus;

struct SmbusOptions {
  uint16_t io_base = 0x0B00;
  // Reads of the semaphore after a request that still show the microcontroller holding it;
  // nullopt: never granted.
  std::optional<uint32_t> semaphore_held_reads = 0;
  // Status reads during which a transaction stays busy; nullopt: it never ends.
  std::optional<uint32_t> busy_reads = 2;
};

class SmbusHost : public Component {
 public:
  static constexpr uint16_t kPortCount = 0x20;
  static constexpr uint8_t kSensorAddress = 0x4C;

  SmbusHost(Bus& bus, const SmbusOptions& options);

  struct SensorWrite {
    uint8_t reg;
    uint8_t value;
    bool operator==(const SensorWrite&) const = default;
  };
  // Every register write the sensor took, in order, across power losses.
  const std::vector<SensorWrite>& sensor_writes() const;
  bool HostHoldsSemaphore() const;

  void LoseStateForS3() override;
  std::optional<HeldState> Held() override;
  std::optional<ReportSection> Section() override;

 private:
  class Controller;
  Controller& controller_;  // owned by the bus
};

}  // namespace sim
