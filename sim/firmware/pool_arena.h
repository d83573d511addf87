// Pool memory for the simulated firmware: one arena mapped below 4 GiB (MAP_32BIT), so that
// a 32-bit physical address a driver stores or hands to a device is a real host pointer.
//
// Allocation is a bump pointer that never reuses memory: a block keeps its address for the
// whole run, freed blocks are overwritten with kFreedFill so a use after FreePool reads a
// recognisable pattern, and new blocks are filled with kFreshFill (pool memory is never zeroed
// by firmware, so a driver that trusts fresh pool contents shows up deterministically).
// Blocks are 16-byte aligned. Accounting is kept per pool type and per owner (the image that
// was running when the block was allocated).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/uefi_types.h"

namespace sim {

struct PoolBlock {
  uint64_t address = 0;
  size_t size = 0;
  EFI_MEMORY_TYPE type = EfiBootServicesData;
  std::string owner;  // image name, or "" when unknown
};

struct PoolTypeUsage {
  size_t outstandingBlocks = 0;
  size_t outstandingBytes = 0;
  size_t totalAllocations = 0;
};

// What is still allocated when the firmware goes away, by pool type.
struct LeakReport {
  std::map<EFI_MEMORY_TYPE, PoolTypeUsage> byType;
  std::vector<PoolBlock> blocks;  // in allocation order
  bool empty() const { return blocks.empty(); }
};

class PoolArena {
 public:
  static constexpr uint8_t kFreshFill = 0xA5;
  static constexpr uint8_t kFreedFill = 0xDF;
  static constexpr size_t kAlignment = 16;

  // Maps `size` bytes below 4 GiB, at `preferredBase` when that range is free (so a run's
  // addresses, and with them its trace, are the same every time), elsewhere below 4 GiB when it
  // is not. Throws std::runtime_error when no mapping can be made.
  PoolArena(std::string name, size_t size, uint64_t preferredBase);
  ~PoolArena();
  PoolArena(const PoolArena&) = delete;
  PoolArena& operator=(const PoolArena&) = delete;

  // nullptr when the arena is exhausted. `alignment` is a power of two >= 16.
  void* Allocate(EFI_MEMORY_TYPE type, size_t size, const std::string& owner, size_t alignment = kAlignment);
  // False when `pointer` is not the start of a block that is still allocated.
  bool Free(void* pointer);

  bool Owns(const void* pointer) const;                         // inside the arena's range
  std::optional<PoolBlock> BlockAt(const void* pointer) const;  // the live block starting there

  const std::string& name() const { return name_; }
  uint64_t base() const { return reinterpret_cast<uint64_t>(base_); }
  size_t size() const { return size_; }
  size_t bytesInUse() const { return next_; }  // arena high-water mark, freed blocks included

  const std::map<EFI_MEMORY_TYPE, PoolTypeUsage>& usage() const { return usage_; }
  // Outstanding blocks, optionally leaving out one owner (the firmware's own tables).
  LeakReport Outstanding(const std::string& excludeOwner = "") const;

 private:
  std::string name_;
  uint8_t* base_ = nullptr;
  size_t size_ = 0;
  size_t next_ = 0;
  uint64_t sequence_ = 0;
  struct LiveBlock {
    PoolBlock block;
    uint64_t sequence;
  };
  std::map<uint64_t, LiveBlock> live_;  // by address
  std::map<EFI_MEMORY_TYPE, PoolTypeUsage> usage_;
};

}  // namespace sim
