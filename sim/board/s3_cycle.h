// The S3 cycle of a booted board, as the platform runs it:
//
//   1. the OS enters S3: it writes PM1 control with SLP_EN (platform_events.h), which raises
//      the sleep-entry SMI of S3;
//   2. power is off: every component loses what S3 takes away (Board::LosePower); SMRAM,
//      memory (ACPI NVS among it), variables and CMOS are kept;
//   3. wake: the resume path replays the S3 resume script (phase "s3-script"), then raises
//      software SMIs 0xB3 and 0xB4 (their handlers in phase "smi");
//   4. back to the OS (phase "os").
//
// Each SMI and the replay is a stretch of the cycle: its start and end (simulated time and
// access count) and the notes the code made inside it, from which the report builds the phases
// and steps of the resume (sim/report/s3_timeline.h). What every component holds
// (Component::Held) is taken before sleep and after the resume and compared (CompareHeld); that
// comparison alone decides whether each part works as it did before sleep: a value held before
// sleep that differs after, or is gone, makes the cycle incomplete.
//
// A poll that times out does not hang the cycle: the replay goes on with the next entry. On real
// hardware that poll leaves the resume waiting or a device not restored, so the cycle counts as
// incomplete, as it does when the 1394 controller does not hold after the replay the GUID it
// held before sleep, or when a component does not work as it did before sleep.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/board/board.h"
#include "sim/outside/s3_script_replay.h"

namespace sim {

inline constexpr uint8_t kResumeSoftwareSmis[] = {0xB3, 0xB4};

struct CycleStretch {
  std::string name;                // "sleep-entry SMI S3", "boot-script replay", "software SMI 0xB3"
  std::optional<size_t> handlers;  // the handlers the SMI found; nullopt for the replay
  uint64_t startNs = 0;
  uint64_t endNs = 0;
  uint64_t startSeq = 0;  // the accesses inside it are those with seq in [startSeq, endSeq)
  uint64_t endSeq = 0;
  std::vector<Note> notes;
};

struct S3CycleResult {
  std::optional<uint64_t> guidBeforeSleep;
  std::optional<uint64_t> guidAfterPowerLoss;
  std::optional<uint64_t> guidAfterReplay;
  size_t sleepHandlers = 0;  // sleep-entry handlers of S3 the SMI found
  size_t scriptEntries = 0;  // entries in the resume script when it was replayed
  S3ReplayResult replay;
  std::vector<std::pair<uint8_t, size_t>> softwareSmis;  // value, handlers it found
  // Why the OS's sleep request entered no sleep state; the cycle ends there.
  std::optional<std::string> sleepRefused;
  std::vector<CycleStretch> stretches;  // in order: sleep SMI, replay, 0xB3, 0xB4
  std::vector<PartComparison> held;     // every part that holds something, in board order
  // A reset or power-off anywhere in the cycle (a reset the configuration requests at the end of
  // the last resume phase, an entry of the replay that starts one, a sleep-entry handler that
  // resets): the cycle ends there, with no check after the resume.
  std::optional<PlatformEnd> end;
  bool stoppedByWatchdog = false;  // the watchdog stopped the cycle (RunS3Cycle threw WatchdogStop)
  bool replayed = false;           // the replay ran to its end and guidAfterReplay was read then

  bool guidRestored() const { return guidAfterReplay == guidBeforeSleep; }
  // Each held value that is not as before sleep, in words (PartComparison::Differences).
  std::vector<std::string> heldDifferences() const;
  // Nothing that ran was found wanting: a cycle cut short counts only what ran before its end (a
  // poll of the replay that timed out, the GUID when the replay finished), so a reset the
  // platform carries out is no failure of the resume.
  bool complete() const {
    return !sleepRefused && replay.timeouts.empty() && (!replayed || guidRestored()) && heldDifferences().empty();
  }
  // How the cycle was cut short, as the run end says it ("reset (0xCF9 0x06)", "watchdog");
  // nullopt when it ran to its end.
  std::optional<std::string> endText() const;
};

// Runs `work` as one stretch of a road (an SMI, the replay) and appends it to `stretches`, also
// when `work` throws (a reset inside it): its start and end and the notes made inside it.
void RunStretch(Board& board, std::vector<CycleStretch>& stretches, std::string name, std::optional<size_t> handlers,
                const std::function<void()>& work);

// Runs the cycle on a board that has handed off to the OS; the bus ends in phase "os". A reset or
// power-off anywhere in it ends the cycle there (`end`) and returns what ran up to it. The
// watchdog comes out as WatchdogStop; the form that fills `cycle` as it goes keeps what ran up
// to the stop there (stretches, replay, `stoppedByWatchdog`) for the report.
S3CycleResult RunS3Cycle(Board& board);
void RunS3Cycle(Board& board, S3CycleResult& cycle);

}  // namespace sim
