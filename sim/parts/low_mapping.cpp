/*
 * Walks the slots from `first` upward in strides of `step` and returns the first one mmap grants,
 * without replacing an existing mapping.
 */
#include "sim/parts/low_mapping.h"

#include <sys/mman.h>

#include <cerrno>

namespace sim {

void* MapLowFixed(uint64_t first, uint64_t step, size_t length, int protection) {
  constexpr uint64_t kFourGiB = uint64_t{1} << 32;
  for (uint64_t at = first; at + length <= kFourGiB; at += step) {
    void* address =
        mmap(reinterpret_cast<void*>(at), length, protection, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (address == MAP_FAILED) {
      // A taken slot moves the search on; another error ends it with mmap's errno intact.
      if (errno == EEXIST) continue;
      return nullptr;
    }
    if (reinterpret_cast<uint64_t>(address) != at) {  // a kernel that took the address as a hint
      munmap(address, length);
      errno = EEXIST;
      return nullptr;
    }
    return address;
  }
  errno = ENOMEM;
  return nullptr;
}

}  // namespace sim
