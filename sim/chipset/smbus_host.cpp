#include "sim/chipset/smbus_host.h"

#include <map>

#include "sim/bus/bus.h"
#include "sim/parts/text.h"

namespace sim {
namespace {

constexpr uint8_t kStatus = 0x00;
constexpr uint8_t kControl = 0x02;
constexpr uint8_t kCommand = 0x03;
constexpr uint8_t kAddress = 0x04;
constexpr uint8_t kData0 = 0x05;
constexpr uint8_t kSemaphore = 0x16;
constexpr uint8_t kBusy = 0x01;
constexpr uint8_t kDone = 0x02;
constexpr uint8_t kStart = 0x40;

}  // namespace

class SmbusHost::Controller : public IoDevice {
 public:
  explicit Controller(const SmbusOptions& options) : options_(options) {}

  uint32_t IoRead(uint16_t port, uint8_t bytes) override {
    uint32_t value = 0;
    for (uint8_t i = 0; i < bytes; ++i) value |= uint32_t{ReadRegister(Offset(port, i))} << (8 * i);
    return value;
  }

  void IoWrite(uint16_t port, uint8_t bytes, uint32_t value) override {
    for (uint8_t i = 0; i < bytes; ++i) WriteRegister(Offset(port, i), static_cast<uint8_t>(value >> (8 * i)));
  }

  void LosePower() {
    registers_ = {};
    busy_ = false;
    requested_ = false;
    hostHolds_ = false;
    sensorRegisters_.clear();
  }

  const SmbusOptions& options() const { return options_; }
  bool host_holds() const { return hostHolds_; }
  const std::map<uint8_t, uint8_t>& sensor_registers() const { return sensorRegisters_; }
  const std::vector<SensorWrite>& sensor_writes() const { return sensorWrites_; }

 private:
  uint8_t Offset(uint16_t port, uint8_t lane) const {
    return static_cast<uint8_t>((port - options_.io_base + lane) % kPortCount);
  }

  uint8_t ReadRegister(uint8_t offset) {
    if (offset == kStatus) {
      if (busy_ && options_.busy_reads) {
        if (busyReadsLeft_ == 0) {
          busy_ = false;
          registers_[kStatus] |= kDone;
        } else {
          --busyReadsLeft_;
        }
      }
      return static_cast<uint8_t>(registers_[kStatus] | (busy_ ? kBusy : 0));
    }
    if (offset == kSemaphore) {
      if (requested_ && !hostHolds_ && options_.semaphore_held_reads) {
        if (heldReadsLeft_ == 0) {
          hostHolds_ = true;
        } else {
          --heldReadsLeft_;
        }
      }
      return hostHolds_ ? 0x01 : 0x00;
    }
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
          requested_ = true;
          heldReadsLeft_ = options_.semaphore_held_reads.value_or(0);
          hostHolds_ = options_.semaphore_held_reads == 0u;
        }
        return;
      case kControl:
        registers_[kControl] = value;
        if ((value & kStart) != 0) StartTransaction();
        return;
      default: registers_[offset] = value;
    }
  }

  void StartTransaction() {
    busy_ = true;
    busyReadsLeft_ = options_.busy_reads.value_or(0);
    const uint8_t address = registers_[kAddress];
    if ((address >> 1) != kSensorAddress) return;
    const uint8_t reg = registers_[kCommand];
    if ((address & 0x01) == 0) {
      sensorRegisters_[reg] = registers_[kData0];
      sensorWrites_.push_back({reg, registers_[kData0]});
    } else {
      auto found = sensorRegisters_.find(reg);
      registers_[kData0] = found == sensorRegisters_.end() ? 0 : found->second;
    }
  }

  SmbusOptions options_;
  std::array<uint8_t, kPortCount> registers_{};
  bool busy_ = false;
  uint32_t busyReadsLeft_ = 0;
  bool requested_ = false;
  bool hostHolds_ = false;
  uint32_t heldReadsLeft_ = 0;
  std::map<uint8_t, uint8_t> sensorRegisters_;
  std::vector<SensorWrite> sensorWrites_;
};

SmbusHost::SmbusHost(Bus& bus, const SmbusOptions& options) : controller_(bus.Make<Controller>(options)) {
  bus.MapIo(options.io_base, kPortCount, controller_);
}

const std::vector<SmbusHost::SensorWrite>& SmbusHost::sensor_writes() const {
  return controller_.sensor_writes();
}

bool SmbusHost::HostHoldsSemaphore() const {
  return controller_.host_holds();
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
  nlohmann::json writes = nlohmann::json::array();
  const uint16_t ioBase = controller_.options().io_base;
  const bool holds = controller_.host_holds();
  std::string text = "SMBus host " + Hex(ioBase, 4) + ": semaphore " +
                     (holds ? "held by the host" : "not held by the host") + "\n  temperature sensor 0x4C writes:";
  for (const SensorWrite& write : sensor_writes()) {
    writes.push_back({{"register", Hex(write.reg, 2)}, {"value", Hex(write.value, 2)}});
    text += " " + Hex(write.reg, 2) + "=" + Hex(write.value, 2);
  }
  text += sensor_writes().empty() ? " none\n" : "\n";
  return ReportSection{"smbus",
                       {{"io_base", Hex(ioBase, 4)}, {"host_holds_semaphore", holds}, {"sensor_writes", writes}},
                       std::move(text)};
}

}  // namespace sim
