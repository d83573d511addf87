// Typed helpers over the boot-script save protocol's Write, one per opcode the system records.
// Every entry goes to table 0, the S3 resume script; the returned status is ignored by callers.
//
// Variadic operands, each in its own 64-bit slot:
//   0x02 memory write      width, UINT64 address, UINTN count (1), pointer to the value
//   0x04 PCI config write  width, UINT64 PCI address, UINTN count (1), pointer to the value
//   0x81 memory poll       width, UINT64 address, pointer to UINT64 mask, pointer to UINT64 value
//   0x82 PCI config poll   width, UINT64 PCI address, pointer to UINT64 mask, pointer to UINT64 value
// Widths are EFI_BOOT_SCRIPT_WIDTH codes (0 = 8-bit, 1 = 16-bit, 2 = 32-bit), passed as UINTN.
// The service copies the pointed-to values during the call.
#pragma once

#include "platform/boot_script_save.h"

EfiStatus BootScriptMemWrite(EFI_BOOT_SCRIPT_SAVE_PROTOCOL* Script, UINT32 Width, UINT64 Address, const void* Value);
EfiStatus BootScriptPciWrite(EFI_BOOT_SCRIPT_SAVE_PROTOCOL* Script, UINT32 Width, UINT64 PciAddress, const void* Value);
EfiStatus BootScriptMemPoll(EFI_BOOT_SCRIPT_SAVE_PROTOCOL* Script, UINT32 Width, UINT64 Address, UINT64 Mask,
                            UINT64 Expected);
EfiStatus BootScriptPciPoll(EFI_BOOT_SCRIPT_SAVE_PROTOCOL* Script, UINT32 Width, UINT64 PciAddress, UINT64 Mask,
                            UINT64 Expected);
