/*
 * Turns typed arguments into the variadic operand list of the boot-script service's Write, one
 * opcode per helper, and hands back its status unchanged. The UINTN casts matter: a variadic call
 * does not widen a UINT32 or an int literal to the 64-bit slot the service reads, so the upper
 * half could be garbage.
 */
#include "foundation/boot_script.h"

EfiStatus BootScriptMemWrite(EFI_BOOT_SCRIPT_SAVE_PROTOCOL* Script, UINT32 Width, UINT64 Address, const void* Value) {
  return Script->Write(Script, EFI_ACPI_S3_RESUME_SCRIPT_TABLE, EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE,
                       static_cast<UINTN>(Width), Address, static_cast<UINTN>(1), Value);
}

EfiStatus BootScriptPciWrite(EFI_BOOT_SCRIPT_SAVE_PROTOCOL* Script, UINT32 Width, UINT64 PciAddress,
                             const void* Value) {
  return Script->Write(Script, EFI_ACPI_S3_RESUME_SCRIPT_TABLE, EFI_BOOT_SCRIPT_PCI_CONFIG_WRITE_OPCODE,
                       static_cast<UINTN>(Width), PciAddress, static_cast<UINTN>(1), Value);
}

// Mask and Expected are by-value parameters, so the pointers handed to Write are valid only until
// this helper returns.
EfiStatus BootScriptMemPoll(EFI_BOOT_SCRIPT_SAVE_PROTOCOL* Script, UINT32 Width, UINT64 Address, UINT64 Mask,
                            UINT64 Expected) {
  return Script->Write(Script, EFI_ACPI_S3_RESUME_SCRIPT_TABLE, EFI_BOOT_SCRIPT_MEM_POLL_OPCODE,
                       static_cast<UINTN>(Width), Address, &Mask, &Expected);
}

EfiStatus BootScriptPciPoll(EFI_BOOT_SCRIPT_SAVE_PROTOCOL* Script, UINT32 Width, UINT64 PciAddress, UINT64 Mask,
                            UINT64 Expected) {
  return Script->Write(Script, EFI_ACPI_S3_RESUME_SCRIPT_TABLE, EFI_BOOT_SCRIPT_PCI_CONFIG_POLL_OPCODE,
                       static_cast<UINTN>(Width), PciAddress, &Mask, &Expected);
}
