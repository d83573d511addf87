// Host backend of the access layer: every raw primitive is one call through the simulator's
// HostBus table. A native test sets gHostBus itself; in a simulator image gHostBus is the
// exported data symbol that the image loader fills before the entry point runs.
#include "foundation/host_bus.h"
#include "foundation/hw_access.h"
#include "foundation/hw_access_raw.h"

HostBus* gHostBus = nullptr;

UINT8 IoIn8(UINT16 Port) {
  return static_cast<UINT8>(gHostBus->IoIn(gHostBus->Context, Port, 1));
}

UINT16 IoIn16(UINT16 Port) {
  return static_cast<UINT16>(gHostBus->IoIn(gHostBus->Context, Port, 2));
}

UINT32 IoIn32(UINT16 Port) {
  return gHostBus->IoIn(gHostBus->Context, Port, 4);
}

UINT8 IoOut8(UINT16 Port, UINT8 Value) {
  gHostBus->IoOut(gHostBus->Context, Port, 1, Value);
  return Value;
}

UINT16 IoOut16(UINT16 Port, UINT16 Value) {
  gHostBus->IoOut(gHostBus->Context, Port, 2, Value);
  return Value;
}

UINT32 IoOut32(UINT16 Port, UINT32 Value) {
  gHostBus->IoOut(gHostBus->Context, Port, 4, Value);
  return Value;
}

UINT8 MemLoad8(UINT64 Address) {
  return static_cast<UINT8>(gHostBus->MemLoad(gHostBus->Context, Address, 1));
}

UINT16 MemLoad16(UINT64 Address) {
  return static_cast<UINT16>(gHostBus->MemLoad(gHostBus->Context, Address, 2));
}

UINT32 MemLoad32(UINT64 Address) {
  return static_cast<UINT32>(gHostBus->MemLoad(gHostBus->Context, Address, 4));
}

UINT64 MemLoad64(UINT64 Address) {
  return gHostBus->MemLoad(gHostBus->Context, Address, 8);
}

void MemStore8(UINT64 Address, UINT8 Value) {
  gHostBus->MemStore(gHostBus->Context, Address, 1, Value);
}

void MemStore16(UINT64 Address, UINT16 Value) {
  gHostBus->MemStore(gHostBus->Context, Address, 2, Value);
}

void MemStore32(UINT64 Address, UINT32 Value) {
  gHostBus->MemStore(gHostBus->Context, Address, 4, Value);
}

void MemStore64(UINT64 Address, UINT64 Value) {
  gHostBus->MemStore(gHostBus->Context, Address, 8, Value);
}

void CpuIdInstruction(UINT32 Leaf, UINT32 Registers[4]) {
  gHostBus->CpuId(gHostBus->Context, Leaf, Registers);
}

namespace {
void Note(UINT32 Kind, const CHAR8* Text, UINT64 Value) {
  if (gHostBus->Note != nullptr) gHostBus->Note(gHostBus->Context, Kind, Text, Value);
}
}  // namespace

void NotePhase(const CHAR8* Name) {
  Note(kHostNotePhase, Name, 0);
}
void NoteStep(const CHAR8* Name) {
  Note(kHostNoteStep, Name, 0);
}
void NoteWaitExpired(const CHAR8* What, UINT64 Register) {
  Note(kHostNoteWaitExpired, What, Register);
}
