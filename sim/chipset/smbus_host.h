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
// semaphore and the sensor's registers; after a resume the sensor must hold what it held
// before sleep.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "sim/bus/bus.h"
#include "sim/chipset/component.h"

namespace sim {

struct SmbusOptions {
  uint16_t io_base = 0x0B00;
  // Reads of the semaphore after a request that still show the microcontroller holding it;
  // nullopt: never granted.
  std::optional<uint32_t> semaphore_held_reads = 0;
  // Status reads during which a transaction stays busy; nullopt: it never ends.
  std::optional<uint32_t> busy_reads = 2;
};

class SmbusHost : public Component, public IoDevice {
 public:
  static constexpr uint16_t kPortCount = 0x20;
  static constexpr uint8_t kSensorAddress = 0x4C;

  SmbusHost(Bus& bus, const SmbusOptions& options);

  uint32_t IoRead(uint16_t port, uint8_t bytes) override;
  void IoWrite(uint16_t port, uint8_t bytes, uint32_t value) override;

  struct SensorWrite {
    uint8_t reg;
    uint8_t value;
    bool operator==(const SensorWrite&) const = default;
  };
  const std::vector<SensorWrite>& sensor_writes() const { return sensor_writes_; }
  const std::map<uint8_t, uint8_t>& sensor_registers() const { return sensor_registers_; }
  uint8_t Register(uint8_t offset) const { return registers_[offset % kPortCount]; }
  bool HostHoldsSemaphore() const { return host_holds_; }

  void NoteBeforeSleep() override;
  void LoseStateForS3() override;
  std::vector<std::string> CheckAfterResume() override;
  std::optional<ReportSection> Section() override;

 private:
  uint8_t ReadRegister(uint8_t offset);
  void WriteRegister(uint8_t offset, uint8_t value);
  void StartTransaction();

  SmbusOptions options_;
  std::array<uint8_t, kPortCount> registers_{};
  bool busy_ = false;
  uint32_t busy_reads_left_ = 0;
  bool requested_ = false;
  bool host_holds_ = false;
  uint32_t held_reads_left_ = 0;
  std::map<uint8_t, uint8_t> sensor_registers_;
  std::vector<SensorWrite> sensor_writes_;
  std::map<uint8_t, uint8_t> sensor_before_sleep_;
};

}  // namespace sim
