// Messages to the chipset's embedded microcontroller through the mailbox at ports 0x3E/0x3F:
// the thermal parameters and commands its firmware needs again after an S3 resume. Every message
// is skipped on a chip without the microcontroller (IsMiscStatusBit2Set false).
#pragma once

#include "chipset_smm/chipset_config.h"

// Second and third resume phase: message 0x96, then the parameter download when
// ThermalSensorMode is 0.
void SendEarlyMcuMessages(const ChipsetConfig* Config);

// Third resume phase: message 0x94; then McuAckFlag := 0 in every case.
void SendLateMcuMessage(ChipsetConfig* Config);
