/*
 * Ties one arena's lifetime to its registration with the bus: the constructor makes it executable,
 * maps it and closes it to bus masters, and the destructor reverses the two bus steps in opposite
 * order.
 */
#include "sim/smm/smram.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "sim/bus/bus.h"

namespace sim {

Smram::Smram(Bus& bus, size_t bytes) : bus_(bus), arena_("smram", bytes, kSmramBase) {
  // Runs before the bus learns of the arena, so a throw here leaves no registration behind.
  if (mprotect(reinterpret_cast<void*>(arena_.base()), arena_.size(), PROT_READ | PROT_WRITE | PROT_EXEC) != 0) {
    throw std::runtime_error(std::string("smram: cannot make the arena executable: ") + std::strerror(errno));
  }
  bus_.MapHostMemory(arena_.base(), arena_.size());
  bus_.CloseToBusMasters(arena_.base(), arena_.size());
}

Smram::~Smram() {
  bus_.OpenToBusMasters(arena_.base());
  bus_.UnmapMemory(arena_.base());
}

void* Smram::AllocatePool(EFI_MEMORY_TYPE type, size_t bytes, const std::string& owner) {
  return arena_.Allocate(type, bytes, owner);
}

uint8_t* Smram::AllocateImagePages(size_t bytes, const std::string& owner) {
  void* memory = arena_.Allocate(EfiRuntimeServicesCode, bytes, owner, kPageBytes);
  // Turns null into an exception, whereas AllocatePool passes null to its caller.
  if (memory == nullptr) {
    throw std::runtime_error("smram: no room for an image of " + std::to_string(bytes) + " bytes");
  }
  return static_cast<uint8_t*>(memory);
}

}  // namespace sim
