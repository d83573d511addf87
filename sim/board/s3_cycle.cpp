#include "sim/board/s3_cycle.h"

#include "sim/board/smi_handlers.h"

namespace sim {

S3CycleResult RunS3Cycle(Board& board) {
  S3CycleResult cycle;
  cycle.guidBeforeSleep = board.pci().controller().Guid();
  board.NoteBeforeSleep();

  cycle.sleepHandlers = SleepEntryHandlers(board.smm(), SxS3);
  board.RaiseSleepSmi(SxS3);

  board.LosePower(SxS3);
  cycle.guidAfterPowerLoss = board.pci().controller().Guid();

  const std::vector<BootScriptEntry>& script = board.firmware().bootScript().entries();
  cycle.scriptEntries = script.size();
  // Guarded: the watchdog still bounds the replay's simulated time.
  board.RunGuarded([&] { cycle.replay = ReplayBootScript(board.bus(), script); });
  cycle.guidAfterReplay = board.pci().controller().Guid();

  // The resume path raises these before the OS runs again; RunPhase puts the bus back in "os".
  for (uint8_t value : kResumeSoftwareSmis) {
    cycle.softwareSmis.emplace_back(value, SoftwareSmiHandlers(board.smm(), value));
    board.RunPhase("smi", [&] { board.RaiseSoftwareSmi({.value = value}); });
  }
  cycle.notAsBeforeSleep = board.CheckAfterResume();
  return cycle;
}

}  // namespace sim
