// Board-file keys of the HD audio controller, the hardware monitor, the SMBus host and the
// microcontroller (sim/chipset/).
#include <nlohmann/json.hpp>

#include "sim/board/board_config.h"
#include "sim/board/board_file.h"

namespace sim {
namespace {

// A count of reads, or "never" (nullopt).
std::optional<uint32_t> ReadsOrNever(const BoardFileValue& value) {
  // Only the exact word "never" gives nullopt; other values, strings included, go on to Unsigned
  // with a limit of one million.
  if (value.json().is_string() && value.String() == "never") return std::nullopt;
  return static_cast<uint32_t>(value.Unsigned(1'000'000));
}

}  // namespace

// The last branch takes codecs by elimination, because the key list at the end admits no other
// name. A key added to that list needs its own branch above, or it would be handled as a codec
// list.
void ApplyHdAudioSettings(const BoardFileValue& value, BoardConfig& config) {
  HdAudioOptions& audio = config.hdAudio;
  value.ForEachMember(
      [&](const std::string& key, const BoardFileValue& member) {
        if (key == "bar") {
          audio.bar = static_cast<uint32_t>(member.Unsigned(0xFFFFFFFF));
        } else if (key == "bar_reads_zero") {
          audio.bar_reads_zero = member.Bool();
        } else if (key == "reset") {
          const std::string reset = member.String();
          if (reset == "normal") {
            audio.reset = HdAudioOptions::Reset::kNormal;
          } else if (reset == "never-leaves") {
            audio.reset = HdAudioOptions::Reset::kNeverLeaves;
          } else if (reset == "never-enters") {
            audio.reset = HdAudioOptions::Reset::kNeverEnters;
          } else {
            member.Fail("\"normal\", \"never-leaves\" or \"never-enters\"");
          }
        } else if (key == "stuck_busy") {
          audio.stuck_busy = member.Bool();
        } else {
          // The list replaces the codecs already configured, so an empty list leaves the
          // controller with none.
          audio.codecs.clear();
          for (const BoardFileValue& codec : member.Elements()) {
            codec.ForEachMember([](const std::string&, const BoardFileValue&) {}, {"sdin", "vendor_id"});
            const uint8_t sdin = static_cast<uint8_t>(codec.Member("sdin").Unsigned(3));
            // Without this check a second codec on the same line would silently replace the first
            // in the map.
            if (audio.codecs.count(sdin) != 0) codec.Member("sdin").Fail("one codec per SDIN line");
            audio.codecs[sdin] = static_cast<uint32_t>(codec.Member("vendor_id").Unsigned(0xFFFFFFFF));
          }
        }
      },
      {"bar", "bar_reads_zero", "reset", "stuck_busy", "codecs"});
}

// The key is ignored because gain_byte is the only name accepted.
void ApplyHardwareMonitorSettings(const BoardFileValue& value, BoardConfig& config) {
  value.ForEachMember(
      [&](const std::string&, const BoardFileValue& member) {
        config.hardwareMonitor.gain_byte = static_cast<uint8_t>(member.Unsigned(0xFF));
      },
      {"gain_byte"});
}

void ApplySmbusSettings(const BoardFileValue& value, BoardConfig& config) {
  SmbusOptions& smbus = config.smbus;
  value.ForEachMember(
      [&](const std::string& key, const BoardFileValue& member) {
        if (key == "io_base") {
          // The highest base, 0xFFE0, leaves room for 32 ports, up to 0xFFFF.
          smbus.io_base = static_cast<uint16_t>(member.Unsigned(0xFFE0));
        } else if (key == "semaphore") {
          // "granted" means 0 held reads, "never" means nullopt and a number such as 5 means five.
          // The explicit optional type lets both arms of the conditional agree.
          smbus.semaphore_held_reads = member.json().is_string() && member.String() == "granted"
                                           ? std::optional<uint32_t>(0)
                                           : ReadsOrNever(member);
        } else {
          smbus.busy_reads = ReadsOrNever(member);
        }
      },
      {"io_base", "semaphore", "busy_reads"});
}

// As above, the last branch stands for the one remaining key, acknowledge_after_reads, which takes
// a count or "never".
void ApplyMicrocontrollerSettings(const BoardFileValue& value, BoardConfig& config) {
  value.ForEachMember(
      [&](const std::string& key, const BoardFileValue& member) {
        if (key == "present") {
          config.microcontroller.present = member.Bool();
        } else {
          config.microcontroller.acknowledge_after_reads = ReadsOrNever(member);
        }
      },
      {"present", "acknowledge_after_reads"});
}

}  // namespace sim
