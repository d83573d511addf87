// The names the trace gives what an access reached, upper-case hex, zero-padded:
//
//   pci:BB:DD.F:RRR    configuration register RRR of bus BB, device DD, function F (either
//                      mechanism)
//   pm:II  pm2:II      the two power-management index spaces (0xCD6/0xCD7, 0xCD0/0xCD1)
//   route:II           interrupt routing (0xC00/0xC01)
//   cd4:II             the 0xCD4/0xCD5 space
//   mbox:RR            the microcontroller mailbox (0x3E/0x3F)
//   cfgport:RR         the configuration port's data register
//   ab:XXXXXXXX        a bridge-space register (32-bit)
//   io:PPPP  mem:AAAAAAAA   any other port or memory address
//
// One table of prefixes and digit counts: the bus and its spaces name their accesses with
// TargetName, and the board file's `registers` key reads the same names with ParseTargetName.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sim/bus/config_space.h"

namespace sim {

struct Target {
  enum class Space : uint8_t { kPci, kPm, kPm2, kRoute, kCd4, kMailbox, kCfgPort, kBridge, kIo, kMem };
  Space space = Space::kIo;
  PciLocation pci;      // kPci: the function
  uint64_t number = 0;  // the register, index, port or address
};

std::string TargetName(const Target& target);
// The target a name names, or nullopt when it is not one (wrong prefix, digits or range). The
// digit counts need not be padded: "pm:5" is "pm:05".
std::optional<Target> ParseTargetName(const std::string& name);
// "pm", "ab", ... (kPci: "pci").
const char* TargetPrefix(Target::Space space);

}  // namespace sim
