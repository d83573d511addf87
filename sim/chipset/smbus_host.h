// The SMBus host controller at its I/O base (32 ports), shared with the chipset's
// microcontroller, and the temperature sensor at SMBus address 0x4C behind it.
//
// Registers (offsets from the base), all 8-bit, after the usual SMBus host-controller layout:
//   0x00 status     bit 0 busy (read-only); bits 1 done, 2 device error (no acknowledge),
//                   3 bus collision, 4 failed (killed) are set by the host and written 1 to clear.
//   0x02 control    bits 4:2 the protocol: 0 quick, 1 send/receive byte, 2 byte data, 3 word
//                   data, 4 process call, 5 block; a write with bit 6 set starts a transaction of
//                   that protocol with the address in 0x04 (bit 0: read), the command in 0x03
//                   and the data in 0x05/0x06; bit 1 kills a transaction under way (failed).
//                   Bits 6 and 1 read 0.
//   0x16 semaphore  the host writes 1 to ask for the bus, 0 to give it back. Reads non-zero
//                   while the host holds it. Board option: granted at once, held by the
//                   microcontroller for N reads after the request, or never granted.
//   any other       storage (0x14, 0x17, the sensor's automatic read set-up, ...).
// A transaction takes its time on the bus (100 kHz: 9 clocks a byte, 2 for start and stop);
// the host stays busy until that time has passed and `busy_reads` further status reads were made
// (board option: it never ends), then shows its outcome. A start while the host does not hold
// the semaphore collides with the microcontroller, which owns the bus then: nothing is sent, the
// collision bit is set and the start is counted (UnguardedStarts, the report).
//
// The temperature sensor at 0x4C has 8-bit registers behind a register pointer: quick command,
// send/receive byte (set the pointer / read at it) and byte data (write or read the register
// the command names) work; a word read returns the named register and the next one; a word
// write (its second data byte), a block transfer and the process call are refused with a
// device error, as is any address without a device. The sensor records every register write it
// takes. S3 takes the host's registers, the semaphore and the sensor's registers; Held lists the
// sensor's registers written, which after a resume must hold what they held before sleep.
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
  // Status reads a transaction stays busy after its time on the bus; nullopt: it never ends.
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
  // Transactions started while the host did not hold the semaphore.
  uint32_t UnguardedStarts() const;

  void LoseStateForS3() override;
  std::optional<HeldState> Held() override;
  std::optional<ReportSection> Section() override;

 private:
  class Controller;
  Controller& controller_;  // owned by the bus
};

}  // namespace sim
