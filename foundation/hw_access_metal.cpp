// Metal backend of the access layer: the real port instructions, volatile loads and stores at
// physical addresses (identity-mapped in the firmware's address space), and CPUID. Compiled only
// into firmware images. The "memory" clobbers keep port accesses ordered against memory-mapped
// register accesses, which the chipset sequences depend on.
#include "foundation/hw_access.h"
#include "foundation/hw_access_raw.h"

UINT8 IoIn8(UINT16 Port) {
  UINT8 Value;
  __asm__ __volatile__("inb %w1, %b0" : "=a"(Value) : "Nd"(Port) : "memory");
  return Value;
}

UINT16 IoIn16(UINT16 Port) {
  UINT16 Value;
  __asm__ __volatile__("inw %w1, %w0" : "=a"(Value) : "Nd"(Port) : "memory");
  return Value;
}

UINT32 IoIn32(UINT16 Port) {
  UINT32 Value;
  __asm__ __volatile__("inl %w1, %0" : "=a"(Value) : "Nd"(Port) : "memory");
  return Value;
}

UINT8 IoOut8(UINT16 Port, UINT8 Value) {
  __asm__ __volatile__("outb %b0, %w1" : : "a"(Value), "Nd"(Port) : "memory");
  return Value;
}

UINT16 IoOut16(UINT16 Port, UINT16 Value) {
  __asm__ __volatile__("outw %w0, %w1" : : "a"(Value), "Nd"(Port) : "memory");
  return Value;
}

UINT32 IoOut32(UINT16 Port, UINT32 Value) {
  __asm__ __volatile__("outl %0, %w1" : : "a"(Value), "Nd"(Port) : "memory");
  return Value;
}

namespace {
template <typename T>
volatile T* At(UINT64 Address) {
  return reinterpret_cast<volatile T*>(static_cast<UINTN>(Address));
}
}  // namespace

UINT8 MemLoad8(UINT64 Address) {
  return *At<UINT8>(Address);
}
UINT16 MemLoad16(UINT64 Address) {
  return *At<UINT16>(Address);
}
UINT32 MemLoad32(UINT64 Address) {
  return *At<UINT32>(Address);
}
UINT64 MemLoad64(UINT64 Address) {
  return *At<UINT64>(Address);
}
void MemStore8(UINT64 Address, UINT8 Value) {
  *At<UINT8>(Address) = Value;
}
void MemStore16(UINT64 Address, UINT16 Value) {
  *At<UINT16>(Address) = Value;
}
void MemStore32(UINT64 Address, UINT32 Value) {
  *At<UINT32>(Address) = Value;
}
void MemStore64(UINT64 Address, UINT64 Value) {
  *At<UINT64>(Address) = Value;
}

void CpuIdInstruction(UINT32 Leaf, UINT32 Registers[4]) {
  UINT32 Eax, Ebx, Ecx, Edx;
  __asm__ __volatile__("cpuid" : "=a"(Eax), "=b"(Ebx), "=c"(Ecx), "=d"(Edx) : "a"(Leaf), "c"(Leaf));
  Registers[0] = Eax;
  Registers[1] = Ebx;
  Registers[2] = Ecx;
  Registers[3] = Edx;
}
