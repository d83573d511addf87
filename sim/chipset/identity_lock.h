// Identity registers that a chipset function lets firmware rewrite only while an unlock bit of
// its own is set (the SATA controller 00:11.0 and the IDE controller 00:14.1: bit 0 of register
// 0x40). Outside that window the registers are read-only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "sim/bus/config_space.h"

namespace sim {

struct LockedRegister {
  uint16_t reg;
  uint8_t bytes;
};

// Performs `write` (the function's plain storage write) and, unless `unlocked`, puts the locked
// registers back as they were before it.
template <size_t N, class Write>
void WriteWithIdentityLock(ConfigSpace& space, bool unlocked, const std::array<LockedRegister, N>& locked,
                           Write write) {
  std::array<uint32_t, N> before{};
  for (size_t i = 0; i < N; ++i) before[i] = space.Peek(locked[i].reg, locked[i].bytes);
  write();
  if (unlocked) return;
  for (size_t i = 0; i < N; ++i) space.Poke(locked[i].reg, locked[i].bytes, before[i]);
}

}  // namespace sim
