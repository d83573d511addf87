// How the platform itself ends a run: a reset or a power-off that a device model carries out
// when firmware or the operating system writes the register that starts it. The model asks the
// bus (Bus::EndRun); the board's hook ends the run at that write, the way the watchdog does.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace sim {

struct PlatformEnd {
  enum class Kind : uint8_t {
    kReset,               // a reset written to `port` (0xCF9 or the keyboard controller's 0x64)
    kPoweredOffS5,        // soft off, no wake pending
    kPowerCycleRtcAlarm,  // off, to wake again at the real-time clock's alarm
  };
  Kind kind = Kind::kReset;
  uint16_t port = 0;  // kReset: the port written
  uint8_t value = 0;  // kReset: the value written

  bool operator==(const PlatformEnd&) const = default;
};

// The run-end line: "reset (0xCF9 0x06)", "reset (0x64 0xFE)", "powered off (S5)",
// "power cycle (RTC alarm)".
std::string PlatformEndText(const PlatformEnd& end);

// The run ended as the platform ended it; not a failure. One exception at every layer: the bus's
// default hook throws it from the device model (a bus without a board, as in a model's own
// tests); on a board the hook jumps out of image code instead and the call guard throws it from
// simulator code (sim/board/guarded_call.h), so callers catch this one class either way.
class PlatformEnded : public std::runtime_error {
 public:
  explicit PlatformEnded(const PlatformEnd& end) : std::runtime_error(PlatformEndText(end)), end_(end) {}
  const PlatformEnd& end() const { return end_; }

 private:
  PlatformEnd end_;
};

}  // namespace sim
