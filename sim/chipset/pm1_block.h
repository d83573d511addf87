// The ACPI fixed-hardware PM1 block at the port that power-management index 0x60/0x61 names
// (16-bit; the model claims those two registers and moves with them; base 0 decodes nothing):
//
//   base + 0x00  PM1 status, 16-bit   write 1 to clear; bit 8 power-button status
//   base + 0x02  PM1 enable, 16-bit   storage
//   base + 0x04  PM1 control, 16-bit  bit 0 SCI_EN, bits 12:10 SLP_TYP, bit 13 SLP_EN (reads 0);
//                                     base + 0x06/0x07 are storage, so a 32-bit access works
//   base + 0x20, base + 0x24          plain 32-bit registers
//
// A write with SLP_EN set enters the sleep state that its SLP_TYP maps to (board setting
// ChipsetDefaults::sleep_types, default 3/4/5 for S3/S4/S5); a SLP_TYP mapped to no state does
// nothing. From outside SMM (the operating system) the write first raises the sleep-entry SMI of
// that state, and the platform sleeps when the handlers return; from SMM code (the power-button
// handler) it sleeps at once, with no further SMI. Sleeping in S5 ends the run, powered off; S3
// and S4 are left to the scenario layer's cycles, which take the request (TakeSleepRequest) and
// go on with the power loss.
//
// The power button (PressPowerButton) sets status bit 8 and raises the power-button SMI.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "platform/framework_smm.h"
#include "sim/chipset/chipset_core.h"
#include "sim/parts/component.h"
#include "sim/smm/smm_foundation.h"

namespace sim {

class Pm1Block : public Component, public IoDevice, public IndexedSpace::RegisterDevice {
 public:
  static constexpr uint8_t kBaseRegister = 0x60;  // power-management index, 16-bit
  static constexpr uint16_t kStatus = 0x00;
  static constexpr uint16_t kEnable = 0x02;
  static constexpr uint16_t kControl = 0x04;
  static constexpr uint16_t kFirstExtra = 0x20;  // the two 32-bit registers at 0x20 and 0x24
  static constexpr uint16_t kPowerButtonStatus = 0x0100;
  static constexpr uint16_t kSciEnable = 0x0001;
  static constexpr unsigned kSleepTypeShift = 10;
  static constexpr uint16_t kSleepTypeMask = 0x1C00;
  static constexpr uint16_t kSleepEnable = 0x2000;

  Pm1Block(ChipsetCore& core, SmmFoundation& smm);

  uint32_t IoRead(uint16_t port, uint8_t bytes) override;
  void IoWrite(uint16_t port, uint8_t bytes, uint32_t value) override;
  uint8_t ReadRegister(uint8_t index) override;
  void WriteRegister(uint8_t index, uint8_t value) override;
  // Status, enable, control and the extra registers take a preset as they are (SLP_EN aside,
  // which reads 0): no bit is cleared, no sleep entered.
  bool Preset(uint16_t port, uint8_t bytes, uint32_t value) override;

  uint16_t base() const { return base_; }
  uint16_t status() const { return Word(kStatus); }
  uint16_t control() const { return Word(kControl); }
  // The SLP_TYP that enters `state` (S3, S4 or S5).
  uint8_t SleepTypeOf(EFI_SLEEP_TYPE state) const;

  void PressPowerButton();
  // The S3 or S4 state a SLP_EN write entered since the last call, cleared by the call.
  std::optional<EFI_SLEEP_TYPE> TakeSleepRequest();

 private:
  static constexpr uint16_t kLowSize = 8;
  static constexpr uint16_t kExtraSize = 8;

  uint16_t Word(uint16_t offset) const { return static_cast<uint16_t>(low_[offset] | low_[offset + 1] << 8); }
  // The register byte behind `port`, or nullptr when the port is not the block's.
  uint8_t* ByteAt(uint16_t port);
  void Map();
  void Unmap();
  void Sleep(EFI_SLEEP_TYPE state);

  Bus& bus_;
  SmmFoundation& smm_;
  const std::array<uint8_t, 3> sleepTypes_;
  uint16_t base_ = 0;
  bool mapped_ = false;
  std::array<uint8_t, kLowSize> low_{};
  std::array<uint8_t, kExtraSize> extra_{};
  std::optional<EFI_SLEEP_TYPE> sleepRequest_;
};

}  // namespace sim
