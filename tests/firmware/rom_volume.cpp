/*
 * Reads a firmware volume file from a drive into pool memory and publishes it through a
 * firmware-volume block protocol. InstallRomVolumeBlock allocates the buffer, fills it through
 * ReadVolumeFile and then installs gVolumeBlock. GetPhysicalAddress hands out that same buffer
 * through gVolume, so the memory must stay allocated while the protocol is installed. Users read
 * the volume directly at that address, since block reads, writes and erases are refused.
 */
#include "tests/firmware/rom_volume.h"

#include "foundation/driver_tables.h"
#include "platform/firmware_volume.h"
#include "platform/guids.h"
#include "tests/firmware/check_data.h"
#include "tests/firmware/uefi_file.h"

namespace {

// Upper limit of 64 KiB for the file, used both as the allocation size and as the read limit.
constexpr UINTN kMaxVolumeBytes = 0x10000;

UINT8* gVolume;

EfiStatus EFIAPI GetAttributes(EFI_FIRMWARE_VOLUME_BLOCK_PROTOCOL*, UINT32* Attributes) {
  *Attributes = 0;
  return EFI_SUCCESS;
}
EfiStatus EFIAPI SetAttributes(EFI_FIRMWARE_VOLUME_BLOCK_PROTOCOL*, UINT32*) {
  return EFI_UNSUPPORTED;
}
// Boot services run with memory mapped one to one, so the pool pointer is also the physical
// address.
EfiStatus EFIAPI GetPhysicalAddress(EFI_FIRMWARE_VOLUME_BLOCK_PROTOCOL*, EFI_PHYSICAL_ADDRESS* Address) {
  *Address = reinterpret_cast<EFI_PHYSICAL_ADDRESS>(gVolume);
  return EFI_SUCCESS;
}
EfiStatus EFIAPI GetBlockSize(EFI_FIRMWARE_VOLUME_BLOCK_PROTOCOL*, UINT64, UINTN*, UINTN*) {
  return EFI_UNSUPPORTED;
}
EfiStatus EFIAPI ReadBlock(EFI_FIRMWARE_VOLUME_BLOCK_PROTOCOL*, UINT64, UINTN, UINTN*, UINT8*) {
  return EFI_UNSUPPORTED;
}
EfiStatus EFIAPI WriteBlock(EFI_FIRMWARE_VOLUME_BLOCK_PROTOCOL*, UINT64, UINTN, UINTN*, UINT8*) {
  return EFI_UNSUPPORTED;
}
EfiStatus EFIAPI EraseBlocks(EFI_FIRMWARE_VOLUME_BLOCK_PROTOCOL*, ...) {
  return EFI_UNSUPPORTED;
}

// clang-format off
EFI_FIRMWARE_VOLUME_BLOCK_PROTOCOL gVolumeBlock = {
    GetAttributes, SetAttributes, GetPhysicalAddress, GetBlockSize,
    ReadBlock,     WriteBlock,    EraseBlocks,        nullptr};
// clang-format on

EfiStatus ReadVolumeFile(EFI_HANDLE DeviceHandle, UINT8* Buffer, UINTN* Size) {
  EFI_BOOT_SERVICES* bs = gDriverTables.BootServices;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* fileSystem = nullptr;
  EfiStatus status =
      bs->HandleProtocol(DeviceHandle, &kSimpleFileSystemProtocolGuid, reinterpret_cast<void**>(&fileSystem));
  if (EfiError(status)) return status;
  EFI_FILE_PROTOCOL* root = nullptr;
  status = fileSystem->OpenVolume(fileSystem, &root);
  if (EfiError(status)) return status;
  EFI_FILE_PROTOCOL* file = nullptr;
  status = root->Open(root, &file, kRomVolumeFileName, EFI_FILE_MODE_READ, 0);
  if (!EfiError(status)) {
    // Size goes in as the buffer's capacity and comes back as the number of bytes read.
    status = file->Read(file, Size, Buffer);
    file->Close(file);
  }
  // Reached whether or not the file opened, so the root is closed on both paths.
  root->Close(root);
  return status;
}

}  // namespace

EfiStatus InstallRomVolumeBlock(EFI_HANDLE DeviceHandle) {
  EFI_BOOT_SERVICES* bs = gDriverTables.BootServices;
  EfiStatus status = bs->AllocatePool(EfiBootServicesData, kMaxVolumeBytes, reinterpret_cast<void**>(&gVolume));
  if (EfiError(status)) return status;
  UINTN size = kMaxVolumeBytes;
  status = ReadVolumeFile(DeviceHandle, gVolume, &size);
  if (EfiError(status)) return status;
  // A file shorter than the volume header cannot be a volume, so it is rejected before anything is
  // published.
  if (size < sizeof(EFI_FIRMWARE_VOLUME_HEADER)) return EFI_BAD_BUFFER_SIZE;
  // A null handle asks the firmware to create a new one.
  EFI_HANDLE handle = nullptr;
  return bs->InstallProtocolInterface(&handle, &kFirmwareVolumeBlockProtocolGuid, EFI_NATIVE_INTERFACE, &gVolumeBlock);
}
