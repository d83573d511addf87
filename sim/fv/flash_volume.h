// A firmware volume placed in memory-mapped flash below 4 GiB, with the
// EFI_FIRMWARE_VOLUME_BLOCK_PROTOCOL instance that names it.
//
// The image is copied into its own mapping at a fixed place below 4 GiB (MapLowFixed), so that
// its address fits the board's 32-bit flash window, and it ends right before an inaccessible guard page: a walk that
// reads past the volume's end faults at once instead of reading on quietly. The mapping is read-only, as flash is to
// the drivers.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/firmware_volume.h"
#include "platform/system_table.h"

namespace sim {

class FlashVolume {
 public:
  // Throws std::runtime_error when the mapping fails.
  explicit FlashVolume(const std::vector<uint8_t>& image);
  ~FlashVolume();
  FlashVolume(const FlashVolume&) = delete;
  FlashVolume& operator=(const FlashVolume&) = delete;

  uint64_t address() const { return reinterpret_cast<uint64_t>(base_); }
  size_t size() const { return size_; }
  EFI_FIRMWARE_VOLUME_BLOCK_PROTOCOL* protocol() { return &instance_.protocol; }

  // Installs the protocol on a new handle through the firmware's boot services; returns the
  // status of InstallProtocolInterface and leaves the handle in *handle.
  EfiStatus Install(EFI_BOOT_SERVICES* bootServices, EFI_HANDLE* handle);

 private:
  // GetPhysicalAddress answers with the volume's address; every other operation is
  // EFI_UNSUPPORTED, since nothing in the system reads flash through them.
  struct Instance {
    EFI_FIRMWARE_VOLUME_BLOCK_PROTOCOL protocol;
    FlashVolume* volume;
  };
  static EfiStatus EFIAPI GetPhysicalAddress(EFI_FIRMWARE_VOLUME_BLOCK_PROTOCOL* This, EFI_PHYSICAL_ADDRESS* Address);

  uint8_t* mapping_ = nullptr;
  size_t mappingSize_ = 0;
  uint8_t* base_ = nullptr;
  size_t size_ = 0;
  Instance instance_{};
};

// The board's flash: volumes in handle-installation order.
using FlashVolumes = std::vector<std::unique_ptr<FlashVolume>>;

// Places each image and installs its protocol; returns the volumes, which must outlive every use
// of the firmware they were installed in. Throws std::runtime_error when an install fails.
FlashVolumes InstallFlashVolumes(EFI_BOOT_SERVICES* bootServices, const std::vector<std::vector<uint8_t>>& images);

}  // namespace sim
