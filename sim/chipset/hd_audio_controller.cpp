/*
 * Splits the controller into two bus-owned devices: Function holds the PCI header and decides
 * where the register block is mapped and whether it answers, while Registers holds the block, its
 * codecs and the pending timers. Nothing runs in the background: delayed changes are kept as due
 * times on the bus clock and applied by Advance at the start of the next decoded access or Running
 * call. A command goes from the MMIO write through TakeCommand to the codec, whose response is
 * stored at once while busy stays set until its due time.
 */
#include "sim/chipset/hd_audio_controller.h"

#include <nlohmann/json.hpp>

#include "sim/bus/bus.h"
#include "sim/bus/byte_storage.h"
#include "sim/parts/text.h"

namespace sim {
namespace {

constexpr uint16_t kCommandRegister = 0x04;
constexpr uint16_t kMemorySpaceEnable = 0x02;
constexpr uint16_t kClassCodeRegister = 0x09;
constexpr uint32_t kHdAudioClass = 0x040300;
constexpr uint16_t kBarRegister = 0x10;
constexpr uint32_t kBarAddressMask = ~(HdAudioController::kBarSize - 1);

constexpr uint32_t kGctl = 0x08;
constexpr uint32_t kStateSts = 0x0E;
constexpr uint32_t kCommand = 0x60;
constexpr uint32_t kResponse = 0x64;
constexpr uint32_t kStatus = 0x68;
constexpr uint8_t kRunning = 0x01;
constexpr uint8_t kBusy = 0x01;
constexpr uint8_t kResponseValid = 0x02;

constexpr uint32_t kChipsetAudioEnable = 0x3EB;  // offset in the chipset block, bit 0

// Tells whether two half-open ranges overlap: a 4-byte access at 0x5E touches the command register
// at 0x60, since 0x5E < 0x64 and 0x60 < 0x62.
bool Touches(uint32_t offset, uint8_t bytes, uint32_t first, uint32_t size) {
  return offset < first + size && first < offset + bytes;
}

}  // namespace

class HdAudioController::Registers : public MmioDevice {
 public:
  Registers(Bus& bus, const HdAudioOptions& options) : bus_(bus), options_(options) {
    for (const auto& [sdin, vendor] : options.codecs) codecs_.emplace(sdin, HdAudioCodec(vendor));
  }

  void SetDecoding(bool on) { decoding_ = on; }

  uint64_t MmioRead(uint64_t address, uint8_t bytes) override {
    // A shift by 64 is undefined, so 8-byte reads take the all-ones constant directly; a 2-byte
    // read gives (1 << 16) - 1 = 0xFFFF.
    if (!decoding_) return bytes >= 8 ? ~0ull : (1ull << (8 * bytes)) - 1;
    Advance();
    return storage_.Load(address & (kBarSize - 1), bytes);
  }

  void MmioWrite(uint64_t address, uint8_t bytes, uint64_t value) override {
    if (!decoding_) return;
    Advance();
    const uint32_t offset = static_cast<uint32_t>(address & (kBarSize - 1));
    for (uint8_t i = 0; i < bytes; ++i) WriteByte(offset + i, static_cast<uint8_t>(value >> (8 * i)));
    // Runs once, after all bytes are stored, so the codec sees the whole new command. A narrower
    // write sends one too, with the remaining bytes as they were stored before.
    if (Touches(offset, bytes, kCommand, 4)) TakeCommand();
  }

  bool Running() {
    Advance();
    return (storage_[kGctl] & kRunning) != 0;
  }
  std::map<uint8_t, HdAudioCodec>& codecs() { return codecs_; }

  void LosePower() {
    storage_ = {};
    // Pending due times go too; a leftover leaveResetAt_ would set the running bit again after the
    // power loss.
    leaveResetAt_.reset();
    busyUntil_.reset();
    for (auto& [sdin, codec] : codecs_) codec.LosePower();
  }

 private:
  // Lets the time-driven changes that are due happen: leaving reset, the end of a command.
  void Advance() {
    const uint64_t now = bus_.Now();
    if (leaveResetAt_ && now >= *leaveResetAt_) {
      leaveResetAt_.reset();
      storage_[kGctl] |= kRunning;
      uint16_t present = 0;
      for (const auto& [sdin, codec] : codecs_) present |= uint16_t{1} << sdin;
      storage_.Store(kStateSts, 2, storage_.Load(kStateSts, 2) | present);
    }
    if (busyUntil_ && now >= *busyUntil_) {
      busyUntil_.reset();
      storage_[kStatus] &= static_cast<uint8_t>(~kBusy);
    }
  }

  void WriteByte(uint32_t offset, uint8_t value) {
    switch (offset) {
      case kGctl: WriteGctl(value); return;
      case kStateSts:
      case kStateSts + 1: storage_[offset] &= static_cast<uint8_t>(~value); return;
      // Only the valid bit can be cleared by a write; a one written to busy is ignored, so status
      // 0x03 written with 0x03 becomes 0x01.
      case kStatus: storage_[offset] &= static_cast<uint8_t>(~(value & kResponseValid)); return;
      case kStatus + 1:
      case kStatus + 2:
      case kStatus + 3:
      case kResponse:
      case kResponse + 1:
      case kResponse + 2:
      case kResponse + 3: return;  // read-only
      default: storage_[offset] = value;
    }
  }

  void WriteGctl(uint8_t value) {
    const bool running = (storage_[kGctl] & kRunning) != 0;
    // The running bit keeps its old value here, so after writing 1 firmware reads back 0 until the
    // delay has passed and Advance sets it.
    storage_[kGctl] = static_cast<uint8_t>((value & ~kRunning) | (storage_[kGctl] & kRunning));
    if ((value & kRunning) != 0) {
      // A second write of 1 while the exit is pending does not restart the delay.
      if (!running && !leaveResetAt_ && options_.reset != HdAudioOptions::Reset::kNeverLeaves) {
        leaveResetAt_ = bus_.Now() + kLeaveResetNs;
      }
    } else if (options_.reset != HdAudioOptions::Reset::kNeverEnters) {
      // Writing 0 also cancels a pending exit; otherwise the controller would come out of reset
      // later by itself. STATESTS, the status register and the codecs stay as they are.
      leaveResetAt_.reset();
      storage_[kGctl] &= static_cast<uint8_t>(~kRunning);
    }
  }

  void TakeCommand() {
    if ((storage_[kGctl] & kRunning) == 0 || (storage_[kStatus] & kBusy) != 0) return;
    const uint32_t command = static_cast<uint32_t>(storage_.Load(kCommand, 4));
    auto codec = codecs_.find(static_cast<uint8_t>(command >> 28));
    const uint32_t response = codec == codecs_.end() ? 0 : codec->second.Execute(command);
    storage_.Store(kResponse, 4, response);
    storage_[kStatus] |= kBusy | kResponseValid;
    // With stuck_busy no due time is set, so Advance never clears busy and later commands are
    // dropped until LosePower.
    if (!options_.stuck_busy) busyUntil_ = bus_.Now() + kCommandNs;
  }

  Bus& bus_;
  HdAudioOptions options_;
  bool decoding_ = false;
  ByteStorage<kBarSize> storage_;
  std::optional<uint64_t> leaveResetAt_;
  std::optional<uint64_t> busyUntil_;
  std::map<uint8_t, HdAudioCodec> codecs_;
};

class HdAudioController::Function : public ConfigSpace {
 public:
  Function(Bus& bus, Registers& registers, const HdAudioOptions& options)
      : bus_(bus), registers_(registers), readsZero_(options.bar_reads_zero) {
    Poke(kClassCodeRegister, 3, kHdAudioClass);
    SetBar(readsZero_ ? 0 : options.bar & kBarAddressMask);
  }

  uint32_t Read(uint16_t reg, uint8_t bytes) override {
    if (!Touches(reg, bytes, kBarRegister, 4)) return ConfigSpace::Read(reg, bytes);
    uint32_t value = 0;
    for (uint8_t i = 0; i < bytes; ++i) {
      const uint16_t at = static_cast<uint16_t>(reg + i);
      const uint8_t byte = at >= kBarRegister && at < kBarRegister + 4
                               ? static_cast<uint8_t>(bar_ >> (8 * (at - kBarRegister)))
                               : static_cast<uint8_t>(ConfigSpace::Read(at, 1));
      value |= uint32_t{byte} << (8 * i);
    }
    return value;
  }

  void Write(uint16_t reg, uint8_t bytes, uint32_t value) override {
    for (uint8_t i = 0; i < bytes; ++i) {
      const uint16_t at = static_cast<uint16_t>(reg + i);
      const uint8_t byte = static_cast<uint8_t>(value >> (8 * i));
      if (at >= kBarRegister && at < kBarRegister + 4) {
        // The BAR then stays 0 and SetBar never maps the block, so its registers cannot be
        // reached.
        if (readsZero_) continue;
        const uint32_t shift = 8 * (at - kBarRegister);
        // Each byte is applied by itself: writing 0xFFFFFFFF over 0xFEB00000 passes through
        // 0xFEB0C000 and 0xFEFFC000 to 0xFFFFC000, remapping the block at each change.
        SetBar(((bar_ & ~(0xFFu << shift)) | (uint32_t{byte} << shift)) & kBarAddressMask);
      } else {
        ConfigSpace::Write(at, 1, byte);
      }
    }
    // Done after each write, since one of its bytes may have hit the command register. The mapping
    // stays; only the way the block answers changes.
    registers_.SetDecoding((Peek(kCommandRegister, 2) & kMemorySpaceEnable) != 0);
  }

  uint32_t bar() const { return bar_; }

 private:
  void SetBar(uint32_t bar) {
    if (bar == bar_) return;
    // A base of 0 means unmapped. The old mapping is removed before the new one is made, so the
    // block sits at one address at most.
    if (bar_ != 0) bus_.UnmapMemory(bar_);
    bar_ = bar;
    if (bar_ != 0) bus_.MapMmio(bar_, kBarSize, registers_);
  }

  Bus& bus_;
  Registers& registers_;
  bool readsZero_;
  uint32_t bar_ = 0;
};

HdAudioController::HdAudioController(ChipsetCore& core, const HdAudioOptions& options)
    : bus_(core.bus()),
      chipset_(core.Chipset()),
      registers_(bus_.Make<Registers>(bus_, options)),
      function_(bus_.AddPciFunction<Function>(kLocation, bus_, registers_, options)) {}

HdAudioController::~HdAudioController() = default;

const HdAudioCodec* HdAudioController::Codec(uint8_t sdin) const {
  auto found = registers_.codecs().find(sdin);
  return found == registers_.codecs().end() ? nullptr : &found->second;
}

void HdAudioController::LoseStateForS3() {
  registers_.LosePower();
  // Goes through Write so that memory decoding is switched off along with the command bits. The
  // BAR and its mapping are kept.
  function_.Write(kCommandRegister, 2, 0);
}

// A node whose configuration default was never written reads 0, as one written 0 does, so
// unlisted is that value.
std::optional<HeldState> HdAudioController::Held() {
  HeldState held{"HD audio codecs", {}, Hex(0, 8)};
  for (const auto& [sdin, codec] : registers_.codecs()) {
    const std::string where = "SDIN " + std::to_string(sdin);
    for (const auto& [node, config] : codec.pin_configs()) {
      held.values.push_back({where + " node " + Hex(node, 2) + " pin configuration", Hex(config, 8)});
    }
    held.values.push_back({where + " subsystem ID", Hex(codec.subsystem_id(), 8)});
  }
  return held;
}

std::optional<ReportSection> HdAudioController::Section() {
  const bool enabled = (chipset_.Peek(kChipsetAudioEnable, 1) & 0x01) != 0;
  const uint16_t command = static_cast<uint16_t>(function_.Peek(kCommandRegister, 2));
  const bool running = registers_.Running();
  std::string text = "HD audio 00:14.2: " + std::string(enabled ? "enabled" : "disabled") + ", command " +
                     Hex(command, 4) + ", BAR " + Hex(function_.bar(), 8) + ", " +
                     (running ? "out of reset" : "in reset") + "\n";
  for (const auto& [sdin, codec] : registers_.codecs()) {
    text += "  SDIN " + std::to_string(sdin) + ": codec " + Hex(codec.vendor_id(), 8) + ", subsystem ID " +
            Hex(codec.subsystem_id(), 8) + "\n";
    for (const auto& [node, config] : codec.pin_configs())
      text += "    node " + Hex(node, 2) + ": " + Hex(config, 8) + "\n";
  }
  // Codecs and BAR are read through this when the function is called, so the controller must still
  // exist then; the other values are those of the Section call.
  return ReportSection{"hd_audio",
                       [this, enabled, command, running] {
                         nlohmann::json codecs = nlohmann::json::array();
                         for (const auto& [sdin, codec] : registers_.codecs()) {
                           nlohmann::json pins = nlohmann::json::object();
                           for (const auto& [node, config] : codec.pin_configs()) pins[Hex(node, 2)] = Hex(config, 8);
                           codecs.push_back({{"sdin", sdin},
                                             {"vendor_id", Hex(codec.vendor_id(), 8)},
                                             {"subsystem_id", Hex(codec.subsystem_id(), 8)},
                                             {"pin_configs", pins}});
                         }
                         return nlohmann::json{{"enabled", enabled},
                                               {"command", Hex(command, 4)},
                                               {"bar", Hex(function_.bar(), 8)},
                                               {"out_of_reset", running},
                                               {"codecs", codecs}};
                       },
                       std::move(text)};
}

}  // namespace sim
