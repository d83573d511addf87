/*
 * Hands out pool blocks from one anonymous low-memory mapping by advancing an offset, and tracks
 * each live block by its address. Allocate adds to the live map and the per-type counters, Free
 * takes the block out again, and Outstanding builds a leak report from what remains. The offset
 * does not move back, so the arena runs out by total space handed out, not by space in use.
 */
#include "sim/firmware/pool_arena.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace sim {

PoolArena::PoolArena(std::string name, size_t size, uint64_t preferredBase) : name_(std::move(name)), size_(size) {
  constexpr int kFlags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
  // MAP_FIXED_NOREPLACE makes the call fail when the range is occupied, where plain MAP_FIXED
  // would silently replace the existing mapping.
  void* mapping =
      mmap(reinterpret_cast<void*>(preferredBase), size, PROT_READ | PROT_WRITE, kFlags | MAP_FIXED_NOREPLACE, -1, 0);
  if (mapping != MAP_FAILED && reinterpret_cast<uint64_t>(mapping) != preferredBase) {
    munmap(mapping, size);  // a kernel that took the address as a mere hint
    mapping = MAP_FAILED;
  }
  if (mapping == MAP_FAILED) {
    mapping = mmap(nullptr, size, PROT_READ | PROT_WRITE, kFlags | MAP_32BIT, -1, 0);
  }
  if (mapping == MAP_FAILED) {
    throw std::runtime_error("pool arena " + name_ + ": cannot map " + std::to_string(size) +
                             " bytes below 4 GiB: " + std::strerror(errno));
  }
  base_ = static_cast<uint8_t*>(mapping);
}

PoolArena::~PoolArena() {
  munmap(base_, size_);
}

void* PoolArena::Allocate(EFI_MEMORY_TYPE type, size_t size, const std::string& owner, size_t alignment) {
  alignment = std::max(alignment, kAlignment);
  // Rounds up to a multiple of the alignment, which must be a power of two for the mask to work:
  // with next_ at 17 and alignment 16, (17 + 15) & ~15 gives 32.
  size_t start = (next_ + alignment - 1) & ~(alignment - 1);
  // A zero-byte request still gets a block of its own, so every pointer handed out is unique.
  size_t reserved = std::max<size_t>(size, 1);
  // Compared by subtraction because start + reserved could wrap for a huge size; the first test
  // keeps size_ - start from wrapping.
  if (start > size_ || reserved > size_ - start) {
    return nullptr;
  }
  next_ = start + reserved;
  uint8_t* pointer = base_ + start;
  std::memset(pointer, kFreshFill, reserved);
  uint64_t address = reinterpret_cast<uint64_t>(pointer);
  // The requested size is stored, so a zero-byte block counts as one block of 0 bytes although it
  // takes up one.
  live_[address] = LiveBlock{PoolBlock{address, size, type, owner}, sequence_++};
  PoolTypeUsage& u = usage_[type];
  ++u.outstandingBlocks;
  u.outstandingBytes += size;
  ++u.totalAllocations;
  return pointer;
}

bool PoolArena::Free(void* pointer) {
  auto it = live_.find(reinterpret_cast<uint64_t>(pointer));
  // A second free, or a pointer into the middle of a block, finds no entry and changes nothing.
  if (it == live_.end()) {
    return false;
  }
  const PoolBlock& block = it->second.block;
  std::memset(pointer, kFreedFill, std::max<size_t>(block.size, 1));
  PoolTypeUsage& u = usage_[block.type];
  --u.outstandingBlocks;
  u.outstandingBytes -= block.size;
  // Erased last, because block refers into this map entry.
  live_.erase(it);
  return true;
}

bool PoolArena::Owns(const void* pointer) const {
  auto p = static_cast<const uint8_t*>(pointer);
  return p >= base_ && p < base_ + size_;
}

std::optional<PoolBlock> PoolArena::BlockAt(const void* pointer) const {
  auto it = live_.find(reinterpret_cast<uint64_t>(pointer));
  if (it == live_.end()) return std::nullopt;
  return it->second.block;
}

LeakReport PoolArena::Outstanding(const std::string& excludeOwner) const {
  std::vector<const LiveBlock*> ordered;
  for (const auto& [address, live] : live_) {
    if (excludeOwner.empty() || live.block.owner != excludeOwner) ordered.push_back(&live);
  }
  std::sort(ordered.begin(), ordered.end(),
            [](const LiveBlock* a, const LiveBlock* b) { return a->sequence < b->sequence; });
  LeakReport report;
  for (const LiveBlock* live : ordered) {
    report.blocks.push_back(live->block);
    // These counters are rebuilt from the listed blocks; totalAllocations stays 0 here.
    PoolTypeUsage& u = report.byType[live->block.type];
    ++u.outstandingBlocks;
    u.outstandingBytes += live->block.size;
  }
  return report;
}

}  // namespace sim
