/*
 * Port accesses are gated by the configuration port: Decoded re-reads logical device 5's registers
 * on each access, so a change there opens or closes the window at the next access. The latched
 * index and the registers survive while it is closed.
 */
#include "sim/chipset/device5_window.h"

#include "sim/bus/bus.h"

namespace sim {

namespace {

constexpr uint8_t kActivateRegister = 0x30;
constexpr uint8_t kBaseHighRegister = 0x60;
constexpr uint8_t kBaseLowRegister = 0x61;

}  // namespace

Device5Window& Device5Window::Install(ChipsetCore& core) {
  Device5Window& window = core.bus().Make<Device5Window>(core.CfgPort());
  core.bus().MapIo(kIndexPort, 2, window);
  return window;
}

bool Device5Window::Decoded() const {
  // Registers 0x60 and 0x61 must hold 0x05 and 0x50: 0x05 << 8 | 0x50 is 0x0550. Peek bypasses the
  // configuration port's lock, so locking it leaves the window open.
  const uint16_t base = static_cast<uint16_t>(port_.Peek(kLogicalDevice, kBaseHighRegister) << 8 |
                                              port_.Peek(kLogicalDevice, kBaseLowRegister));
  return (port_.Peek(kLogicalDevice, kActivateRegister) & 0x01) != 0 && base == kIndexPort;
}

uint32_t Device5Window::IoRead(uint16_t port, uint8_t bytes) {
  (void)bytes;
  if (!Decoded()) return 0xFF;
  return port == kIndexPort ? index_ : registers_[index_];
}

void Device5Window::IoWrite(uint16_t port, uint8_t bytes, uint32_t value) {
  (void)bytes;
  if (!Decoded()) return;
  if (port == kIndexPort) {
    index_ = static_cast<uint8_t>(value);
  } else {
    registers_[index_] = static_cast<uint8_t>(value);
  }
}

}  // namespace sim
