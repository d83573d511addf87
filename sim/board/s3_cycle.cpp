#include "sim/board/s3_cycle.h"

#include "sim/board/platform_events.h"
#include "sim/board/smi_handlers.h"

namespace sim {

S3CycleResult RunS3Cycle(Board& board) {
  S3CycleResult cycle;
  cycle.guidBeforeSleep = board.pci().controller().Guid();
  board.NoteBeforeSleep();

  cycle.sleepHandlers = SleepEntryHandlers(board.smm(), SxS3);
  if (!RequestSleep(board, SxS3)) {
    cycle.notAsBeforeSleep.push_back("the OS's write of PM1 control entered no sleep state (the PM1 block decodes no ports)");
    return cycle;
  }

  board.LosePower(SxS3);
  cycle.guidAfterPowerLoss = board.pci().controller().Guid();

  const std::vector<BootScriptEntry>& script = board.firmware().bootScript().entries();
  cycle.scriptEntries = script.size();
  // Guarded: the watchdog still bounds the replay's simulated time.
  board.RunGuarded([&] { cycle.replay = ReplayBootScript(board.bus(), script); });
  cycle.guidAfterReplay = board.pci().controller().Guid();

  // The resume path raises these before the OS runs again; RunPhase puts the bus back in "os".
  try {
    for (uint8_t value : kResumeSoftwareSmis) {
      cycle.softwareSmis.emplace_back(value, SoftwareSmiHandlers(board.smm(), value));
      board.RunPhase("smi", [&] { board.RaiseSoftwareSmi({.value = value}); });
    }
  } catch (const PlatformStop& stop) {
    // A reset the resume asked for: the OS does not come back, so there is nothing to check.
    cycle.end = stop.end();
    return cycle;
  }
  cycle.notAsBeforeSleep = board.CheckAfterResume();
  return cycle;
}

}  // namespace sim
