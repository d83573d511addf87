// The seam through which the simulator calls an EFIAPI function an image handed it (an entry
// point, a notify function, an SMI handler, a protocol operation): natively for a simulator
// image, through the CPU runner for an image built for the board (see cpu_runner.h).
#pragma once

#include <cstdint>
#include <span>
#include <type_traits>

#include "platform/uefi_types.h"
#include "sim/cpu/cpu_runner.h"

namespace sim {

template <class T>
uint64_t ToRegister(T value) {
  if constexpr (std::is_pointer_v<T> || std::is_null_pointer_v<T>) {
    return reinterpret_cast<uintptr_t>(value);
  } else {
    return static_cast<uint64_t>(value);
  }
}

template <class R, class... A>
R CallEfiapi(R(EFIAPI* function)(A...), std::type_identity_t<A>... args) {
  const auto address = reinterpret_cast<uintptr_t>(function);
  CpuRunner* runner = CpuRunner::OwnerOf(address);
  if (runner == nullptr) return function(args...);
  const uint64_t registers[] = {ToRegister(args)..., 0};
  const uint64_t rax = runner->Call(address, std::span<const uint64_t>(registers, sizeof...(A)));
  if constexpr (std::is_pointer_v<R>) {
    return reinterpret_cast<R>(rax);
  } else if constexpr (!std::is_void_v<R>) {
    return static_cast<R>(rax);
  }
}

}  // namespace sim
