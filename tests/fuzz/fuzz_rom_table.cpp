// RomTableDxe's volume walk and record lookup over an arbitrary flash volume: the volume lies at
// the end of guarded memory, so any read past it faults. Input: key, subkey, then the volume.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "foundation/driver_tables.h"
#include "platform/firmware_volume.h"
#include "platform/guids.h"
#include "rom_table/rom_table.h"
#include "sim/firmware/firmware.h"
#include "sim/fv/flash_volume.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A flash volume holds at least its fixed header; what the header says is the input's.
  if (size < 2 + sizeof(EFI_FIRMWARE_VOLUME_HEADER) + sizeof(EFI_FV_BLOCK_MAP_ENTRY) || size > 0x10000) {
    return 0;
  }
  sim::Firmware fw;
  EFI_HANDLE image = nullptr;
  uint8_t loadedImage[8] = {};
  fw.protocols().Install(&image, kLoadedImageProtocolGuid, loadedImage);
  std::vector<uint8_t> volume(data + 2, data + size);
  // The flash driver maps the whole volume its header describes, so a header never claims more
  // than is mapped: an FvLength past the input is cut to the input's end. Everything inside
  // the volume (header lengths, files, sections, records) stays as the input has it.
  constexpr size_t kFvLengthOffset = offsetof(EFI_FIRMWARE_VOLUME_HEADER, FvLength);
  uint64_t fvLength;
  std::memcpy(&fvLength, volume.data() + kFvLengthOffset, sizeof(fvLength));
  if (fvLength > volume.size()) {
    fvLength = volume.size();
    std::memcpy(volume.data() + kFvLengthOffset, &fvLength, sizeof(fvLength));
  }
  sim::FlashVolumes flash = sim::InstallFlashVolumes(fw.bootServices(), {volume});
  // Every run is a fresh boot: the image's captured tables must be this run's firmware's.
  gDriverTables = {};
  EfiStatus status;
  {
    auto scope = fw.RunningImage("RomTableDxe");
    status = RomTableDxeEntry(image, fw.systemTable());
  }
  if (EfiError(status)) return 0;
  void* interface = nullptr;
  if (EfiError(fw.protocols().HandleProtocol(image, kRomTableProtocolGuid, &interface))) return 0;
  auto* table = static_cast<RomTableProtocol*>(interface);
  void* records = nullptr;
  UINT32 value = 0;
  table->GetTable(table, &records, &value);
  void* found = nullptr;
  table->FindRecord(table, data[0], data[1], &found);
  return 0;
}
