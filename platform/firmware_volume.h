// Firmware-volume block protocol and the PI firmware-volume formats that are walked in place.
#pragma once

#include "platform/uefi_types.h"

// Gives two views of a firmware volume: calls that read, write and erase it by block, and the
// structures of its contents when it is mapped in memory. GetPhysicalAddress joins them, since it
// yields the address at which the volume header lies. From there a walker goes on to the FFS files
// and, inside a file, to its sections, using the length each one carries.
struct EFI_FIRMWARE_VOLUME_BLOCK_PROTOCOL {
  EfiStatus(EFIAPI* GetAttributes)(EFI_FIRMWARE_VOLUME_BLOCK_PROTOCOL* This, UINT32* Attributes);
  EfiStatus(EFIAPI* SetAttributes)(EFI_FIRMWARE_VOLUME_BLOCK_PROTOCOL* This, UINT32* Attributes);
  EfiStatus(EFIAPI* GetPhysicalAddress)(EFI_FIRMWARE_VOLUME_BLOCK_PROTOCOL* This, EFI_PHYSICAL_ADDRESS* Address);
  EfiStatus(EFIAPI* GetBlockSize)(EFI_FIRMWARE_VOLUME_BLOCK_PROTOCOL* This, UINT64 Lba, UINTN* BlockSize,
                                  UINTN* NumberOfBlocks);
  EfiStatus(EFIAPI* Read)(EFI_FIRMWARE_VOLUME_BLOCK_PROTOCOL* This, UINT64 Lba, UINTN Offset, UINTN* NumBytes,
                          UINT8* Buffer);
  EfiStatus(EFIAPI* Write)(EFI_FIRMWARE_VOLUME_BLOCK_PROTOCOL* This, UINT64 Lba, UINTN Offset, UINTN* NumBytes,
                           UINT8* Buffer);
  // The variable arguments are pairs of starting LBA and block count, ended by an all-ones LBA.
  EfiStatus(EFIAPI* EraseBlocks)(EFI_FIRMWARE_VOLUME_BLOCK_PROTOCOL* This, ...);
  EFI_HANDLE ParentHandle;
};
static_assert(offsetof(EFI_FIRMWARE_VOLUME_BLOCK_PROTOCOL, GetPhysicalAddress) == 16);
static_assert(sizeof(EFI_FIRMWARE_VOLUME_BLOCK_PROTOCOL) == 64);

struct EFI_FV_BLOCK_MAP_ENTRY {
  UINT32 NumBlocks;
  UINT32 Length;
};

struct EFI_FIRMWARE_VOLUME_HEADER {
  UINT8 ZeroVector[16];
  EFI_GUID FileSystemGuid;
  UINT64 FvLength;
  UINT32 Signature;
  UINT32 Attributes;
  UINT16 HeaderLength;
  UINT16 Checksum;
  UINT16 ExtHeaderOffset;
  UINT8 Reserved;
  UINT8 Revision;
  // First entry of a list that runs until an entry of zeros, so HeaderLength, not sizeof this
  // struct, gives the header's size.
  EFI_FV_BLOCK_MAP_ENTRY BlockMap[1];
};
static_assert(offsetof(EFI_FIRMWARE_VOLUME_HEADER, FvLength) == 32);
static_assert(offsetof(EFI_FIRMWARE_VOLUME_HEADER, Signature) == 40);
static_assert(offsetof(EFI_FIRMWARE_VOLUME_HEADER, HeaderLength) == 48);
static_assert(offsetof(EFI_FIRMWARE_VOLUME_HEADER, BlockMap) == 56);

constexpr UINT32 EFI_FVH_SIGNATURE = 0x4856465F;  // "_FVH"

// FFS file header: 24 bytes, Size is 24-bit and counts the header.
struct EFI_FFS_FILE_HEADER {
  EFI_GUID Name;
  UINT16 IntegrityCheck;
  UINT8 Type;
  UINT8 Attributes;
  // Low byte first: {0x34, 0x12, 0x00} is 0x1234, or 4660 bytes, 24 of them this header. The next
  // file begins at the next 8-byte boundary.
  UINT8 Size[3];
  UINT8 State;
};
static_assert(offsetof(EFI_FFS_FILE_HEADER, Size) == 20);
static_assert(sizeof(EFI_FFS_FILE_HEADER) == 24);

// Section header: 4 bytes, Size is 24-bit and counts the header.
struct EFI_COMMON_SECTION_HEADER {
  // Read like the file's Size, but the next section begins at a 4-byte boundary.
  UINT8 Size[3];
  UINT8 Type;
};
static_assert(sizeof(EFI_COMMON_SECTION_HEADER) == 4);

constexpr UINT8 EFI_SECTION_RAW = 0x19;
constexpr UINT8 EFI_FV_FILETYPE_RAW = 0x01;
constexpr UINT8 EFI_FV_FILETYPE_FREEFORM = 0x02;
