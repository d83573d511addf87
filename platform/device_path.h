// Device-path protocol node header.
#pragma once

#include "platform/uefi_types.h"

// Lays out the header that starts each device-path node; a walker adds Length to its address to
// reach the next node.
struct EFI_DEVICE_PATH_PROTOCOL {
  UINT8 Type;
  UINT8 SubType;
  UINT8 Length[2];  // little-endian, counts this header
};
static_assert(sizeof(EFI_DEVICE_PATH_PROTOCOL) == 4);

constexpr UINT8 kDevicePathTypeHardware = 0x01;
constexpr UINT8 kDevicePathTypeAcpi = 0x02;
constexpr UINT8 kDevicePathTypeMedia = 0x04;
constexpr UINT8 kDevicePathTypeEnd = 0x7F;
constexpr UINT8 kDevicePathSubTypeEndEntire = 0xFF;
constexpr UINT8 kDevicePathSubTypePci = 0x01;
// Same value as the PCI subtype, so a SubType means something only together with its Type.
constexpr UINT8 kDevicePathSubTypeAcpi = 0x01;
constexpr UINT8 kDevicePathSubTypeMediaFvFile = 0x06;
constexpr UINT8 kDevicePathSubTypeMediaFv = 0x07;
