// Waits on a device with a bound measured by the ACPI power-management timer.
//
// Code inside SMM must not hang on a dead or absent device: a resume that never ends takes the
// whole machine with it. Every wait that polls a device bit goes through WaitUntil, which gives
// up when the bound has passed and tells the caller so; the caller then goes on.
#pragma once

#include "foundation/hw_access.h"

// The bound of a device wait that nothing else limits.
constexpr UINT32 kDeviceWaitBoundUs = 100000;  // 100 ms

// When the bound of a wait started with StartWaitDeadline has passed. The timer port is the one
// 0xFED80364 names, read once at the start, as Stall reads it. Without a timer (port 0) the
// bound is counted in port-0x80 reads of 2 us each, as Stall's fallback counts them.
struct WaitDeadline {
  UINT16 TimerPort;
  UINT32 StartTicks;
  UINT64 BoundTicks;
  UINT32 FallbackReadsLeft;
};
WaitDeadline StartWaitDeadline(UINT32 BoundMicroseconds);
bool WaitDeadlinePassed(WaitDeadline& Deadline);

// Calls Done() until it returns true (result true) or the bound has passed (result false). Done
// runs at least once, and once more never after the bound was found passed. A caller whose wait
// gives up says so with NoteWaitExpired (what it waited for, the register it polls).
template <class Condition>
bool WaitUntil(Condition Done, UINT32 BoundMicroseconds) {
  WaitDeadline deadline = StartWaitDeadline(BoundMicroseconds);
  for (;;) {
    if (Done()) return true;
    if (WaitDeadlinePassed(deadline)) return false;
  }
}
