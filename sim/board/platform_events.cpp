/*
 * Brings outside events to the board's device models under RunPhase or RunGuarded, and catches
 * nothing, so a PlatformEnded goes on to the caller.
 */
#include "sim/board/platform_events.h"

#include "sim/chipset/pm1_block.h"
#include "sim/chipset/smi_status.h"

namespace sim {

bool RequestSleep(Board& board, EFI_SLEEP_TYPE state) {
  Pm1Block& pm1 = board.component<Pm1Block>();
  const auto control = static_cast<uint16_t>(pm1.base() + Pm1Block::kControl);
  const auto sleepType = static_cast<uint16_t>(pm1.SleepTypeOf(state) << Pm1Block::kSleepTypeShift);
  board.RunPhase("os", [&] {
    Bus& bus = board.bus();
    // The old sleep type is cleared first, as OR-ing the new one over it would mix the bits of
    // both; the other control bits are written back as read.
    const auto value = static_cast<uint16_t>((bus.IoRead(control, 2) & ~Pm1Block::kSleepTypeMask) | sleepType);
    bus.IoWrite(control, 2, value | Pm1Block::kSleepEnable);
  });
  return pm1.TakeSleepRequest() == state;
}

void PressPowerButton(Board& board) {
  board.RunGuarded([&] { board.component<Pm1Block>().PressPowerButton(); });
}

void AssertSmiSource(Board& board) {
  board.RunGuarded([&] { board.component<SmiStatus>().Assert(); });
}

}  // namespace sim
