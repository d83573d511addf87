/*
 * Backs the monitor's registers with two devices that the constructor makes on the bus and claims
 * ranges for: plain byte storage for the chipset block, and a 256-entry register array for the
 * second power-management space. Firmware accesses go to those devices directly. The monitor
 * itself only clears them for S3 and reads them back for the held-state list and the report.
 */
#include "sim/chipset/hardware_monitor.h"

#include <array>
#include <bitset>
#include <nlohmann/json.hpp>

#include "sim/bus/bus.h"
#include "sim/bus/byte_storage.h"
#include "sim/parts/text.h"

namespace sim {
namespace {

constexpr uint8_t kChannelTypeA = 0xF8;
constexpr uint8_t kChannelTypeB = 0xF9;
constexpr uint8_t kReg63 = 0x63;

// Fans sit 0x10 apart, so fan 2, byte 5 is register 0x25; the highest one used, fan 4, byte 13, is
// 0x4D.
uint8_t FanRegister(int fan, int byte) {
  return static_cast<uint8_t>(0x10 * fan + byte);
}

}  // namespace

class HardwareMonitor::Block : public MmioDevice {
 public:
  uint64_t MmioRead(uint64_t address, uint8_t bytes) override {
    // Masking keeps the offset inside the block. It works because kBlockSize is a power of two and
    // kBlockOffset a multiple of it: 0x4A3 becomes 0xA3.
    return storage_.Load(address & (kBlockSize - 1), bytes);
  }
  void MmioWrite(uint64_t address, uint8_t bytes, uint64_t value) override {
    storage_.Store(address & (kBlockSize - 1), bytes, value);
  }
  ByteStorage<kBlockSize>& storage() { return storage_; }

 private:
  ByteStorage<kBlockSize> storage_;
};

class HardwareMonitor::Pm2Registers : public IndexedSpace::RegisterDevice {
 public:
  explicit Pm2Registers(uint8_t gain_byte) : gainByte_(gain_byte) {}

  uint8_t ReadRegister(uint8_t index) override {
    if (index == kGainRegister) return gainByte_;
    return registers_[index];
  }
  void WriteRegister(uint8_t index, uint8_t value) override {
    if (index != kGainRegister) registers_[index] = value;
  }
  // The claimed storage registers (all but the gain byte) back at 0, as at power-on.
  void Clear() { registers_ = {}; }
  // The marks decide what Held lists; they do not gate reads or writes, and Clear leaves them
  // alone.
  void AddStorage(uint8_t index) { storage_.set(index); }
  bool IsStorage(uint8_t index) const { return storage_.test(index); }

 private:
  uint8_t gainByte_;
  std::array<uint8_t, 256> registers_{};
  std::bitset<256> storage_;  // which indexes are storage registers
};

HardwareMonitor::HardwareMonitor(ChipsetCore& core, const HardwareMonitorOptions& options)
    : block_(core.bus().Make<Block>()), pm2_(core.bus().Make<Pm2Registers>(options.gain_byte)) {
  core.Chipset().Claim(kBlockOffset, kBlockSize, block_);
  for (int fan = 0; fan < kFans; ++fan) {
    core.Pm2().Claim(FanRegister(fan, 0), kImageBytes, pm2_);
    for (int j = 0; j < kImageBytes; ++j) pm2_.AddStorage(FanRegister(fan, j));
  }
  for (uint8_t index : {kReg63, kGainRegister, kChannelTypeA, kChannelTypeB}) {
    core.Pm2().Claim(index, 1, pm2_);
    // The gain byte is claimed but not marked: its value is fixed, so there is nothing for
    // firmware to restore after sleep.
    if (index != kGainRegister) pm2_.AddStorage(index);
  }
  LoseStateForS3();  // power-on contents
}

std::array<uint8_t, HardwareMonitor::kImageBytes> HardwareMonitor::FanImage(int fan) const {
  std::array<uint8_t, kImageBytes> image{};
  for (int j = 0; j < kImageBytes; ++j) image[j] = pm2_.ReadRegister(FanRegister(fan, j));
  return image;
}

void HardwareMonitor::LoseStateForS3() {
  block_.storage() = {};
  pm2_.Clear();
}

std::optional<HeldState> HardwareMonitor::Held() {
  HeldState held{"hardware monitor", {}};
  // An upper bound: 5 x 14 fan bytes, 3 single registers and 256 block bytes make 329 entries.
  held.values.reserve(256 + kBlockSize);
  for (int index = 0; index < 256; ++index) {
    if (pm2_.IsStorage(static_cast<uint8_t>(index))) {
      held.values.push_back(
          {"second PM register " + Hex(index, 2), Hex(pm2_.ReadRegister(static_cast<uint8_t>(index)), 2)});
    }
  }
  for (uint32_t i = 0; i < kBlockSize; ++i) {
    held.values.push_back({"register " + Hex(0xFED80000 + kBlockOffset + i, 8), Hex(block_.storage()[i], 2)});
  }
  return held;
}

std::optional<ReportSection> HardwareMonitor::Section() {
  const std::string gain = Hex(pm2_.ReadRegister(kGainRegister), 2);
  std::vector<std::string> fans;
  std::string text = "hardware monitor: gain byte " + gain + "\n";
  for (int fan = 0; fan < kFans; ++fan) {
    const std::array<uint8_t, kImageBytes> image = FanImage(fan);
    fans.push_back(HexBytes(image.data(), image.size()));
    text += "  fan " + std::to_string(fan) + ": " + fans.back() + "\n";
  }
  // The strings are captured by value, so the JSON shows the registers as they were when Section
  // ran, whenever the function is called.
  return ReportSection{"hardware_monitor",
                       [gain, fans] {
                         return nlohmann::json{{"gain_byte", gain}, {"fans", fans}};
                       },
                       std::move(text)};
}

}  // namespace sim
