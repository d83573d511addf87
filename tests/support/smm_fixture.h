// Native fixture for the SMM loader and the SMM drivers: the bus, the firmware core and the SMM
// foundation, plus a stand-in EFI_SMM_BASE_PROTOCOL whose answers the test chooses. The native
// build has one copy of the driver's globals, so the stand-in lets a test enter the loader in
// either phase directly; the real base protocol's second copy is covered by the image tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "foundation/driver_tables.h"
#include "foundation/host_bus.h"
#include "platform/guids.h"
#include "platform/loaded_image.h"
#include "sim/bus/bus.h"
#include "sim/chipset/chipset_core.h"
#include "sim/chipset/smi_command_port.h"
#include "sim/firmware/firmware.h"
#include "sim/smm/smm_foundation.h"

namespace smm_test {

struct RegisterCall {
  std::vector<uint8_t> path;  // the full path as passed
  bool pathWasLivePool = false;
  void* pathPointer = nullptr;
  void* sourceBuffer = nullptr;
  UINTN sourceSize = 0;
  bool handleGiven = false;
  BOOLEAN legacy = FALSE;
};

class StandInSmmBase {
 public:
  explicit StandInSmmBase(sim::Firmware& firmware) : firmware_(firmware) {
    instance_.owner = this;
    instance_.protocol.Register = Register;
    instance_.protocol.InSmm = InSmm;
    instance_.protocol.GetSmstLocation = GetSmstLocation;
  }
  EFI_SMM_BASE_PROTOCOL* protocol() { return &instance_.protocol; }

  BOOLEAN inSmm = FALSE;
  EfiStatus registerStatus = EFI_SUCCESS;
  EfiStatus smstStatus = EFI_SUCCESS;
  EFI_SMM_SYSTEM_TABLE* smst = nullptr;
  std::vector<RegisterCall> registerCalls;
  int getSmstCalls = 0;

 private:
  struct Instance {
    EFI_SMM_BASE_PROTOCOL protocol{};
    StandInSmmBase* owner = nullptr;
  };
  static StandInSmmBase& Of(EFI_SMM_BASE_PROTOCOL* This) { return *reinterpret_cast<Instance*>(This)->owner; }
  static EfiStatus EFIAPI Register(EFI_SMM_BASE_PROTOCOL* This, EFI_DEVICE_PATH_PROTOCOL* path, void* source,
                                   UINTN size, EFI_HANDLE* handle, BOOLEAN legacy) {
    StandInSmmBase& self = Of(This);
    RegisterCall call;
    UINTN length = DevicePathLength(path);
    auto* bytes = reinterpret_cast<const uint8_t*>(path);
    call.path.assign(bytes, bytes + length);
    call.pathWasLivePool = self.firmware_.pool().BlockAt(path).has_value();
    call.pathPointer = path;
    call.sourceBuffer = source;
    call.sourceSize = size;
    call.handleGiven = handle != nullptr;
    call.legacy = legacy;
    self.registerCalls.push_back(call);
    return self.registerStatus;
  }
  static EfiStatus EFIAPI InSmm(EFI_SMM_BASE_PROTOCOL* This, BOOLEAN* inSmm) {
    *inSmm = Of(This).inSmm;
    return EFI_SUCCESS;
  }
  static EfiStatus EFIAPI GetSmstLocation(EFI_SMM_BASE_PROTOCOL* This, EFI_SMM_SYSTEM_TABLE** smst) {
    StandInSmmBase& self = Of(This);
    ++self.getSmstCalls;
    if (EfiError(self.smstStatus)) return self.smstStatus;
    *smst = self.smst;
    return EFI_SUCCESS;
  }

  sim::Firmware& firmware_;
  Instance instance_;
};

// Device path of the image's volume (one 20-byte firmware-volume node) and the image's file path
// (one 20-byte FV-file node), each ending in the end node.
inline std::vector<uint8_t> GuidNodePath(UINT8 subType, UINT8 fill) {
  std::vector<uint8_t> path = {kDevicePathTypeMedia, subType, 20, 0};
  path.insert(path.end(), 16, fill);
  path.insert(path.end(), {kDevicePathTypeEnd, kDevicePathSubTypeEndEntire, 4, 0});
  return path;
}

// Test-name label of the statuses the parameterised tests use.
inline std::string StatusLabel(const ::testing::TestParamInfo<EfiStatus>& info) {
  switch (info.param) {
    case EFI_SUCCESS: return "Success";
    case EFI_LOAD_ERROR: return "LoadError";
    case EFI_OUT_OF_RESOURCES: return "OutOfResources";
    case EFI_NOT_FOUND: return "NotFound";
    case EFI_DEVICE_ERROR: return "DeviceError";
    default: return "Status" + std::to_string(info.index);
  }
}

class SmmFixture : public ::testing::Test {
 protected:
  SmmFixture() : standIn(firmware) { gHostBus = bus.Host(); }

  void StartSmm(sim::SmmOptions options = {}) {
    smm.emplace(firmware, bus, options);
    // The command port raises the software SMIs, as the chipset does on the board.
    commandPort = &bus.Make<sim::SmiCommandPort>(core, *smm);
    standIn.smst = smm->smst();
  }
  // The stand-in base and the foundation's dispatch and status-code protocols, as the SMM
  // phase of a driver finds them.
  void InstallStandInWithDispatch() {
    Install(kSmmBaseProtocolGuid, standIn.protocol());
    Install(kSmmSwDispatchProtocolGuid, smm->swDispatch());
    Install(kSmmSxDispatchProtocolGuid, smm->sxDispatch());
    Install(kSmmStatusCodeProtocolGuid, smm->statusCode());
  }
  EFI_HANDLE Install(const EFI_GUID& guid, void* interface) {
    EFI_HANDLE handle = nullptr;
    EXPECT_EQ(firmware.protocols().Install(&handle, guid, interface), EFI_SUCCESS);
    return handle;
  }
  // An image handle whose loaded image names a device (with or without a device path) and a
  // file path.
  EFI_HANDLE MakeImageHandle(bool deviceHasPath = true) {
    EFI_HANDLE device = deviceHasPath ? Install(kDevicePathProtocolGuid, volumePath.data())
                                      : Install(kPciIoProtocolGuid, &unrelatedInterface);
    loadedImage.DeviceHandle = device;
    loadedImage.FilePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(filePath.data());
    loadedImage.SystemTable = firmware.systemTable();
    return Install(kLoadedImageProtocolGuid, &loadedImage);
  }

  sim::Bus bus;
  sim::ChipsetCore core{bus};
  sim::Firmware firmware;
  std::optional<sim::SmmFoundation> smm;
  sim::SmiCommandPort* commandPort = nullptr;
  StandInSmmBase standIn;
  std::vector<uint8_t> volumePath = GuidNodePath(kDevicePathSubTypeMediaFv, 0x11);
  std::vector<uint8_t> filePath = GuidNodePath(kDevicePathSubTypeMediaFvFile, 0x22);
  EFI_LOADED_IMAGE_PROTOCOL loadedImage{};
  int unrelatedInterface = 0;
};

}  // namespace smm_test
