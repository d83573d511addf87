/*
 * Boots a board, raises one software SMI and keeps what firmware did inside it. The request
 * builders pack GUID bytes into registers, and GuidRecordAnswered unpacks the answer.
 */
#include "sim/board/software_smi_road.h"

#include "sim/board/smi_handlers.h"
#include "sim/parts/text.h"

namespace sim {
namespace {

// The top byte is widened first, so its shift cannot reach an int's sign bit: 78 56 34 12 gives
// 0x12345678.
uint32_t Register32(const uint8_t* bytes) {
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

}  // namespace

SoftwareSmi GuidReadSmi() {
  return {.value = kGuidSmi, .registers = {.esi = kGuidReadFunction}};
}

SoftwareSmi GuidWriteSmi(const std::array<uint8_t, 8>& guid) {
  return {.value = kGuidSmi,
          .registers = {.ebx = Register32(guid.data() + 4), .ecx = Register32(guid.data()), .esi = kGuidWriteFunction}};
}

// The second half comes back in EDX, though a write passes it in EBX.
GuidRecord GuidRecordAnswered(const SmiRegisters& after) {
  GuidRecord record;
  for (int j = 0; j < 4; ++j) {
    record.guid[j] = static_cast<uint8_t>(after.ecx >> (8 * j));
    record.guid[4 + j] = static_cast<uint8_t>(after.edx >> (8 * j));
  }
  record.checksum = static_cast<uint8_t>(after.ebx);
  return record;
}

void BootAndRaiseSoftwareSmi(Board& board, const SoftwareSmi& smi, SoftwareSmiRun& run) {
  board.Boot();
  run.handlers = SoftwareSmiHandlers(board.smm(), smi.value);
  run.raised = true;
  const FirmwareWrites writes(board);
  // Taken after the boot, so its codes are left out: with 40 codes so far, copying starts at index
  // 40.
  const size_t postCodesStart = board.core().PostCodes().Codes().size();
  // What the SMI did, also when the platform or the watchdog ended the run inside it.
  auto collect = [&] {
    run.registers = writes.Registers();
    run.registersComplete = writes.Complete();
    const std::vector<uint8_t>& codes = board.core().PostCodes().Codes();
    run.postCodes.assign(codes.begin() + static_cast<std::ptrdiff_t>(postCodesStart), codes.end());
  };
  try {
    RunStretch(board, run.stretches, "software SMI " + Hex(smi.value, 2), run.handlers,
               [&] { run.after = board.RaiseSoftwareSmi(smi); });
  } catch (...) {
    // `run` is filled before the exception goes on to the caller.
    collect();
    throw;
  }
  collect();
}

}  // namespace sim
