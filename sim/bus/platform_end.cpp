/*
 * Turns the way a run ended into its run-end text; only a reset carries details, its port given
 * three hex digits above 0xFF and otherwise two.
 */
#include "sim/bus/platform_end.h"

#include "sim/bus/trace.h"

namespace sim {

std::string PlatformEndText(const PlatformEnd& end) {
  switch (end.kind) {
    case PlatformEnd::Kind::kReset:
      return "reset (0x" + HexDigits(end.port, end.port > 0xFF ? 3 : 2) + " 0x" + HexDigits(end.value, 2) + ")";
    case PlatformEnd::Kind::kPoweredOffS5: return "powered off (S5)";
    case PlatformEnd::Kind::kPowerCycleRtcAlarm: return "power cycle (RTC alarm)";
  }
  return "reset";
}

}  // namespace sim
