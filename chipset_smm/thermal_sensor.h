// The thermal sensor at SMBus address 0x4C, shared with the chipset's microcontroller: its
// programming at the end of the fan step and its release at sleep entry. The SMBus host at
// SmbusIoBase is arbitrated by the ownership semaphore at offset 0x16.
#pragma once

#include "chipset_smm/chipset_config.h"

// Programs the sensor when ThermalSensorMode is 1, else releases it. Stores ThermalSensorArmed.
void ProgramThermalSensor(ChipsetConfig* Config);

// The release of the sensor to the microcontroller, the whole of the sleep-entry step (S3 and
// S4, resume_phases.h). Stores ThermalSensorArmed := 0 when fan control is configured.
void ReleaseThermalSensor(ChipsetConfig* Config);
