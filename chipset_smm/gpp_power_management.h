// Active State Power Management on the general-purpose PCI Express ports and the devices behind
// them, restored in the last resume phase after the platform has re-enumerated those devices.
#pragma once

#include "chipset_smm/chipset_config.h"
#include "foundation/hw_access.h"

constexpr UINT8 kPciExpressCapabilityId = 0x10;

// Offset of the capability with this ID in the function's list, or 0 when the function has none.
// The walk is bounded: a list whose next pointers loop counts as not holding the capability.
UINT8 FindCapability(PciAddress Function, UINT8 CapabilityId);

// The port power-management step of the last resume phase.
void GppPortPowerManagement(const ChipsetConfig* Config);
