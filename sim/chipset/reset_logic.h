// The chipset's reset logic: the reset control register at port 0xCF9, the keyboard
// controller's reset pulse (0xFE written to port 0x64) and the timed power cycle (bit 6 of the
// byte at 0xFED803D6). Each ends the run at the write that starts it (Bus::EndRun), so firmware
// that loops waiting for the machine to go down never sees its loop end.
//
// Port 0xCF9 is a plain byte register (it reads what was last stored) except that a write with
// bit 2 set starts a reset, named by the value written: 0x06 a hard reset, 0x0E a full one
// (0x04 alone, a processor-only reset, ends the run alike). A write from outside SMM is trapped
// when an SMI handler of ChipsetIoTrapDispatch covers the port: the write raises that SMI and is
// not stored; only what the handler then writes from SMM reaches the register. With no trap
// handler the write goes straight to the register.
//
// Port 0x64 keeps what was last written (0xFF before that), as the plain storage it replaces;
// only 0xFE there pulses the reset line. Port 0x60 is not this model's.
//
// 0xFED803D6 is a plain byte of the chipset block except that setting bit 6 powers the platform
// off: when the real-time clock's alarm is armed (alarm interrupt enable, bit 5 of register 0x0B
// behind the chipset's RTC window at 0xFED80700) it wakes at the alarm and the run ends as a
// power cycle; with no alarm armed nothing wakes it, and the run ends powered off.
#pragma once

#include <cstdint>

#include "sim/chipset/chipset_core.h"
#include "sim/smm/smm_foundation.h"

namespace sim {

class ResetLogic : public IoDevice, public MmioDevice {
 public:
  static constexpr uint16_t kResetControlPort = 0xCF9;
  static constexpr uint8_t kStartReset = 0x04;  // bit 2 of 0xCF9
  static constexpr uint16_t kKeyboardControllerPort = 0x64;
  static constexpr uint8_t kKeyboardResetPulse = 0xFE;
  static constexpr uint32_t kPowerCycleOffset = 0x3D6;  // in the chipset block
  static constexpr uint8_t kPowerCycleBit = 0x40;
  static constexpr uint32_t kRtcRegisterB = 0x70B;  // the RTC window's register 0x0B
  static constexpr uint8_t kRtcAlarmInterruptEnable = 0x20;

  // Maps itself at both ports and claims 0xFED803D6; make it with bus.Make so the bus keeps it.
  ResetLogic(ChipsetCore& core, SmmFoundation& smm);

  uint32_t IoRead(uint16_t port, uint8_t bytes) override;
  void IoWrite(uint16_t port, uint8_t bytes, uint32_t value) override;
  uint64_t MmioRead(uint64_t address, uint8_t bytes) override;
  void MmioWrite(uint64_t address, uint8_t bytes, uint64_t value) override;
  // The registers take a preset as they are, with no reset and no trap.
  bool Preset(uint16_t port, uint8_t bytes, uint32_t value) override;
  bool Preset(uint64_t address, uint8_t bytes, uint64_t value) override;

  uint8_t resetControl() const { return resetControl_; }

 private:
  Bus& bus_;
  ChipsetMmio& chipset_;
  SmmFoundation& smm_;
  uint8_t resetControl_ = 0x00;
  uint8_t keyboardController_ = 0xFF;
  uint8_t powerCycle_ = 0x00;
};

}  // namespace sim
