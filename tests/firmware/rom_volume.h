// A firmware-volume block instance over a volume read from the application's drive into
// memory, as the board's flash driver provides one for each flash volume.
#pragma once

#include "platform/uefi_types.h"

// Reads the volume file from the drive the application was loaded from and installs the block
// protocol over it on a new handle.
EfiStatus InstallRomVolumeBlock(EFI_HANDLE DeviceHandle);
