// SMRAM: the memory of the SMM world, an arena of its own below 4 GiB, separate from the boot-time
// pool. It holds the SMRAM copies of the SMM images, the SMM system table and everything the
// SMM foundation publishes to SMM code, and the pool that SmmAllocatePool hands out.
//
// The arena is registered with the bus as host memory, so the access layer's memory operations
// reach it like any other RAM. It is the board's TSEG: the memory controller keeps bus masters
// out of it, so a device's DMA into any part of it fails (Bus::CloseToBusMasters). Allocation follows PoolArena (bump
// pointer, never reused, fresh and freed fills, accounting per owner); the mapping is also executable, since SMRAM
// holds code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "platform/uefi_types.h"
#include "sim/firmware/pool_arena.h"

namespace sim {

class Bus;

class Smram {
 public:
  static constexpr size_t kPageBytes = 4096;
  // Owner name of the foundation's own tables in SMRAM.
  static constexpr const char* kFoundationOwner = "smm-foundation";

  // Maps the arena and registers it with `bus`; the bus must outlive the arena.
  // Where SMRAM lives when that range is free, above the firmware pool.
  static constexpr uint64_t kSmramBase = 0x50000000;
  Smram(Bus& bus, size_t bytes);
  ~Smram();
  Smram(const Smram&) = delete;
  Smram& operator=(const Smram&) = delete;

  // SmmAllocatePool / SmmFreePool.
  void* AllocatePool(EFI_MEMORY_TYPE type, size_t bytes, const std::string& owner);
  bool FreePool(void* pointer) { return arena_.Free(pointer); }
  // Page-aligned memory for an image copy; throws std::runtime_error when SMRAM is exhausted
  // (the image loader's memory-provider contract).
  uint8_t* AllocateImagePages(size_t bytes, const std::string& owner);

  // A firmware-side object constructed in SMRAM, zero-filled first (a table the foundation
  // publishes starts in a defined state). Never destroyed: it lives as long as SMRAM does.
  template <class T, class... Args>
  T* New(Args&&... args) {
    void* memory = arena_.Allocate(EfiRuntimeServicesData, sizeof(T), kFoundationOwner, alignof(T));
    if (memory == nullptr) throw std::bad_alloc();
    std::memset(memory, 0, sizeof(T));
    return new (memory) T(std::forward<Args>(args)...);
  }

  bool Contains(const void* pointer) const { return arena_.Owns(pointer); }
  uint64_t base() const { return arena_.base(); }
  size_t size() const { return arena_.size(); }
  const PoolArena& arena() const { return arena_; }

 private:
  Bus& bus_;
  PoolArena arena_;
};

}  // namespace sim
