// The board's IEEE 1394 controller as its firmware sees it: a configuration space with a
// load interface and a small I/O window.
//
// - Register 0x58 takes 32-bit writes of (index << 16) | word into 19 load words; a write whose
//   index is 19 or more changes no word.
// - Register 0x5F: writing bit 0 from 0 to 1 starts a load; kLoadDelayNs of simulated time later
//   bit 1 (read-only, load done) comes up and the 64-bit GUID is latched from words 0-3. A dead
//   controller never raises bit 1. Bit 1 clears when the next load starts; the other bits are
//   storage.
// - I/O BAR 1 window (kIoWindowSize ports): offset 0x7C reads the board's load-control byte
//   (0x20 tells the firmware to leave the controller alone); the other ports are storage.
// Every other register is plain storage.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "sim/bus/config_space.h"
#include "sim/bus/device.h"

namespace sim {

class Bus;

class FirewireController : public ConfigSpace, public IoDevice {
 public:
  static constexpr uint16_t kVendorId = 0x1106;
  static constexpr uint16_t kDeviceId = 0x3403;
  static constexpr uint32_t kClassCode = 0x0C0010;  // serial bus, IEEE 1394, OHCI interface
  static constexpr uint16_t kLoadWordRegister = 0x58;
  static constexpr uint16_t kLoadControlRegister = 0x5F;
  static constexpr uint8_t kLoadStartBit = 0x01;
  static constexpr uint8_t kLoadDoneBit = 0x02;
  static constexpr size_t kLoadWordCount = 19;
  static constexpr uint64_t kLoadDelayNs = 20'000;
  static constexpr uint16_t kIoWindowSize = 0x80;
  static constexpr uint16_t kSkipLoadOffset = 0x7C;

  struct Options {
    uint32_t memory_base = 0;  // BAR 0, as the PCI enumeration assigned it
    uint16_t io_base = 0;      // BAR 1
    uint8_t skip_load_byte = 0x00;
    bool dead = false;  // never reports a load done
  };

  FirewireController(const Bus& bus, const Options& options);

  uint32_t Read(uint16_t reg, uint8_t bytes) override;
  void Write(uint16_t reg, uint8_t bytes, uint32_t value) override;
  uint32_t IoRead(uint16_t port, uint8_t bytes) override;
  void IoWrite(uint16_t port, uint8_t bytes, uint32_t value) override;

  // The GUID the controller holds: record bytes 0-7 as a big-endian number; nullopt until a
  // load has completed since power-on.
  std::optional<uint64_t> Guid();
  const std::array<uint16_t, kLoadWordCount>& Words() const { return words_; }
  bool LoadPending();

  // What an S3 power loss takes away: the load words, the GUID, the load state and the
  // assignments the enumeration made (BARs, command). The I/O window keeps its mapping.
  void LoseState();

 private:
  void PresetPowerOn();
  void AssignResources();
  void Settle();  // completes a load whose delay has passed

  const Bus& bus_;
  Options options_;
  std::array<uint16_t, kLoadWordCount> words_{};
  std::array<uint8_t, kIoWindowSize> ioStorage_{};
  bool loading_ = false;
  bool done_ = false;
  uint64_t loadStartedNs_ = 0;
  std::optional<uint64_t> guid_;
};

}  // namespace sim
