/*
 * Turns a microsecond bound into ACPI timer ticks, or into a number of port reads when the timer
 * port reads as 0, and tells a polling loop when that budget is used up. The WaitDeadline carries
 * all state between calls.
 */
#include "chipset_smm/bounded_wait.h"

namespace {
constexpr UINT32 kPmTimerPortRegister = 0xFED80364;
constexpr UINT16 kPostCodePort = 0x80;
constexpr UINT64 kPmTimerHz = 3579545;
}  // namespace

WaitDeadline StartWaitDeadline(UINT32 BoundMicroseconds) {
  WaitDeadline deadline{};
  MemRead(kPmTimerPortRegister, kWidth16, &deadline.TimerPort);
  if (deadline.TimerPort == 0) {
    deadline.FallbackReadsLeft = BoundMicroseconds / 2;
    return deadline;
  }
  deadline.StartTicks = IoIn32(deadline.TimerPort);
  // Multiplied in 64 bits before dividing: 100000 us gives 357954 ticks, but the product would
  // overflow 32 bits.
  deadline.BoundTicks = static_cast<UINT64>(BoundMicroseconds) * kPmTimerHz / 1000000;
  return deadline;
}

bool WaitDeadlinePassed(WaitDeadline& Deadline) {
  if (Deadline.TimerPort == 0) {
    if (Deadline.FallbackReadsLeft == 0) return true;
    --Deadline.FallbackReadsLeft;
    IoIn8(kPostCodePort);
    return false;
  }
  // The 32-bit timer wraps; the difference modulo 2^32 is the elapsed tick count for any wait
  // shorter than 20 minutes.
  const UINT32 elapsed = IoIn32(Deadline.TimerPort) - Deadline.StartTicks;
  return elapsed > Deadline.BoundTicks;
}
