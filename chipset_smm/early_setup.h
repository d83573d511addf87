// The first resume phase's basic chipset configuration: the variant and strap limits applied to
// the configuration copy, then the early setup of the power-management and clock registers,
// the device 0x14 functions, logical device 5 of the configuration port and the bridge space.
#pragma once

#include "chipset_smm/chipset_config.h"

// Variant 7 forces the network controller and fan control off and logical device 5 off; strap
// byte 0x18 bits 1:0 both set clears XhciEnable; strap byte 0x14 bit 0 clears GppGen2Enable.
// The cleared fields stay cleared in the copy for every later resume.
void ApplyVariantAndStrapGating(ChipsetConfig* Config);

// The 29 steps of the early setup, the bridge-space settings among them. Clears
// ThermalSensorArmed.
void RunEarlyChipsetSetup(ChipsetConfig* Config);
