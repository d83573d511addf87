// What the operating system does after a boot, one step at a time, on one board: the steps
// `boardsim run` composes and the native tests drive.
//
//   smi:V                      the OS raises software SMI V (0..0xFF)
//   sleep:s3                   the S3 cycle (s3_cycle.h), back to the OS
//   sleep:s4                   the S4 cycle (s4_cycle.h): the sleep-entry SMI of S4, power-off,
//                              and the next boot in boot mode S4 resume, up to the hand-off; the
//                              steps after it run on the board of that boot
//   sleep:s5                   the sleep-entry SMI of S5, then the platform is off; no step may
//                              follow it
//   power-button               the power button is pressed: PM1 status bit 8, the power-button SMI
//   smi-source                 the SMI source of status register 0x84 mask 0x8000 fires
//   io-write:PORT:VALUE        the OS writes VALUE to PORT (0..0xFFFF)
//   mem-write:ADDR:WIDTH:VALUE the OS writes VALUE to physical ADDR (below 4 GiB) with WIDTH bits
//                              (8, 16, 32 or 64); a write that reaches SMRAM is dropped, as the
//                              closed SMRAM drops it on the board, and the outcome says so
// Each SMI comes from its device model: smi:V is the OS's write of V to the command port, a
// sleep:sN the OS's write of PM1 control with SLP_EN (platform_events.h); an io-write reaches
// whatever model decodes the port, so it may raise an SMI too (0xCF9 is trapped when a handler
// covers it). A step in which the platform resets or powers off ends the run there: the outcome
// says how (`end`), and the caller runs no further step.
// Numbers are decimal or 0x hex. An io-write's width comes from the value's digits: 0x06 is 8-bit,
// 0x0006 16-bit, 0x00000006 32-bit; a decimal value or a hex one with other digit counts takes the
// smallest of those widths that holds it.
//
//   std::vector<OsStep> steps = ParseOsSteps({"smi:0xA0", "io-write:0xCF9:0x06"});  // OsStepError
//   board.Boot();
//   for (const OsStep& step : steps) outcomes.push_back(RunOsStep(*board, step, powerOffAfterS4));
//   (powerOffAfterS4 destroys the board and returns the next one, powered on: PowerOffAfterS4 in
//   s4_cycle.h over whatever owns the board; the caller then holds the next board.)
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/board/board.h"
#include "sim/board/s3_cycle.h"
#include "sim/board/s4_cycle.h"

namespace sim {

// A malformed step; the message names it.
class OsStepError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct OsStep {
  enum class Kind : uint8_t { kSoftwareSmi, kSleep, kIoWrite, kMemWrite, kPowerButton, kSmiSource };
  Kind kind = Kind::kSoftwareSmi;
  std::string text;      // as written
  uint64_t address = 0;  // port or physical address
  uint8_t bytes = 0;     // access width of a write
  uint64_t value = 0;    // SMI value or written value
  EFI_SLEEP_TYPE sleep = SxS3;
};

OsStep ParseOsStep(const std::string& text);
// Every step parsed, and none after one that powers the board off.
std::vector<OsStep> ParseOsSteps(const std::vector<std::string>& texts);

// Writes to one register in a row, as firmware made them.
struct RegisterWrites {
  std::string target;            // trace target name
  uint8_t width = 0;             // bytes, of the last write
  std::vector<uint64_t> values;  // in order
  bool operator==(const RegisterWrites&) const = default;
};
// Firmware's register writes (phases other than "os") in one stretch of a road, from where this is
// made while it lives, read back from the board's trace, which records them for the stretch where
// it records nothing else (WritesRecorded). Writes that only select a register of an index/data
// pair are left out (the data access names the register), and are not recorded.
class FirmwareWrites {
 public:
  explicit FirmwareWrites(Board& board);
  // In order; writes to one register in a row are one entry.
  std::vector<RegisterWrites> Registers() const;
  // Every write is among them: the trace was not full.
  bool Complete() const { return recorded_.Complete(); }

 private:
  const TraceLog& trace_;
  WritesRecorded recorded_;
};

// What one step did.
struct OsStepOutcome {
  std::string step;
  std::vector<RaisedSmi> smis;                    // every SMI raised during the step, in order
  std::optional<S3CycleResult> s3;                // sleep:s3
  std::vector<RegisterWrites> registers;          // written by firmware, in order
  bool registersComplete = true;                  // false when the trace was full
  std::vector<ReportedVariableChange> variables;  // password stores without their data
  std::vector<ReportedCmosChange> cmos;
  size_t bootScriptEntries = 0;  // entries added
  std::vector<uint8_t> postCodes;
  std::optional<PlatformEnd> end;  // the platform reset or powered off in this step
  bool droppedAtSmram = false;     // mem-write: the write reached SMRAM and was dropped
  bool bootedFromS4 = false;       // sleep:s4: the changes are those before power-off
  bool stoppedByWatchdog = false;  // RunOsStep threw WatchdogStop; the rest is what ran up to it
};

// Runs the step on a board that has handed off to the OS; the bus ends in phase "os" (unless the
// platform ended the run: then the board runs nothing more). A sleep:s4
// step calls `powerOffAfterS4` (std::logic_error when it is empty) and boots the board it returns.
// The watchdog comes out as WatchdogStop; the form that fills `outcome` leaves there what the step
// did up to the stop (a sleep:s3's cycle so far among it).
OsStepOutcome RunOsStep(Board& board, const OsStep& step, const PowerOffAfterS4Hook& powerOffAfterS4 = {});
void RunOsStep(Board& board, const OsStep& step, OsStepOutcome& outcome,
               const PowerOffAfterS4Hook& powerOffAfterS4 = {});

// The road of `boardsim run`: a cold boot of the powered-on `board`, then the steps in order, on
// the board of the S4-resume boot after a sleep:s4, until one in which the platform reset or
// powered off. Filled as it goes, so a run the platform or the watchdog ended in the boot or in a
// step keeps what ran up to there.
struct OsStepsRun {
  bool booted = false;             // the cold boot handed off
  std::vector<OsStepOutcome> ran;  // the steps run, the last one maybe cut short
};
void BootAndRunOsSteps(Board& board, const std::vector<OsStep>& steps, OsStepsRun& run,
                       const PowerOffAfterS4Hook& powerOffAfterS4);

}  // namespace sim
