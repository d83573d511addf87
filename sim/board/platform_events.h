// What happens to a booted board from outside the firmware, as the hardware brings it in: the
// operating system asks for a sleep state through PM1 control, the power button is pressed, the
// chipset's SMI source fires. Each reaches SMM through its device model (sim/chipset/pm1_block.h,
// smi_status.h); a handler that resets or powers off the platform ends the run, and these throw
// PlatformEnded.
#pragma once

#include "platform/framework_smm.h"
#include "sim/board/board.h"

namespace sim {

// The OS writes PM1 control with the SLP_TYP of `state` (S3, S4 or S5) and SLP_EN, in phase
// "os", as ACPI has it enter a sleep state. The PM1 block raises the sleep-entry SMI; S5 then
// ends the run (PlatformEnded). True when the platform went to sleep in `state` (S3, S4): false
// when the PM1 block decodes no ports, so the write reached nothing.
bool RequestSleep(Board& board, EFI_SLEEP_TYPE state);

// The power button: PM1 status bit 8 and the power-button SMI.
void PressPowerButton(Board& board);

// The chipset's SMI source of status register 0x84 mask 0x8000 fires.
void AssertSmiSource(Board& board);

}  // namespace sim
