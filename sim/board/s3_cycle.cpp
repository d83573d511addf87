/*
 * Takes a booted board through S3 sleep and resume and records what happened on the way.
 * RunS3Cycle wraps RunCycle, which runs the sleep request, the script replay and the resume SMIs
 * in that order, each inside RunStretch. The result is filled as the cycle goes, so one cut short
 * by an exception keeps the stretches up to there, the interrupted one included.
 */
#include "sim/board/s3_cycle.h"

#include <utility>

#include "sim/board/platform_events.h"
#include "sim/board/smi_handlers.h"
#include "sim/parts/text.h"

namespace sim {
void RunStretch(Board& board, std::vector<CycleStretch>& stretches, std::string name, std::optional<size_t> handlers,
                const std::function<void()>& work) {
  Bus& bus = board.bus();
  CycleStretch stretch{std::move(name), handlers, bus.Now(), 0, bus.AccessCount(), 0, {}};
  // Notes are counted before the work, so that record can copy only those added during it.
  const size_t firstNote = bus.Trace().Notes().size();
  auto record = [&] {
    stretch.endNs = bus.Now();
    stretch.endSeq = bus.AccessCount();
    const std::vector<Note>& notes = bus.Trace().Notes();
    if (notes.size() > firstNote) stretch.notes.assign(notes.begin() + firstNote, notes.end());
    stretches.push_back(std::move(stretch));
  };
  try {
    work();
  } catch (...) {
    record();  // a reset that ends the road inside the stretch: what ran up to it is shown
    throw;
  }
  record();
}

std::vector<std::string> S3CycleResult::heldDifferences() const {
  std::vector<std::string> differences;
  for (const PartComparison& part : held) {
    for (std::string& difference : part.Differences()) differences.push_back(std::move(difference));
  }
  return differences;
}

// A platform end goes before the watchdog; a refused sleep gives nullopt here and is told by
// sleepRefused.
std::optional<std::string> S3CycleResult::endText() const {
  if (end) return PlatformEndText(*end);
  if (stoppedByWatchdog) return "watchdog";
  return std::nullopt;
}

namespace {

void RunCycle(Board& board, S3CycleResult& cycle) {
  cycle.guidBeforeSleep = board.pci().controller().Guid();
  // Taken before the sleep request, as the handlers it triggers may already change what the parts
  // hold.
  std::vector<HeldState> heldBeforeSleep = board.Held();

  cycle.sleepHandlers = SleepEntryHandlers(board.smm(), SxS3);
  bool slept = false;
  RunStretch(board, cycle.stretches, "sleep-entry SMI S3", cycle.sleepHandlers,
             [&] { slept = RequestSleep(board, SxS3); });
  // Without sleep there is no power loss or replay: held stays empty and replayed false, and
  // sleepRefused alone makes complete() false.
  if (!slept) {
    cycle.sleepRefused = "the OS's write of PM1 control entered no sleep state (the PM1 block decodes no ports)";
    return;
  }

  board.LosePower(SxS3);
  cycle.guidAfterPowerLoss = board.pci().controller().Guid();

  const std::vector<BootScriptEntry>& script = board.firmware().bootScript().entries();
  cycle.scriptEntries = script.size();
  // Guarded: the watchdog still bounds the replay's simulated time.
  RunStretch(board, cycle.stretches, "boot-script replay", std::nullopt,
             [&] { board.RunGuarded([&] { ReplayBootScript(board.bus(), script, cycle.replay); }); });
  // Set only once the replay has returned; complete() compares the GUIDs only then, so a reset
  // inside the replay does not count as a lost GUID.
  cycle.replayed = true;
  cycle.guidAfterReplay = board.pci().controller().Guid();

  // The resume path raises these before the OS runs again; RunPhase puts the bus back in "os".
  for (uint8_t value : kResumeSoftwareSmis) {
    const size_t handlers = SoftwareSmiHandlers(board.smm(), value);
    cycle.softwareSmis.emplace_back(value, handlers);
    RunStretch(board, cycle.stretches, "software SMI " + Hex(value, 2), handlers,
               [&] { board.RunPhase("smi", [&] { board.RaiseSoftwareSmi({.value = value}); }); });
  }
  // Reached only when nothing above threw, so a cycle cut short has no comparison and
  // heldDifferences() is empty for it.
  cycle.held = CompareHeld(std::move(heldBeforeSleep), board.Held());
}

}  // namespace

void RunS3Cycle(Board& board, S3CycleResult& cycle) {
  try {
    RunCycle(board, cycle);
  } catch (const PlatformEnded& ended) {
    // The OS does not come back, so there is nothing to check after the resume.
    cycle.end = ended.end();
  } catch (const WatchdogStop&) {
    cycle.stoppedByWatchdog = true;
    throw;
  }
}

S3CycleResult RunS3Cycle(Board& board) {
  S3CycleResult cycle;
  RunS3Cycle(board, cycle);
  return cycle;
}

}  // namespace sim
