/*
 * Ends the run when a write to one of three byte registers asks for a reset or a power-down. Two
 * of them are I/O ports; the third is a claimed byte of the chipset block, whose neighbours are
 * reached with Peek and Poke. A value that ends the run is stored before EndRun is called, while a
 * trapped write to the reset control port is not stored. Preset stores the same bytes without
 * these effects.
 */
#include "sim/chipset/reset_logic.h"

#include "sim/bus/bus.h"

namespace sim {
namespace {

// Ports are one byte wide: a wider access carries the register in its low byte and reads
// all ones in the others, as nothing else decodes them.
uint32_t WideRead(uint8_t value, uint8_t bytes) {
  // Two bytes give 0xFF00. Four bytes need their own case, because shifting a 32-bit value by 32
  // is undefined.
  const uint32_t others = bytes >= 4 ? 0xFFFFFF00u : (((1u << (8 * bytes)) - 1) & 0xFFFFFF00u);
  return others | value;
}

}  // namespace

ResetLogic::ResetLogic(ChipsetCore& core, SmmFoundation& smm) : bus_(core.bus()), chipset_(core.Chipset()), smm_(smm) {
  bus_.MapIo(kResetControlPort, 1, *this);
  bus_.MapIo(kKeyboardControllerPort, 1, *this);
  chipset_.Claim(kPowerCycleOffset, 1, *this);
}

uint32_t ResetLogic::IoRead(uint16_t port, uint8_t bytes) {
  return WideRead(port == kResetControlPort ? resetControl_ : keyboardController_, bytes);
}

void ResetLogic::IoWrite(uint16_t port, uint8_t, uint32_t value) {
  const uint8_t byte = static_cast<uint8_t>(value);
  if (port == kKeyboardControllerPort) {
    keyboardController_ = byte;
    if (byte == kKeyboardResetPulse) bus_.EndRun({PlatformEnd::Kind::kReset, port, byte});
    return;
  }
  // Without the inSmm test, the handler's own write would be trapped again and never reach the
  // register.
  if (!smm_.inSmm() && !smm_.registry().IoTrap(kResetControlPort).empty()) {
    bus_.AfterAccess([this] { smm_.RaiseIoTrapSmi(kResetControlPort); });
    return;
  }
  resetControl_ = byte;
  if ((byte & kStartReset) != 0) bus_.EndRun({PlatformEnd::Kind::kReset, port, byte});
}

bool ResetLogic::Preset(uint16_t port, uint8_t, uint32_t value) {
  (port == kResetControlPort ? resetControl_ : keyboardController_) = static_cast<uint8_t>(value);
  return true;
}

bool ResetLogic::Preset(uint64_t address, uint8_t bytes, uint64_t value) {
  const uint32_t offset = static_cast<uint32_t>(address - ChipsetMmio::kBase);
  for (uint8_t i = 1; i < bytes; ++i) chipset_.Poke(offset + i, 1, (value >> (8 * i)) & 0xFF);
  powerCycle_ = static_cast<uint8_t>(value);
  return true;
}

// Only an access that starts at 0xFED803D6 comes here; its other bytes are the block's.
uint64_t ResetLogic::MmioRead(uint64_t address, uint8_t bytes) {
  const uint32_t offset = static_cast<uint32_t>(address - ChipsetMmio::kBase);
  uint64_t value = powerCycle_;
  for (uint8_t i = 1; i < bytes; ++i) value |= chipset_.Peek(offset + i, 1) << (8 * i);
  return value;
}

void ResetLogic::MmioWrite(uint64_t address, uint8_t bytes, uint64_t value) {
  const uint32_t offset = static_cast<uint32_t>(address - ChipsetMmio::kBase);
  // The neighbouring bytes are stored before the power-off test, so a wide write is complete when
  // the run ends.
  for (uint8_t i = 1; i < bytes; ++i) chipset_.Poke(offset + i, 1, (value >> (8 * i)) & 0xFF);
  powerCycle_ = static_cast<uint8_t>(value);
  if ((powerCycle_ & kPowerCycleBit) == 0) return;
  const bool alarmArmed = (chipset_.Peek(kRtcRegisterB, 1) & kRtcAlarmInterruptEnable) != 0;
  bus_.EndRun({alarmArmed ? PlatformEnd::Kind::kPowerCycleRtcAlarm : PlatformEnd::Kind::kPoweredOffS5});
}

}  // namespace sim
