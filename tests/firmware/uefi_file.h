// The standard simple-file-system and file protocols, as far as the firmware-check application
// reads a file from its own drive.
#pragma once

#include "platform/uefi_types.h"

// The firmware fills in this table and the application calls through it, so the order and size of
// the members must match the UEFI layout.
struct EFI_FILE_PROTOCOL {
  UINT64 Revision;
  EfiStatus(EFIAPI* Open)(EFI_FILE_PROTOCOL* This, EFI_FILE_PROTOCOL** NewHandle, const CHAR16* FileName,
                          UINT64 OpenMode, UINT64 Attributes);
  EfiStatus(EFIAPI* Close)(EFI_FILE_PROTOCOL* This);
  EfiStatus(EFIAPI* Delete)(EFI_FILE_PROTOCOL* This);
  EfiStatus(EFIAPI* Read)(EFI_FILE_PROTOCOL* This, UINTN* BufferSize, void* Buffer);
  EfiStatus(EFIAPI* Write)(EFI_FILE_PROTOCOL* This, UINTN* BufferSize, void* Buffer);
  // Declared as a plain pointer, which keeps the 8-byte slot without giving a signature to call.
  void* GetPosition;
  void* SetPosition;
  void* GetInfo;
  void* SetInfo;
  void* Flush;
};
// Revision and each pointer take 8 bytes, so Open is at 8, Close at 16, Delete at 24 and Read at
// 32.
static_assert(offsetof(EFI_FILE_PROTOCOL, Open) == 8);
static_assert(offsetof(EFI_FILE_PROTOCOL, Read) == 32);

struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL {
  UINT64 Revision;
  EfiStatus(EFIAPI* OpenVolume)(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* This, EFI_FILE_PROTOCOL** Root);
};
static_assert(offsetof(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL, OpenVolume) == 8);

inline constexpr EFI_GUID kSimpleFileSystemProtocolGuid = {
    0x964E5B22, 0x6459, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
constexpr UINT64 EFI_FILE_MODE_READ = 0x0000000000000001ull;
