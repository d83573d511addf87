// The integrated network controller: its enable in the first resume phase and the copy of its
// 256-byte image in the second.
#pragma once

#include "chipset_smm/chipset_config.h"

constexpr UINTN kNetImageBytes = 256;

// NetForceDisable forces NetDisable; then the controller is turned off, or on with its pin
// functions, NetPinMode and NetOption.
void EnableNetworkController(ChipsetConfig* Config);

// Copies the image from NetImagePointer to NetImageAddress and tells the controller to take it
// (0x20000001 at its BAR + 0x6804). The pointer and the address come from the configuration
// block and the BAR from the device, all of which the operating system may have changed since
// boot; the step refuses what it cannot do without touching SMRAM:
//   - nothing happens without a pointer (0), with a zero destination, or when the source or the
//     destination is not wholly below 4 GiB and outside SMRAM;
//   - the BAR write is skipped when the BAR is unassigned (0 or all ones) or the controller's
//     register window up to the written register is not wholly below 4 GiB and outside SMRAM.
void CopyNetworkImage(const ChipsetConfig* Config);
