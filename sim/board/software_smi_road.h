// The OS's software SMIs after a cold boot, and the 1394 GUID record they reach: software SMI
// 0x8A with function 0xA010 in ESI answers the eight GUID bytes in ECX (the first four, low byte
// first) and EDX, and the record's checksum in BL; function 0xA011 writes the eight bytes from
// ECX and EBX with a fresh checksum.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "sim/board/board.h"
#include "sim/board/os_steps.h"
#include "sim/board/s3_cycle.h"

namespace sim {

inline constexpr uint8_t kGuidSmi = 0x8A;
inline constexpr uint32_t kGuidReadFunction = 0xA010;
inline constexpr uint32_t kGuidWriteFunction = 0xA011;

struct GuidRecord {
  std::array<uint8_t, 8> guid{};
  uint8_t checksum = 0;
};

SoftwareSmi GuidReadSmi();
SoftwareSmi GuidWriteSmi(const std::array<uint8_t, 8>& guid);
// The record in the register images after a GuidReadSmi.
GuidRecord GuidRecordAnswered(const SmiRegisters& after);

// What the road left; filled as it goes, so a run the platform or the watchdog ended keeps what
// happened up to there.
struct SoftwareSmiRun {
  bool raised = false;                // the boot handed off and the SMI was raised
  size_t handlers = 0;                // handlers registered for its value when it was raised
  std::optional<SmiRegisters> after;  // the register images after it; none when the run ended inside it
  // The SMI as a stretch (one entry once raised): the notes of its handlers, their phases and
  // steps (sim/report/s3_timeline.h); and what firmware did inside it.
  std::vector<CycleStretch> stretches;
  std::vector<uint8_t> postCodes;
  std::vector<RegisterWrites> registers;
  bool registersComplete = true;  // false when the trace was full
};

// A cold boot of the powered-on `board`, then `smi` raised by the OS.
void BootAndRaiseSoftwareSmi(Board& board, const SoftwareSmi& smi, SoftwareSmiRun& run);

}  // namespace sim
