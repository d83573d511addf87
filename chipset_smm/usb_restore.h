// The USB controllers after a resume: the enable byte of the host controller pairs and the
// xHCI controller's indexed registers (first phase), and the late xHCI setting (last phase).
#pragma once

#include "chipset_smm/chipset_config.h"

// Recomputes UsbEnableByte from the pair fields and XhciEnable and writes it to 0xFED803EF;
// with XhciEnable 1 applies the xHCI indexed list to both functions.
void EnableUsbControllers(ChipsetConfig* Config);

// With XhciEnable 1: the revision 0x11 routing entry and, with XhciLateOption, the late control
// bit and the reassertion of 0xFED803ED bit 4.
void ApplyLateXhciSetting(const ChipsetConfig* Config);
