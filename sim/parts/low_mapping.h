// Anonymous mappings below 4 GiB at fixed, repeatable addresses.
//
// The kernel places MAP_32BIT mappings from 0x40000000 up, at a start it picks at random: one made
// before a board's firmware pool (fixed at 0x40000000) could take the pool's place and move every
// address the firmware hands out from one run to the next. The simulator's other low mappings
// (flash volumes, the CPU runner's stacks) are therefore placed here instead: the first free
// `step`-aligned slot from `first` on, so the same run gets the same addresses.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim {

// The mapping, or nullptr when no slot below 4 GiB is free (errno says why).
void* MapLowFixed(uint64_t first, uint64_t step, size_t length, int protection);

}  // namespace sim
