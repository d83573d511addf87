/*
 * Models an SMBus host and one temperature sensor, driven by register accesses that the bus
 * forwards to the nested Controller. Wide port accesses are split into single registers. A control
 * write with the start bit runs the whole transaction on the sensor at once, but its outcome is
 * kept aside until enough simulated time and status reads have passed. The host must hold the
 * semaphore first, and polling can itself bring the grant. SmbusHost creates and maps the
 * Controller, then builds its held state and report from the Controller's accessors.
 */
#include "sim/chipset/smbus_host.h"

#include <nlohmann/json.hpp>

#include "sim/bus/bus.h"
#include "sim/parts/flat_map.h"
#include "sim/parts/text.h"

namespace sim {
namespace {

constexpr uint8_t kStatus = 0x00;
constexpr uint8_t kControl = 0x02;
constexpr uint8_t kCommand = 0x03;
constexpr uint8_t kAddress = 0x04;
constexpr uint8_t kData0 = 0x05;
constexpr uint8_t kData1 = 0x06;
constexpr uint8_t kSemaphore = 0x16;

constexpr uint8_t kBusy = 0x01;
constexpr uint8_t kDone = 0x02;
constexpr uint8_t kDeviceError = 0x04;
constexpr uint8_t kCollision = 0x08;
constexpr uint8_t kFailed = 0x10;

constexpr uint8_t kKill = 0x02;
constexpr uint8_t kStart = 0x40;
// Control value 0x48 is the start bit plus (0x48 >> 2) & 7 = 2, byte data.
constexpr uint8_t kProtocolShift = 2;
constexpr uint8_t kProtocolMask = 0x07;

// The bus runs at 100 kHz: a byte and its acknowledge take 9 clocks, start and stop one more.
constexpr uint64_t kNsPerClock = 10'000;
constexpr uint64_t kClocksPerByte = 9;

// Values equal the three-bit control field, which is cast straight to this type; 6 and 7 have no
// name and reach the default case of RunOnSensor.
enum class Protocol : uint8_t { Quick = 0, Byte = 1, ByteData = 2, WordData = 3, ProcessCall = 4, Block = 5 };

}  // namespace

class SmbusHost::Controller : public IoDevice {
 public:
  Controller(const Bus& bus, const SmbusOptions& options) : bus_(bus), options_(options) {}

  uint32_t IoRead(uint16_t port, uint8_t bytes) override {
    uint32_t value = 0;
    // Reads have side effects: a lane that lands on the status or semaphore register can use up
    // one of its remaining waiting reads.
    for (uint8_t i = 0; i < bytes; ++i) value |= uint32_t{ReadRegister(Offset(port, i))} << (8 * i);
    return value;
  }

  void IoWrite(uint16_t port, uint8_t bytes, uint32_t value) override {
    // Lanes are written from the lowest up, so in a word write at offset 0x02 the control byte
    // starts the transaction before the command byte at 0x03 is stored. Address, command and data
    // must be in place beforehand.
    for (uint8_t i = 0; i < bytes; ++i) WriteRegister(Offset(port, i), static_cast<uint8_t>(value >> (8 * i)));
  }

  // The write log and the count of unguarded starts stay, as they cover the whole run. The timing
  // fields and outcome_ need no reset: they are used only while busy_ is set, and StartTransaction
  // fills them first.
  void LosePower() {
    registers_ = {};
    busy_ = false;
    requested_ = false;
    hostHolds_ = false;
    sensorPointer_ = 0;
    sensorRegisters_.clear();
  }

  const SmbusOptions& options() const { return options_; }
  bool host_holds() const { return hostHolds_; }
  uint32_t unguarded_starts() const { return unguardedStarts_; }
  const FlatMap<uint8_t, uint8_t>& sensor_registers() const { return sensorRegisters_; }
  const std::vector<SensorWrite>& sensor_writes() const { return sensorWrites_; }

 private:
  uint8_t Offset(uint16_t port, uint8_t lane) const {
    // Wraps within the 32 ports: with base 0x0B00, lane 1 of an access at 0x0B1F gives 0x20 % 0x20
    // = 0, the status register.
    return static_cast<uint8_t>((port - options_.io_base + lane) % kPortCount);
  }

  uint8_t ReadRegister(uint8_t offset) {
    if (offset == kStatus) {
      // The countdown begins once the bus time is over. With busy_reads 2, the first two status
      // reads after that still show busy and the third shows the outcome; with nullopt only a kill
      // or a power loss ends the transaction.
      if (busy_ && options_.busy_reads && bus_.Now() >= endsAtNs_) {
        if (busyReadsLeft_ == 0) {
          busy_ = false;
          // Added to the bits already there, so an earlier outcome that was not cleared stays
          // visible beside the new one.
          registers_[kStatus] |= outcome_;
        } else {
          --busyReadsLeft_;
        }
      }
      return static_cast<uint8_t>(registers_[kStatus] | (busy_ ? kBusy : 0));
    }
    if (offset == kSemaphore) {
      // With semaphore_held_reads 3, three reads return 0 and the fourth grants the bus. A count
      // of 0 was already granted at the request.
      if (requested_ && !hostHolds_ && options_.semaphore_held_reads) {
        if (heldReadsLeft_ == 0) {
          hostHolds_ = true;
        } else {
          --heldReadsLeft_;
        }
      }
      return hostHolds_ ? 0x01 : 0x00;
    }
    if (offset == kControl) return registers_[kControl] & static_cast<uint8_t>(~(kStart | kKill));
    return registers_[offset];
  }

  void WriteRegister(uint8_t offset, uint8_t value) {
    switch (offset) {
      case kStatus: registers_[kStatus] &= static_cast<uint8_t>(~(value & ~kBusy)); return;
      case kSemaphore:
        if ((value & 0x01) == 0) {
          requested_ = false;
          hostHolds_ = false;
        } else if (!requested_) {
          // Asking again while a request stands changes nothing, so a driver that rewrites 1 while
          // polling does not restart the countdown.
          requested_ = true;
          heldReadsLeft_ = options_.semaphore_held_reads.value_or(0);
          hostHolds_ = options_.semaphore_held_reads == 0u;
        }
        return;
      case kControl:
        registers_[kControl] = value;
        // A kill while busy drops outcome_, so done does not appear, and a start bit in the same
        // write is ignored. With the host idle the kill bit has no effect.
        if ((value & kKill) != 0 && busy_) {
          busy_ = false;
          registers_[kStatus] |= kFailed;
        } else if ((value & kStart) != 0 && !busy_) {
          StartTransaction(static_cast<Protocol>((value >> kProtocolShift) & kProtocolMask));
        }
        return;
      default: registers_[offset] = value;
    }
  }

  // Runs one transaction of `protocol` at once and holds the host busy for the time it takes on
  // the bus. The outcome shows in the status when the host is no longer busy.
  void StartTransaction(Protocol protocol) {
    if (!hostHolds_) {
      // The microcontroller owns the bus: the host's start collides and nothing is sent.
      ++unguardedStarts_;
      registers_[kStatus] |= kCollision;
      return;
    }
    const uint8_t address = registers_[kAddress];
    const bool read = (address & 0x01) != 0;
    uint64_t bytesOnBus = 1;  // the address
    outcome_ = kDone;
    if ((address >> 1) != kSensorAddress) {
      outcome_ = kDeviceError;  // nobody acknowledges the address
    } else {
      bytesOnBus += RunOnSensor(protocol, read);
    }
    busy_ = true;
    busyReadsLeft_ = options_.busy_reads.value_or(0);
    // A byte-data write puts 3 bytes on the bus: 3 * 9 + 2 = 29 clocks, 290,000 ns. An address
    // nobody acknowledges takes 11 clocks, 110,000 ns.
    endsAtNs_ = bus_.Now() + (bytesOnBus * kClocksPerByte + 2) * kNsPerClock;
  }

  // The sensor has 8-bit registers behind a register pointer: it takes the quick command, send
  // and receive byte, and byte data; it refuses the second data byte of a word write and the byte
  // count of a block transfer (its registers are single bytes), and the process call. Returns
  // the bytes that follow the address on the bus.
  uint64_t RunOnSensor(Protocol protocol, bool read) {
    const uint8_t command = registers_[kCommand];
    switch (protocol) {
      case Protocol::Quick: return 0;
      case Protocol::Byte:
        if (read) {
          registers_[kData0] = SensorRegister(sensorPointer_);
        } else {
          sensorPointer_ = command;
        }
        return 1;
      case Protocol::ByteData:
        sensorPointer_ = command;
        if (read) {
          registers_[kData0] = SensorRegister(command);
          return 3;  // command, repeated address, data
        }
        WriteSensor(command, registers_[kData0]);
        return 2;
      case Protocol::WordData:
        sensorPointer_ = command;
        if (read) {
          registers_[kData0] = SensorRegister(command);
          registers_[kData1] = SensorRegister(static_cast<uint8_t>(command + 1));
          return 4;
        }
        outcome_ = kDeviceError;
        return 3;
      case Protocol::ProcessCall:
      case Protocol::Block:
      default: outcome_ = kDeviceError; return 1;
    }
  }

  uint8_t SensorRegister(uint8_t reg) const {
    const uint8_t* found = sensorRegisters_.Find(reg);
    return found == nullptr ? 0 : *found;
  }

  void WriteSensor(uint8_t reg, uint8_t value) {
    // The map keeps the latest value of a register for reads and Held; the log keeps repeated
    // writes too.
    sensorRegisters_[reg] = value;
    sensorWrites_.push_back({reg, value});
  }

  const Bus& bus_;
  SmbusOptions options_;
  std::array<uint8_t, kPortCount> registers_{};
  bool busy_ = false;
  uint64_t endsAtNs_ = 0;
  uint8_t outcome_ = kDone;
  uint32_t busyReadsLeft_ = 0;
  bool requested_ = false;
  bool hostHolds_ = false;
  uint32_t heldReadsLeft_ = 0;
  uint32_t unguardedStarts_ = 0;
  uint8_t sensorPointer_ = 0;
  FlatMap<uint8_t, uint8_t> sensorRegisters_;
  std::vector<SensorWrite> sensorWrites_;
};

SmbusHost::SmbusHost(Bus& bus, const SmbusOptions& options) : controller_(bus.Make<Controller>(bus, options)) {
  bus.MapIo(options.io_base, kPortCount, controller_);
}

const std::vector<SmbusHost::SensorWrite>& SmbusHost::sensor_writes() const {
  return controller_.sensor_writes();
}

bool SmbusHost::HostHoldsSemaphore() const {
  return controller_.host_holds();
}

uint32_t SmbusHost::UnguardedStarts() const {
  return controller_.unguarded_starts();
}

void SmbusHost::LoseStateForS3() {
  controller_.LosePower();
}

std::optional<HeldState> SmbusHost::Held() {
  HeldState held{"temperature sensor", {}};
  for (const auto& [reg, value] : controller_.sensor_registers()) {
    held.values.push_back({"register " + Hex(reg, 2), Hex(value, 2)});
  }
  return held;
}

std::optional<ReportSection> SmbusHost::Section() {
  const uint16_t ioBase = controller_.options().io_base;
  const bool holds = controller_.host_holds();
  std::string text = "SMBus host " + Hex(ioBase, 4) + ": semaphore " +
                     (holds ? "held by the host" : "not held by the host") + "\n  temperature sensor 0x4C writes:";
  for (const SensorWrite& write : sensor_writes()) {
    text += " " + Hex(write.reg, 2) + "=" + Hex(write.value, 2);
  }
  text += sensor_writes().empty() ? " none\n" : "\n";
  const uint32_t unguarded = UnguardedStarts();
  if (unguarded != 0) {
    text += "  transactions started without the semaphore (collided, not sent): " + std::to_string(unguarded) + "\n";
  }
  return ReportSection{"smbus",
                       [this, ioBase, holds, unguarded] {
                         // The write list is read through this when the callback runs, so the
                         // component must still exist then; the captured values are those the text
                         // shows.
                         nlohmann::json writes = nlohmann::json::array();
                         for (const SensorWrite& write : sensor_writes()) {
                           writes.push_back({{"register", Hex(write.reg, 2)}, {"value", Hex(write.value, 2)}});
                         }
                         return nlohmann::json{{"io_base", Hex(ioBase, 4)},
                                               {"host_holds_semaphore", holds},
                                               {"sensor_writes", writes},
                                               {"unguarded_starts", unguarded}};
                       },
                       std::move(text)};
}

}  // namespace sim
