// The three resume phases that software SMIs 0xB3 and 0xB4 run after an S3 resume, the reset the
// last one may request, and the sleep-entry step of S3 and S4. Each takes the driver's
// ChipsetConfig copy and reports nothing; the steps they call are in the other files of this
// folder, one functional block a file.
#pragma once

#include "chipset_smm/chipset_config.h"

// Software SMI 0xB3, after the interrupt routing is restored: the basic chipset configuration,
// USB, SATA identity, network, audio and port training.
void ResumeEarlyPhase(ChipsetConfig* Config);

// Software SMI 0xB4, first: late setup, SATA AHCI, network image, codecs, HPET, fans and sensor,
// the early microcontroller messages.
void ResumeMidPhase(ChipsetConfig* Config);

// Software SMI 0xB4, directly after ResumeMidPhase: the late steps once more, port power
// management, the last microcontroller message, the late xHCI setting, then the reset request.
void ResumeLatePhase(ChipsetConfig* Config);

// S3 and S4 entry: the thermal-sensor release.
void SleepEntryStep(ChipsetConfig* Config);

// ResetRequest values.
constexpr UINT8 kResetKeyboardController = 1;  // 0xFE to port 0x64
constexpr UINT8 kResetPortCf9Hard = 2;         // 0x06 to port 0xCF9 (hard reset)
constexpr UINT8 kResetPortCf9Full = 3;         // 0x0E to port 0xCF9 (full reset)
constexpr UINT8 kResetTimedPowerCycle = 4;     // RTC alarm two seconds on, then power off

// The reset request that ends ResumeLatePhase. Values 1 to 3 start the reset and then wait for
// it: the loop ends only when the reset takes the machine down. Value 4 runs the timed power
// cycle, which does nothing below revision 0x13. Any other value returns at once.
void RequestReset(ChipsetConfig* Config);

// The timed power cycle, on revisions 0x13 and later only: an RTC alarm at 00:00:02 armed through
// the chipset's RTC window, then the power-off through 0xFED803D6 bit 6, waited for with post
// code 0xFE. Single plain byte loads and stores, as the chip wants them.
void TimedPowerCycle();
