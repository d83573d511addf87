// The foundation's device-path routines over arbitrary paths: two paths built from the input,
// each measured, copied and joined with the other through the firmware's pool. Each path sits in
// a buffer of exactly its size, so a walk past its end is caught.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/driver_tables.h"
#include "platform/guids.h"
#include "sim/firmware/firmware.h"

namespace {

void Exercise(const EFI_DEVICE_PATH_PROTOCOL* first, const EFI_DEVICE_PATH_PROTOCOL* second) {
  DevicePathLength(first);
  if (EFI_DEVICE_PATH_PROTOCOL* copy = CopyDevicePath(first)) {
    gDriverTables.BootServices->FreePool(copy);
  }
  if (EFI_DEVICE_PATH_PROTOCOL* joined = JoinDevicePaths(first, second)) {
    gDriverTables.BootServices->FreePool(joined);
  }
}

// A path as firmware hands one over: nodes, each wholly inside the buffer, then an end node. The
// nodes come from the input three bytes at a time (type, subtype, length 0-39, so lengths below a
// header's size occur too); a path never ends before its buffer does.
std::vector<uint8_t> BuildPath(const uint8_t*& data, const uint8_t* end) {
  std::vector<uint8_t> path;
  while (end - data >= 3 && data[0] != 0xFF) {
    const uint8_t type = data[0];
    const uint8_t subType = data[1];
    const uint8_t length = data[2] % 40;
    data += 3;
    path.insert(path.end(), {type, subType, length, 0});
    if (length > 4) path.insert(path.end(), length - 4, 0x5A);
  }
  if (end - data >= 1) ++data;  // the separator between the two paths
  path.insert(path.end(), {kDevicePathTypeEnd, kDevicePathSubTypeEndEntire, 4, 0});
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A fresh firmware for every input (its pool never reuses memory, and a firmware kept across
  // inputs would grow its call log with every input); a small pool keeps that cheap.
  sim::Firmware firmware(sim::FirmwareOptions{.poolBytes = size_t{1} << 20});
  EFI_HANDLE image = nullptr;
  uint8_t loadedImage[8] = {};
  firmware.protocols().Install(&image, kLoadedImageProtocolGuid, loadedImage);
  gDriverTables = {};
  CaptureDriverTables(image, firmware.systemTable());
  const uint8_t* end = data + size;
  std::vector<uint8_t> first = BuildPath(data, end);
  std::vector<uint8_t> second = BuildPath(data, end);
  Exercise(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(first.data()),
           reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(second.data()));
  return 0;
}
