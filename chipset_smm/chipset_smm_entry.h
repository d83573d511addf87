// ChipsetSmm's entry. The boot-time copy only asks the SMM base service to load the image into
// SMRAM; the SMRAM copy takes its own copy of the chipset configuration block, reserves the
// routing save buffer and registers the handlers of smi_handlers.h with the chipset's six
// dispatch protocols. After that the driver runs only in those handlers.
#pragma once

#include "platform/system_table.h"

extern "C" EfiStatus EFIAPI ChipsetSmmEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

// The six registration steps, in order, whatever the earlier ones returned; the result is the
// last step's. A step whose dispatch protocol cannot be located registers nothing and its
// status is the lookup's.
EfiStatus RegisterChipsetHandlers();
