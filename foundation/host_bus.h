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
  // A note, not an access: the code names what it is about to run, or reports that a bounded
  // wait gave up (Kind: one of the kHostNote values; Value: the register waited on, else 0).
  // Text is a NUL-terminated string in the caller's memory. Null: notes go nowhere.
  void(EFIAPI* Note)(void* Context, UINT32 Kind, const CHAR8* Text, UINT64 Value);
};

constexpr UINT32 kHostNotePhase = 1;        // a resume phase or an SMI handler begins
constexpr UINT32 kHostNoteStep = 2;         // a step of the current phase begins
constexpr UINT32 kHostNoteWaitExpired = 3;  // a bounded wait ran out on the register in Value

// Name of the exported data symbol in simulator images.
#define HOST_BUS_EXPORT_NAME "gHostBus"

#if defined(_WIN32)
extern "C" __declspec(dllexport) HostBus* gHostBus;
#else
extern "C" HostBus* gHostBus;
#endif
