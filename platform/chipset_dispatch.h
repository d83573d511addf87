// The chipset's SMI dispatch protocols and its configuration protocol, as the platform's
// boot-time chipset driver publishes them.
//
// Every dispatch protocol offers Register (This, handler, registration context, handle out) and
// UnRegister (This, handle). The dispatcher keeps its own copy of the context, so the caller may
// reuse the context's memory for the next registration. Handlers return 0.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/uefi_types.h"

// Software SMIs: the value written to the SMI command port.
struct ChipsetSwDispatchContext {
  UINT64 SwSmiInputValue;
  UINT64 Flags;  // second field; the dispatcher keeps it and does not interpret it
};
static_assert(sizeof(ChipsetSwDispatchContext) == 16);

// Sleep entry: the sleep type of PM1 control (3 = S3, 4 = S4, 5 = S5) and the phase (0 = entry).
struct ChipsetSxDispatchContext {
  UINT32 Type;
  UINT32 Phase;
  UINT8 Flags;  // third field; kept, not interpreted
};
static_assert(offsetof(ChipsetSxDispatchContext, Phase) == 4);
static_assert(offsetof(ChipsetSxDispatchContext, Flags) == 8);
static_assert(sizeof(ChipsetSxDispatchContext) == 12);

struct ChipsetPowerButtonDispatchContext {
  UINT32 Phase;  // 0 = the press
};
static_assert(sizeof(ChipsetPowerButtonDispatchContext) == 4);

struct ChipsetAuxDispatchContext {
  UINT32 Value;
};
static_assert(sizeof(ChipsetAuxDispatchContext) == 4);

// An SMI status bit: the status register's offset in the SMI register block and the bit's mask.
struct ChipsetSmiSourceDispatchContext {
  UINT32 StatusRegister;
  UINT32 StatusMask;
  UINT8 Flags;  // third field; kept, not interpreted
};
static_assert(offsetof(ChipsetSmiSourceDispatchContext, StatusMask) == 4);
static_assert(offsetof(ChipsetSmiSourceDispatchContext, Flags) == 8);
static_assert(sizeof(ChipsetSmiSourceDispatchContext) == 12);

// A trapped I/O range: writes of the OS to it raise the SMI (type 0 = write trap).
struct ChipsetIoTrapDispatchContext {
  UINT16 Address;
  UINT16 Length;
  UINT32 Type;
};
static_assert(offsetof(ChipsetIoTrapDispatchContext, Length) == 2);
static_assert(offsetof(ChipsetIoTrapDispatchContext, Type) == 4);
static_assert(sizeof(ChipsetIoTrapDispatchContext) == 8);

using ChipsetSwHandler = EfiStatus(EFIAPI*)(EFI_HANDLE DispatchHandle, ChipsetSwDispatchContext* Context);
using ChipsetSxHandler = EfiStatus(EFIAPI*)(EFI_HANDLE DispatchHandle, ChipsetSxDispatchContext* Context);
using ChipsetPowerButtonHandler = EfiStatus(EFIAPI*)(EFI_HANDLE DispatchHandle,
                                                     ChipsetPowerButtonDispatchContext* Context);
using ChipsetAuxHandler = EfiStatus(EFIAPI*)(EFI_HANDLE DispatchHandle, ChipsetAuxDispatchContext* Context);
using ChipsetSmiSourceHandler = EfiStatus(EFIAPI*)(EFI_HANDLE DispatchHandle, ChipsetSmiSourceDispatchContext* Context);
using ChipsetIoTrapHandler = EfiStatus(EFIAPI*)(EFI_HANDLE DispatchHandle, ChipsetIoTrapDispatchContext* Context,
                                                void* CommBuffer, UINTN* CommBufferSize);

// One protocol layout per context and handler type.
template <class Handler, class Context>
struct ChipsetDispatchProtocol {
  EfiStatus(EFIAPI* Register)(ChipsetDispatchProtocol* This, Handler DispatchFunction, Context* DispatchContext,
                              EFI_HANDLE* DispatchHandle);
  EfiStatus(EFIAPI* UnRegister)(ChipsetDispatchProtocol* This, EFI_HANDLE DispatchHandle);
};
using ChipsetSwDispatchProtocol = ChipsetDispatchProtocol<ChipsetSwHandler, ChipsetSwDispatchContext>;
using ChipsetSxDispatchProtocol = ChipsetDispatchProtocol<ChipsetSxHandler, ChipsetSxDispatchContext>;
using ChipsetPowerButtonDispatchProtocol =
    ChipsetDispatchProtocol<ChipsetPowerButtonHandler, ChipsetPowerButtonDispatchContext>;
using ChipsetAuxDispatchProtocol = ChipsetDispatchProtocol<ChipsetAuxHandler, ChipsetAuxDispatchContext>;
using ChipsetSmiSourceDispatchProtocol =
    ChipsetDispatchProtocol<ChipsetSmiSourceHandler, ChipsetSmiSourceDispatchContext>;
using ChipsetIoTrapDispatchProtocol = ChipsetDispatchProtocol<ChipsetIoTrapHandler, ChipsetIoTrapDispatchContext>;
static_assert(sizeof(ChipsetSwDispatchProtocol) == 16);

inline constexpr EFI_GUID kChipsetSwDispatchProtocolGuid = {
    0x13BD659B, 0xB4C6, 0x47DA, {0x9B, 0x22, 0x11, 0x50, 0xD4, 0xF3, 0x0B, 0xD5}};
inline constexpr EFI_GUID kChipsetSxDispatchProtocolGuid = {
    0x13BD659B, 0xB4C6, 0x47DA, {0x9B, 0x22, 0x11, 0x50, 0xD4, 0xF3, 0x0B, 0xD4}};
inline constexpr EFI_GUID kChipsetPowerButtonDispatchProtocolGuid = {
    0x13BD659B, 0xB4C6, 0x47DA, {0x9B, 0x22, 0x11, 0x50, 0xD4, 0xF3, 0x0B, 0xD7}};
inline constexpr EFI_GUID kChipsetAuxDispatchProtocolGuid = {
    0x13BD659B, 0xB4C6, 0x47DA, {0x9B, 0x22, 0x11, 0x50, 0xD4, 0xF3, 0x0B, 0xD8}};
inline constexpr EFI_GUID kChipsetSmiSourceDispatchProtocolGuid = {
    0x13BD659B, 0xB4C6, 0x47DA, {0x9B, 0x22, 0x11, 0x50, 0xD4, 0xF3, 0x0B, 0xDA}};
inline constexpr EFI_GUID kChipsetIoTrapDispatchProtocolGuid = {
    0x13BD659B, 0xB4C6, 0x47DA, {0x9B, 0x22, 0x11, 0x50, 0xD4, 0xF3, 0x0B, 0xD3}};

// The configuration protocol's interface points at the 984-byte configuration block itself.
inline constexpr EFI_GUID kChipsetConfigProtocolGuid = {
    0xDB4A79AC, 0x5BBB, 0x4625, {0xA6, 0x9E, 0xFE, 0xBF, 0x9D, 0x6D, 0x95, 0xEB}};
inline constexpr size_t kChipsetConfigBlockBytes = 984;
