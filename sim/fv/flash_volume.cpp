/*
 * Turns firmware images into read-only mappings and publishes them to the simulated firmware as
 * block-protocol instances. InstallFlashVolumes builds one FlashVolume per image, in order, and
 * installs its protocol right away. The firmware later calls back through the protocol pointer,
 * and GetPhysicalAddress goes from that pointer to the owning object and its address. The
 * installed pointer lies inside the FlashVolume, so the object has to stay alive and in place
 * while the firmware can use it.
 */
#include "sim/fv/flash_volume.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/guids.h"
#include "sim/parts/low_mapping.h"
#include "sim/parts/text.h"

namespace sim {

namespace {

// Volumes lie at fixed places above SMRAM (MapLowFixed says why).
constexpr uint64_t kFirstVolumeAddress = 0x60000000;
constexpr uint64_t kVolumeStep = 0x100000;

size_t PageSize() {
  return static_cast<size_t>(sysconf(_SC_PAGESIZE));
}
size_t AlignUp(size_t value, size_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// Fills both the get and the set slot for attributes, which share this signature.
EfiStatus EFIAPI UnsupportedAttributes(EFI_FIRMWARE_VOLUME_BLOCK_PROTOCOL*, UINT32*) {
  return EFI_UNSUPPORTED;
}
EfiStatus EFIAPI UnsupportedBlockSize(EFI_FIRMWARE_VOLUME_BLOCK_PROTOCOL*, UINT64, UINTN*, UINTN*) {
  return EFI_UNSUPPORTED;
}
EfiStatus EFIAPI UnsupportedTransfer(EFI_FIRMWARE_VOLUME_BLOCK_PROTOCOL*, UINT64, UINTN, UINTN*, UINT8*) {
  return EFI_UNSUPPORTED;
}
EfiStatus EFIAPI UnsupportedErase(EFI_FIRMWARE_VOLUME_BLOCK_PROTOCOL*, ...) {
  return EFI_UNSUPPORTED;
}

}  // namespace

FlashVolume::FlashVolume(const std::vector<uint8_t>& image) : size_(image.size()) {
  size_t page = PageSize();
  // An empty image still gets one data page. With 4096-byte pages, an image of 0x2100 bytes gets
  // 0x3000 bytes of data pages and a 0x4000-byte mapping, and base_ lies 0xF00 bytes into it.
  size_t dataPages = AlignUp(image.size() == 0 ? 1 : image.size(), page);
  mappingSize_ = dataPages + page;  // the last page is the guard
  void* mapping = MapLowFixed(kFirstVolumeAddress, kVolumeStep, mappingSize_, PROT_READ | PROT_WRITE);
  if (mapping == nullptr) {
    throw std::runtime_error("flash volume: cannot map " + std::to_string(mappingSize_) +
                             " bytes below 4 GiB: " + std::strerror(errno));
  }
  mapping_ = static_cast<uint8_t*>(mapping);
  // The volume ends exactly at the guard page. Volumes of whole blocks start page aligned; one
  // cut to an odd length by a damage test starts unaligned instead, which the walks allow since
  // file and section alignment count from the volume's start.
  base_ = mapping_ + (dataPages - image.size());
  // Both writes have to come before mprotect takes write access away. The fill leaves 0xFF in any
  // gap ahead of the image.
  std::memset(mapping_, 0xFF, dataPages);
  std::memcpy(base_, image.data(), image.size());
  if (mprotect(mapping_, dataPages, PROT_READ) != 0 || mprotect(mapping_ + dataPages, page, PROT_NONE) != 0) {
    // The destructor does not run for an object whose constructor throws, so the mapping is
    // released here.
    munmap(mapping_, mappingSize_);
    throw std::runtime_error(std::string("flash volume: cannot protect the mapping: ") + std::strerror(errno));
  }
  // clang-format off
  instance_.protocol = {UnsupportedAttributes, UnsupportedAttributes, GetPhysicalAddress,
                        UnsupportedBlockSize,  UnsupportedTransfer,   UnsupportedTransfer,
                        UnsupportedErase,      nullptr};
  // clang-format on
  instance_.volume = this;
}

FlashVolume::~FlashVolume() {
  munmap(mapping_, mappingSize_);
}

EfiStatus EFIAPI FlashVolume::GetPhysicalAddress(EFI_FIRMWARE_VOLUME_BLOCK_PROTOCOL* This,
                                                 EFI_PHYSICAL_ADDRESS* Address) {
  // The cast holds because protocol is the first member of Instance; This must be a pointer that
  // protocol() handed out.
  const Instance* instance = reinterpret_cast<const Instance*>(This);
  *Address = instance->volume->address();
  return EFI_SUCCESS;
}

EfiStatus FlashVolume::Install(EFI_BOOT_SERVICES* bootServices, EFI_HANDLE* handle) {
  *handle = nullptr;
  return bootServices->InstallProtocolInterface(handle, &kFirmwareVolumeBlockProtocolGuid, EFI_NATIVE_INTERFACE,
                                                protocol());
}

FlashVolumes InstallFlashVolumes(EFI_BOOT_SERVICES* bootServices, const std::vector<std::vector<uint8_t>>& images) {
  FlashVolumes volumes;
  for (const std::vector<uint8_t>& image : images) {
    // Held by unique_ptr, so a growing vector moves the pointers and not the volumes whose
    // addresses the firmware holds.
    volumes.push_back(std::make_unique<FlashVolume>(image));
    EFI_HANDLE handle = nullptr;
    EfiStatus status = volumes.back()->Install(bootServices, &handle);
    if (EfiError(status)) {
      throw std::runtime_error("flash volume: installing the block protocol failed with " + Hex(status));
    }
  }
  return volumes;
}

}  // namespace sim
