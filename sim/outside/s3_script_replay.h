// The S3 resume path's replay of the boot script onto the bus.
//
// Entries run in the order recorded, each access stamped with phase "s3-script":
//   - a write entry stores its values with its width, count values at consecutive addresses
//     (registers), without reading first; PCI entries go through the enhanced configuration
//     window, so the trace names the function (pci:BB:DD.F:RRR);
//   - a poll entry reads until (value AND mask) equals the expected value, waiting
//     kPollIntervalNs between reads, for at most kPollTimeoutNs of simulated time. A poll that
//     times out is reported and the replay goes on with the next entry: a resume that hangs
//     would only hide what else the script does.
// The bus's phase is put back when the replay ends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/firmware/boot_script_recorder.h"

namespace sim {

class Bus;

struct ScriptTimeout {
  size_t entry = 0;  // index in the replayed list
  std::string message;
  uint64_t address = 0;  // what the poll read
  uint64_t startNs = 0;  // simulated time of its first read and when it gave up
  uint64_t endNs = 0;
};

struct S3ReplayResult {
  size_t entries_run = 0;
  std::vector<ScriptTimeout> timeouts;
};

inline constexpr uint64_t kPollIntervalNs = 10'000;
inline constexpr uint64_t kPollTimeoutNs = 100'000'000;

S3ReplayResult ReplayBootScript(Bus& bus, const std::vector<BootScriptEntry>& entries);
// The same, into `result` as it goes: a replay cut short (a reset an entry starts, the watchdog)
// leaves there the entries run and the polls timed out before it.
void ReplayBootScript(Bus& bus, const std::vector<BootScriptEntry>& entries, S3ReplayResult& result);

// The enhanced-configuration address of a boot-script PCI address (bus << 24 | device << 16 |
// function << 8 | register, extended register in bits 63:32).
uint64_t BootScriptPciToConfigAddress(uint64_t pci_address);

}  // namespace sim
