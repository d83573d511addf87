/*
 * Runs boot-script entries in order as bus writes and bounded polls. ReplayBootScript sets the bus
 * phase for the duration and sends each entry to RunWrite or RunPoll, both of which get their
 * address from TargetAddress.
 */
#include "sim/outside/s3_script_replay.h"

#include "sim/bus/bus.h"
#include "sim/parts/text.h"

namespace sim {

namespace {

// Restores the previous phase from a saved copy when the scope ends, also when an exception leaves
// it.
class PhaseScope {
 public:
  PhaseScope(Bus& bus, std::string phase) : bus_(bus), saved_(bus.Phase()) { bus_.SetPhase(std::move(phase)); }
  ~PhaseScope() { bus_.SetPhase(saved_); }
  PhaseScope(const PhaseScope&) = delete;
  PhaseScope& operator=(const PhaseScope&) = delete;

 private:
  Bus& bus_;
  std::string saved_;
};

uint64_t TargetAddress(const BootScriptEntry& entry) {
  bool pci = entry.kind == BootScriptEntry::Kind::PciWrite || entry.kind == BootScriptEntry::Kind::PciPoll;
  return pci ? BootScriptPciToConfigAddress(entry.address) : entry.address;
}

uint8_t Bytes(const BootScriptEntry& entry) {
  return static_cast<uint8_t>(entry.widthBytes());
}

void RunWrite(Bus& bus, const BootScriptEntry& entry) {
  uint64_t address = TargetAddress(entry);
  for (size_t i = 0; i < entry.count; ++i) {
    bus.MemWrite(address + i * entry.widthBytes(), Bytes(entry), entry.Value(i));
  }
}

// True when the condition came true within the bound.
bool RunPoll(Bus& bus, const BootScriptEntry& entry) {
  uint64_t address = TargetAddress(entry);
  // The bound is in bus time, so the loop depends on Advance to move the clock.
  uint64_t deadline = bus.Now() + kPollTimeoutNs;
  for (;;) {
    // The read comes before the deadline test, so the condition is checked at least once and once
    // more when time has run out. Expected bits outside the mask can never match.
    if ((bus.MemRead(address, Bytes(entry)) & entry.mask) == entry.expected) return true;
    if (bus.Now() >= deadline) return false;
    bus.Advance(kPollIntervalNs);
  }
}

}  // namespace

// Unlike the root-bridge access, this masks device and function to their ranges instead of
// refusing them. 0x001F0044 is device 31, register 0x44, and gives base + 0xF8044.
uint64_t BootScriptPciToConfigAddress(uint64_t pci_address) {
  uint64_t bus = (pci_address >> 24) & 0xFF;
  uint64_t device = (pci_address >> 16) & 0x1F;
  uint64_t function = (pci_address >> 8) & 0x07;
  uint64_t extended = pci_address >> 32;
  uint64_t reg = extended != 0 ? (extended & 0xFFF) : (pci_address & 0xFF);
  return Bus::kEnhancedConfigBase + (bus << 20) + (device << 15) + (function << 12) + reg;
}

S3ReplayResult ReplayBootScript(Bus& bus, const std::vector<BootScriptEntry>& entries) {
  S3ReplayResult result;
  ReplayBootScript(bus, entries, result);
  return result;
}

// Adds to the caller's result as it goes, without clearing it, so what has run remains recorded if
// an exception ends the replay.
void ReplayBootScript(Bus& bus, const std::vector<BootScriptEntry>& entries, S3ReplayResult& result) {
  PhaseScope phase(bus, "s3-script");
  for (size_t index = 0; index < entries.size(); ++index) {
    const BootScriptEntry& entry = entries[index];
    if (entry.isPoll()) {
      const uint64_t startNs = bus.Now();
      // A timeout is recorded and the replay goes on with the next entry, which therefore runs
      // even though the awaited condition did not come true.
      if (!RunPoll(bus, entry)) {
        result.timeouts.push_back({index,
                                   "boot-script poll " + std::to_string(index) + " at " + Hex(TargetAddress(entry), 8) +
                                       " (mask " + Hex(entry.mask) + ", expected " + Hex(entry.expected) +
                                       ") timed out after " + std::to_string(kPollTimeoutNs / 1'000'000) + " ms",
                                   TargetAddress(entry), startNs, bus.Now()});
      }
    } else {
      RunWrite(bus, entry);
    }
    // Polls that timed out are counted too.
    ++result.entries_run;
  }
}

}  // namespace sim
