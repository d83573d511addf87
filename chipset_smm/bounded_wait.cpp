#include "chipset_smm/bounded_wait.h"

namespace {
constexpr UINT32 kPmTimerPortRegister = 0xFED80364;
constexpr UINT16 kPostCodePort = 0x80;
constexpr UINT64 kPmTimerHz = 3579545;
}  // namespace

WaitDeadline StartWaitDeadline(UINT32 BoundMicroseconds) {
  WaitDeadline Deadline{};
  MemRead(kPmTimerPortRegister, kWidth16, &Deadline.TimerPort);
  if (Deadline.TimerPort == 0) {
    Deadline.FallbackReadsLeft = BoundMicroseconds / 2;
    return Deadline;
  }
  Deadline.StartTicks = IoIn32(Deadline.TimerPort);
  Deadline.BoundTicks = static_cast<UINT64>(BoundMicroseconds) * kPmTimerHz / 1000000;
  return Deadline;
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
  const UINT32 Elapsed = IoIn32(Deadline.TimerPort) - Deadline.StartTicks;
  return Elapsed > Deadline.BoundTicks;
}
