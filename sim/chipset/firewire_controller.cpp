/*
 * Simulates the controller's timed GUID load without a timer: a start only records the bus time,
 * and Settle completes the load when a later access or query finds the delay elapsed. Code that
 * looks at the load state or the GUID must therefore call Settle first. The I/O window is
 * independent of that path and works on its own byte storage.
 */
#include "sim/chipset/firewire_controller.h"

#include "sim/bus/bus.h"

namespace sim {

namespace {

bool Covers(uint16_t reg, uint8_t bytes, uint16_t target) {
  return target >= reg && target < reg + bytes;
}

}  // namespace

FirewireController::FirewireController(const Bus& bus, const Options& options)
    : ConfigSpace(kVendorId, kDeviceId), bus_(bus), options_(options) {
  // The order matters: the power-on values clear the BARs and the command register that
  // AssignResources then fills.
  PresetPowerOn();
  AssignResources();
}

void FirewireController::PresetPowerOn() {
  Poke(0x04, 2, 0x0000);  // command: decoding off
  Poke(0x09, 3, kClassCode);
  Poke(0x0E, 1, 0x00);  // header type 0, single function
  for (uint16_t bar = 0x10; bar <= 0x24; bar += 4) Poke(bar, 4, 0);
  Poke(0x30, 4, 0);
  Poke(kLoadControlRegister, 1, 0x00);
}

void FirewireController::AssignResources() {
  Poke(0x10, 4, options_.memory_base);
  Poke(0x14, 4, uint32_t{options_.io_base} | 0x1);  // I/O space indicator
  Poke(0x04, 2, 0x0007);                            // I/O, memory, bus master
}

void FirewireController::Settle() {
  // A dead controller leaves here with loading_ still set, so its load stays pending until
  // LoseState.
  if (!loading_ || options_.dead) return;
  if (bus_.Now() - loadStartedNs_ < kLoadDelayNs) return;
  loading_ = false;
  done_ = true;
  // The words are swapped within each pair: words 0-3 of 0x2222, 0x1111, 0x4444, 0x3333 give
  // 0x1111222233334444.
  guid_ = (uint64_t{words_[1]} << 48) | (uint64_t{words_[0]} << 32) | (uint64_t{words_[3]} << 16) | words_[2];
}

uint32_t FirewireController::Read(uint16_t reg, uint8_t bytes) {
  uint32_t value = ConfigSpace::Read(reg, bytes);
  if (Covers(reg, bytes, kLoadControlRegister)) {
    Settle();
    // The register's byte position within the access: a 4-byte read at 0x5C gives 8 * 3 = 24,
    // which puts load done at bit 25.
    int shift = 8 * (kLoadControlRegister - reg);
    value &= ~(uint32_t{kLoadDoneBit} << shift);
    if (done_) value |= uint32_t{kLoadDoneBit} << shift;
  }
  return value;
}

void FirewireController::Write(uint16_t reg, uint8_t bytes, uint32_t value) {
  if (reg == kLoadWordRegister && bytes == 4) {
    uint32_t index = value >> 16;
    // The cast keeps the low half: 0x00031234 stores 0x1234 in word 3.
    if (index < kLoadWordCount) words_[index] = static_cast<uint16_t>(value);
  }
  if (Covers(reg, bytes, kLoadControlRegister)) {
    // A load whose delay has passed must latch its GUID before a new start resets the load state.
    // The old start bit is likewise read before ConfigSpace::Write replaces it, or the 0-to-1 edge
    // would be lost.
    Settle();
    uint8_t before = static_cast<uint8_t>(Peek(kLoadControlRegister, 1));
    uint8_t written = static_cast<uint8_t>(value >> (8 * (kLoadControlRegister - reg)));
    if ((before & kLoadStartBit) == 0 && (written & kLoadStartBit) != 0) {
      loading_ = true;
      done_ = false;
      loadStartedNs_ = bus_.Now();
    }
  }
  ConfigSpace::Write(reg, bytes, value);
  // Bit 1 is status, not storage: keep it clear in the stored byte, Read supplies it.
  uint8_t stored = static_cast<uint8_t>(Peek(kLoadControlRegister, 1));
  Poke(kLoadControlRegister, 1, stored & ~kLoadDoneBit);
}

uint32_t FirewireController::IoRead(uint16_t port, uint8_t bytes) {
  uint32_t value = 0;
  for (uint8_t i = 0; i < bytes; ++i) {
    // Offsets wrap at the window size, so a wide access that runs past offset 0x7F continues at
    // offset 0 and stays inside ioStorage_.
    uint16_t offset = static_cast<uint16_t>(port + i - options_.io_base) % kIoWindowSize;
    uint8_t byte = offset == kSkipLoadOffset ? options_.skip_load_byte : ioStorage_[offset];
    value |= uint32_t{byte} << (8 * i);
  }
  return value;
}

void FirewireController::IoWrite(uint16_t port, uint8_t bytes, uint32_t value) {
  for (uint8_t i = 0; i < bytes; ++i) {
    uint16_t offset = static_cast<uint16_t>(port + i - options_.io_base) % kIoWindowSize;
    ioStorage_[offset] = static_cast<uint8_t>(value >> (8 * i));
  }
}

std::optional<uint64_t> FirewireController::Guid() {
  Settle();
  return guid_;
}

bool FirewireController::LoadPending() {
  Settle();
  return loading_;
}

void FirewireController::LoseState() {
  words_.fill(0);
  guid_.reset();
  loading_ = false;
  done_ = false;
  // AssignResources is not called here, so the BARs and the command register stay 0 until
  // something writes them again.
  PresetPowerOn();
}

}  // namespace sim
