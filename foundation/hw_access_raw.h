// Raw memory and processor primitives under the access layer, one per backend:
//   hw_access_metal.cpp  one volatile load or store, the CPUID instruction (firmware images)
//   hw_access_host.cpp   a call through gHostBus (native objects and simulator images)
// The raw port primitives (IoIn8 ... IoOut32) are public and declared in hw_access.h.
// Only the access layer itself calls these.
#pragma once

#include "platform/uefi_types.h"

UINT8 MemLoad8(UINT64 Address);
UINT16 MemLoad16(UINT64 Address);
UINT32 MemLoad32(UINT64 Address);
UINT64 MemLoad64(UINT64 Address);
void MemStore8(UINT64 Address, UINT8 Value);
void MemStore16(UINT64 Address, UINT16 Value);
void MemStore32(UINT64 Address, UINT32 Value);
void MemStore64(UINT64 Address, UINT64 Value);

// CPUID with EAX = Leaf and ECX = Leaf; Registers receives EAX, EBX, ECX, EDX.
void CpuIdInstruction(UINT32 Leaf, UINT32 Registers[4]);
