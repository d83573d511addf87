// The SMM dispatchers, one file each: the Framework software and sleep dispatchers and the
// chipset's six. Each builds its protocol table in SMRAM; the foundation publishes the Framework
// ones (SmmFoundation::Install) and the simulated chipset the chipset's (at power-on).
#pragma once

#include "platform/chipset_dispatch.h"
#include "platform/framework_smm.h"
#include "sim/smm/smram.h"

namespace sim::dispatch {

EFI_SMM_SW_DISPATCH_PROTOCOL* BuildSwDispatch(Smram& smram);
EFI_SMM_SX_DISPATCH_PROTOCOL* BuildSxDispatch(Smram& smram);
ChipsetSwDispatchProtocol* BuildChipsetSwDispatch(Smram& smram);
ChipsetSxDispatchProtocol* BuildChipsetSxDispatch(Smram& smram);
ChipsetPowerButtonDispatchProtocol* BuildChipsetPowerButtonDispatch(Smram& smram);
ChipsetAuxDispatchProtocol* BuildChipsetAuxDispatch(Smram& smram);
ChipsetSmiSourceDispatchProtocol* BuildChipsetSmiSourceDispatch(Smram& smram);
ChipsetIoTrapDispatchProtocol* BuildChipsetIoTrapDispatch(Smram& smram);

// The largest software SMI value the command port carries.
inline constexpr UINTN kMaximumSwiValue = 0xFF;

}  // namespace sim::dispatch
