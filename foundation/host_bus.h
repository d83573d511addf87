// The seam between the access layer's host backend and the simulated board.
//
// In the host build every raw primitive of the access layer calls through this table. A native
// test points gHostBus at the simulator's bus; in a simulator image gHostBus is the one exported
// data symbol, filled by the simulator's image loader before the entry point runs.
#pragma once

#include "platform/uefi_types.h"

struct HostBus {
  void* Context;
  UINT32(EFIAPI* IoIn)(void* Context, UINT16 Port, UINT8 Bytes);
  void(EFIAPI* IoOut)(void* Context, UINT16 Port, UINT8 Bytes, UINT32 Value);
  UINT64(EFIAPI* MemLoad)(void* Context, UINT64 Address, UINT8 Bytes);
  void(EFIAPI* MemStore)(void* Context, UINT64 Address, UINT8 Bytes, UINT64 Value);
  void(EFIAPI* CpuId)(void* Context, UINT32 Leaf, UINT32 Registers[4]);
};

// Name of the exported data symbol in simulator images.
#define HOST_BUS_EXPORT_NAME "gHostBus"

#if defined(_WIN32)
extern "C" __declspec(dllexport) HostBus* gHostBus;
#else
extern "C" HostBus* gHostBus;
#endif
