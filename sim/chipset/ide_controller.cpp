/*
 * Seeds the revision and class code at construction, then passes each configuration write to plain
 * storage and lets the identity lock undo its effect on the locked registers.
 */
#include "sim/chipset/ide_controller.h"

#include <array>

#include "sim/bus/bus.h"
#include "sim/chipset/identity_lock.h"

namespace sim {

IdeController::IdeController() {
  Poke(0x08, 1, kRevision);
  Poke(0x09, 3, kClassCode);
}

void IdeController::Write(uint16_t reg, uint8_t bytes, uint32_t value) {
  constexpr std::array<LockedRegister, 4> kIdentity = {{{0x06, 2}, {0x08, 4}, {0x2C, 4}, {0x34, 1}}};
  // The unlock bit is read before the write lands, so clearing it takes effect from the next write
  // on.
  WriteWithIdentityLock(*this, (Peek(kIdentityUnlock, 1) & 1) != 0, kIdentity,
                        [&] { ConfigSpace::Write(reg, bytes, value); });
}

IdeController& InstallIdeController(Bus& bus) {
  bus.RemovePciFunction(IdeController::kLocation);
  return bus.AddPciFunction<IdeController>(IdeController::kLocation);
}

}  // namespace sim
