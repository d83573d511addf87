// Boot-script save protocol (the S3 resume script).
#pragma once

#include "platform/uefi_types.h"

struct EFI_BOOT_SCRIPT_SAVE_PROTOCOL {
  // Write(This, TableName, OpCode, operands...) in the Microsoft convention; every variadic
  // operand occupies one 64-bit slot. The operands of each opcode are listed in
  // foundation/boot_script.h.
  EfiStatus(EFIAPI* Write)(EFI_BOOT_SCRIPT_SAVE_PROTOCOL* This, UINT16 TableName, UINT16 OpCode, ...);
  EfiStatus(EFIAPI* CloseTable)(EFI_BOOT_SCRIPT_SAVE_PROTOCOL* This, UINT16 TableName, EFI_PHYSICAL_ADDRESS* Address);
};
static_assert(sizeof(EFI_BOOT_SCRIPT_SAVE_PROTOCOL) == 16);

constexpr UINT16 EFI_ACPI_S3_RESUME_SCRIPT_TABLE = 0x00;

constexpr UINT16 EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE = 0x02;
constexpr UINT16 EFI_BOOT_SCRIPT_PCI_CONFIG_WRITE_OPCODE = 0x04;
constexpr UINT16 EFI_BOOT_SCRIPT_MEM_POLL_OPCODE = 0x81;
constexpr UINT16 EFI_BOOT_SCRIPT_PCI_CONFIG_POLL_OPCODE = 0x82;

// Width codes of boot-script operands.
enum EFI_BOOT_SCRIPT_WIDTH : UINT32 {
  EfiBootScriptWidthUint8 = 0,
  EfiBootScriptWidthUint16 = 1,
  EfiBootScriptWidthUint32 = 2,
  EfiBootScriptWidthUint64 = 3,
};

// PCI address of boot-script entries: bus << 24 | device << 16 | function << 8 | register.
constexpr UINT64 BootScriptPciAddress(UINT32 Bus, UINT32 Device, UINT32 Function, UINT32 Register) {
  return (static_cast<UINT64>(Bus & 0xFF) << 24) | ((Device & 0xFF) << 16) | ((Function & 0xFF) << 8) |
         (Register & 0xFF);
}
