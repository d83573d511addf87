#include "chipset_smm/resume_phases.h"

#include "chipset_smm/bridge_space_settings.h"
#include "chipset_smm/chipset_registers.h"
#include "chipset_smm/early_setup.h"
#include "chipset_smm/fan_control.h"
#include "chipset_smm/gpp_port_training.h"
#include "chipset_smm/gpp_power_management.h"
#include "chipset_smm/hd_audio.h"
#include "chipset_smm/late_setup.h"
#include "chipset_smm/mcu_mailbox.h"
#include "chipset_smm/network_controller.h"
#include "chipset_smm/register_reads.h"
#include "chipset_smm/sata_controller.h"
#include "chipset_smm/thermal_sensor.h"
#include "chipset_smm/usb_restore.h"

// Every phase names itself and each of its steps as it starts them (NotePhase, NoteStep), so the
// simulated board can tell which step a resume spends its time and its accesses in. In the
// firmware image the notes compile to nothing.

namespace {

// Bits 4:1 of 0xFED80300: set at the start and at the end of the first phase and twice in the
// second. The late control register is written once, in the last phase.
constexpr UINT32 kResumeControlRegister = ChipsetMmio(0x300);
constexpr UINT32 kResumeControlBits = 0x1E;
constexpr UINT32 kLateControlRegister = ChipsetMmio(0x256);
constexpr UINT32 kLateControlValue = 0x16;

void SetResumeControlBits() {
  NoteStep("resume control bits");
  MemModify(kResumeControlRegister, kWidth8, 0xFF, kResumeControlBits);
}

// Reset ports.
constexpr UINT16 kKeyboardControllerCommandPort = 0x64;
constexpr UINT8 kKeyboardControllerResetPulse = 0xFE;
constexpr UINT16 kResetControlPort = 0xCF9;
constexpr UINT8 kResetControlHard = 0x06;
constexpr UINT8 kResetControlFull = 0x0E;

// Nothing clears ResetRequest, so the loop ends only when the reset takes the machine down. The
// field is read afresh each time round.
void WaitForReset(const ChipsetConfig* Config) {
  const volatile UINT8* request = &Config->ResetRequest;
  while (*request != 0) {
  }
}

// Timed power cycle: the chipset's power-control bytes and its window onto the RTC registers.
constexpr UINT32 kPowerCycleEnable = ChipsetMmio(0x357);
constexpr UINT32 kPowerCycleLatch = ChipsetMmio(0x356);
constexpr UINT32 kPowerCycleControl = ChipsetMmio(0x35B);
constexpr UINT32 kRtcWindow = ChipsetMmio(0x700);
constexpr UINT32 kSleepControl = ChipsetMmio(0x3D6);
constexpr UINT8 kPowerCyclePostCode = 0xEF;
constexpr UINT8 kPowerOffWaitPostCode = 0xFE;

struct RtcWrite {
  UINT8 Register;
  UINT8 Value;
};
// An alarm two seconds after 00:00:00: seconds, seconds alarm, minutes, minutes alarm, hours,
// hours alarm, then register D's valid-RAM bit.
// clang-format off
constexpr RtcWrite kRtcAlarmWrites[] = {
    {0x00, 0x00}, {0x01, 0x02}, {0x02, 0x00}, {0x03, 0x00},
    {0x04, 0x00}, {0x05, 0x00}, {0x0D, 0x80},
};
// clang-format on
constexpr UINT8 kRtcRegisterB = 0x0B;
constexpr UINT8 kRtcAlarmInterruptAnd24Hour = 0x22;

void OrByte(UINT32 Address, UINT8 Bits) {
  MemWrite8(Address, MemRead8(Address) | Bits);
}

}  // namespace

void ResumeEarlyPhase(ChipsetConfig* Config) {
  NotePhase("ResumeEarlyPhase");
  SetResumeControlBits();
  Config->ResumeFlag = 1;
  NoteStep("variant and strap gating");
  ApplyVariantAndStrapGating(Config);
  NoteStep("early chipset setup");  // includes one run of the bridge-space settings
  RunEarlyChipsetSetup(Config);
  NoteStep("bridge-space settings");
  ApplyBridgeSpaceSettings(Config);
  NoteStep("USB controller enables");
  EnableUsbControllers(Config);
  NoteStep("SATA identity and PHY");
  SataIdentityAndPhy(Config);
  NoteStep("network controller enable");
  EnableNetworkController(Config);
  NoteStep("HD audio controller enable");
  EnableAudioController(Config);
  NoteStep("GPP port training");
  GppPortTraining(Config);
  NoteStep("port-core power-saving bit");
  SetPortCorePowerSavingBit(Config);
  SetResumeControlBits();
}

void ResumeMidPhase(ChipsetConfig* Config) {
  NotePhase("ResumeMidPhase");
  Config->ResumeFlag = 1;
  SetResumeControlBits();
  NoteStep("late bridge and power-management setup");
  RunLateChipsetSetup(Config);
  NoteStep("SATA AHCI setup");
  SataAhciSetup(Config);
  NoteStep("network-controller image copy");
  CopyNetworkImage(Config);
  NoteStep("HD audio codec setup");
  SetupAudioCodecs(Config);
  NoteStep("HPET base");
  ProgramHpetBase(Config);
  NoteStep("SATA port finalisation");
  SataPortFinalisation(Config);
  NoteStep("fixed power-management list");
  ApplyFixedPmList();
  SetResumeControlBits();
  NoteStep("hardware monitor and fan control");  // ends with the thermal-sensor programming
  RestoreFanControl(Config);
  NoteStep("early microcontroller messages");
  SendEarlyMcuMessages(Config);
}

void ResumeLatePhase(ChipsetConfig* Config) {
  NotePhase("ResumeLatePhase");
  NoteStep("late bridge and power-management setup");
  RunLateChipsetSetup(Config);
  NoteStep("SATA port finalisation");
  SataPortFinalisation(Config);
  NoteStep("HPET base");
  ProgramHpetBase(Config);
  NoteStep("GPP port power management");
  GppPortPowerManagement(Config);
  NoteStep("early microcontroller messages");
  SendEarlyMcuMessages(Config);
  NoteStep("late control register");
  MemModify(kLateControlRegister, kWidth8, 0x00, kLateControlValue);
  NoteStep("late microcontroller message");
  SendLateMcuMessage(Config);
  NoteStep("late xHCI setting");
  ApplyLateXhciSetting(Config);
  NoteStep("reset request");
  RequestReset(Config);
}

void SleepEntryStep(ChipsetConfig* Config) {
  NotePhase("SleepEntryStep");
  NoteStep("thermal-sensor release");
  ReleaseThermalSensor(Config);
}

void RequestReset(ChipsetConfig* Config) {
  switch (Config->ResetRequest) {
    case kResetKeyboardController:
      IoWrite8(kKeyboardControllerCommandPort, kKeyboardControllerResetPulse);
      WaitForReset(Config);
      return;
    case kResetPortCf9Hard:
      IoWrite8(kResetControlPort, kResetControlHard);
      WaitForReset(Config);
      return;
    case kResetPortCf9Full:
      IoWrite8(kResetControlPort, kResetControlFull);
      WaitForReset(Config);
      return;
    case kResetTimedPowerCycle: TimedPowerCycle(); return;
    default: return;
  }
}

void TimedPowerCycle() {
  if (!IsChipsetRevisionAtLeast13()) return;
  OrByte(kPowerCycleEnable, 0x03);
  OrByte(kPowerCycleLatch, 0x80);
  MemWrite8(kPowerCycleLatch, MemRead8(kPowerCycleLatch) & 0x7F);
  MemWrite8(kPowerCycleControl, 0x04);
  for (const RtcWrite& write : kRtcAlarmWrites) MemWrite8(kRtcWindow + write.Register, write.Value);
  OrByte(kRtcWindow + kRtcRegisterB, kRtcAlarmInterruptAnd24Hour);
  PostCode(kPowerCyclePostCode);
  OrByte(kSleepControl, 0x40);
  // The platform powers off here and the alarm brings it back; until then the byte reads
  // non-zero.
  do {
    PostCode(kPowerOffWaitPostCode);
  } while (MemRead8(kSleepControl) != 0);
}
