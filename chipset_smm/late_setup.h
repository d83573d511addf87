// The late chipset setup of the second and third resume phases: PCI-bridge timing, the
// processor-dependent power-management registers, the northbridge bit, the save of the xHCI
// PCI registers into the 0xCD4/0xCD5 space, the HPET base and the fixed power-management list.
#pragma once

#include "chipset_smm/chipset_config.h"

// True for processors whose CPUID leaf 1 family is 0x12, 0x14 or 0x16, or family 0x15 with
// model 0x10 or 0x30 (family = base + extended, model = base + 16 x extended).
bool PassesProcessorFamilyTest();

// Bridge timing, register 0x4C (when BridgeReg4cEnable), the processor-control step or the fixed
// list, the optional step, 00:18.1 register 0xBC and, with XhciEnable 1, the xHCI save.
// Running it twice leaves the registers as running it once.
void RunLateChipsetSetup(const ChipsetConfig* Config);

// With HpetEnable 1: merges HpetAddress into the HPET base register, then sets its low control
// bits (0x03 when HpetMode is non-zero, else 0x1F).
void ProgramHpetBase(const ChipsetConfig* Config);

void ApplyFixedPmList();
