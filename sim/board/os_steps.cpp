/*
 * Parses the texts of what the OS does after a boot into steps, and runs them on a board while
 * gathering what the firmware did in answer. ParseOsSteps gives the list that BootAndRunOsSteps
 * takes; it boots the board and hands the steps one by one to RunOsStep, which notes the length of
 * the firmware's logs, does the work and keeps the entries added since. A PlatformEnded thrown by
 * the work becomes the outcome's end, while a WatchdogStop is passed on once the outcome is
 * filled. After sleep:s4 the steps go on with another board.
 */
#include "sim/board/os_steps.h"

#include <algorithm>
#include <iterator>

#include "sim/board/platform_events.h"
#include "sim/board/s4_cycle.h"
#include "sim/parts/text.h"

namespace sim {
namespace {

constexpr uint64_t kMaxPort = 0xFFFF;
constexpr uint64_t kMaxAddress = 0xFFFFFFFF;
constexpr uint8_t kMaxSmiValue = 0xFF;

// Ports whose writes only select a register of an index/data pair: the data access names the register.
constexpr uint64_t kIndexPorts[] = {0xCF8, 0xCD6, 0xCD0, 0xCD8, 0xC00, 0xCD4, 0x3E};

bool IsIndexPort(const Target& target) {
  return target.space == Target::Space::kIo &&
         std::find(std::begin(kIndexPorts), std::end(kIndexPorts), target.number) != std::end(kIndexPorts);
}

// True for a write to keep, one whose target is not an index port: a write to 0xCF8 gives false,
// one to 0xCF9 true. The constructor of FirmwareWrites records by it and Registers lists by it, so
// both leave out the same writes.
bool SelectsARegister(const AccessRecord& write) {
  return !IsIndexPort(write.target);
}

bool SameTarget(const Target& a, const Target& b) {
  return a.space == b.space && a.pci == b.pci && a.number == b.number;
}

// Keeps empty fields and returns at least one part, even for empty text, so ParseOsStep can read
// parts[0] without a check. "smi:" gives "smi" and "". For the last part end is npos, and substr
// cuts the oversized length at the end of the text.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// Decimal or 0x hex, at most `max`.
std::optional<uint64_t> ParseNumber(const std::string& text, uint64_t max) {
  std::optional<uint64_t> value = ParseHexNumber(text);
  // At most 19 digits, as 9999999999999999999 still fits in 64 bits while a 20-digit number may
  // not, and stoull would then throw std::out_of_range where a refusal is wanted.
  if (!value && !text.empty() && text.size() <= 19 && text.find_first_not_of("0123456789") == std::string::npos) {
    value = std::stoull(text);
  }
  if (!value || *value > max) return std::nullopt;
  return value;
}

uint8_t SmallestWidth(uint64_t value) {
  return value <= 0xFF ? 1 : value <= 0xFFFF ? 2 : 4;
}

// Bytes an io-write moves: two hex digits per byte when the digits say 1, 2 or 4 bytes.
uint8_t IoWriteWidth(const std::string& text, uint64_t value) {
  if (text.size() > 2 && (text[1] == 'x' || text[1] == 'X')) {
    // "0x0006" has 4 digits and gives 2 bytes; "0x006" has 3 and falls through to the smallest
    // width that holds 6, 1 byte.
    const size_t digits = text.size() - 2;
    if (digits == 2 || digits == 4 || digits == 8) return static_cast<uint8_t>(digits / 2);
  }
  return SmallestWidth(value);
}

[[noreturn]] void Refuse(const std::string& text, const std::string& why) {
  throw OsStepError("step '" + Printable(text) + "': " + why);
}

uint64_t Number(const std::string& step, const std::string& what, const std::string& text, uint64_t max) {
  std::optional<uint64_t> value = ParseNumber(text, max);
  if (!value) {
    Refuse(step, what + " must be a number from 0 to " + Hex(max) + " (decimal or 0x hex), got \"" + text + "\"");
  }
  return *value;
}

// What the step does; a reset or power-off inside comes out as PlatformEnded.
void RunStepWork(Board& board, const OsStep& step, OsStepOutcome& outcome) {
  switch (step.kind) {
    case OsStep::Kind::kSoftwareSmi: board.RaiseSoftwareSmi({.value = static_cast<uint8_t>(step.value)}); break;
    case OsStep::Kind::kSleep:
      if (step.sleep == SxS3) {
        // The result is placed in the outcome before the cycle runs, so a WatchdogStop leaves
        // there what was done so far. RunS3Cycle catches a platform end itself, so the end has to
        // be copied out of its result.
        RunS3Cycle(board, outcome.s3.emplace());
        outcome.end = outcome.s3->end;
      } else if (step.sleep == SxS4) {
        EnterS4(board);
        // Reached only if EnterS4 returned; the flag has RunOsStep boot the next board once this
        // one's changes are collected.
        outcome.bootedFromS4 = true;
      } else {
        RequestSleep(board, SxS5);
      }
      break;
    case OsStep::Kind::kPowerButton: PressPowerButton(board); break;
    case OsStep::Kind::kSmiSource: AssertSmiSource(board); break;
    case OsStep::Kind::kIoWrite:
      board.RunGuarded([&] {
        board.bus().IoWrite(static_cast<uint16_t>(step.address), step.bytes, static_cast<uint32_t>(step.value));
      });
      break;
    case OsStep::Kind::kMemWrite: {
      // SMRAM is host memory the SMM copies run from; the OS never reaches it.
      const Smram& smram = board.smm().smram();
      // Two half-open ranges overlap when each starts before the other ends: a 4-byte write at
      // base - 4 ends at base and goes through, an 8-byte one there reaches base + 4 and is
      // dropped whole.
      outcome.droppedAtSmram = step.address < smram.base() + smram.size() && step.address + step.bytes > smram.base();
      if (outcome.droppedAtSmram) break;
      board.RunGuarded([&] { board.bus().MemWrite(step.address, step.bytes, step.value); });
      break;
    }
  }
}

}  // namespace

FirmwareWrites::FirmwareWrites(Board& board)
    : trace_(board.trace()), recorded_(board.bus().Trace(), SelectsARegister) {}

std::vector<RegisterWrites> FirmwareWrites::Registers() const {
  auto shown = [&](const AccessRecord& access) {
    return access.op == 'w' && SelectsARegister(access) && trace_.PhaseName(access.phase) != "os";
  };
  // The records are read as they are: a register's name is made only where the target changes,
  // hundreds of times in an S3 step; the entries are counted first so that the list is made once.
  size_t targetChanges = 0;
  Target last;
  for (size_t i = recorded_.Start(); i < trace_.Size(); ++i) {
    const AccessRecord& access = trace_.RecordAt(i);
    if (!shown(access) || (targetChanges > 0 && SameTarget(access.target, last))) continue;
    ++targetChanges;
    last = access.target;
  }
  std::vector<RegisterWrites> writes;
  writes.reserve(targetChanges);
  // Here last still holds the final target of the first pass, so writes.empty() is tested before
  // last is compared. Writes A=1, A=2, B=3, A=4 become A {1, 2}, B {3}, A {4}; a write that shown
  // rejects between two to A does not split their entry.
  for (size_t i = recorded_.Start(); i < trace_.Size(); ++i) {
    const AccessRecord& access = trace_.RecordAt(i);
    if (!shown(access)) continue;
    if (writes.empty() || !SameTarget(access.target, last)) {
      std::string name = TargetName(access.target);
      if (writes.empty() || writes.back().target != name) writes.push_back({std::move(name), 0, {}});
      last = access.target;
    }
    writes.back().width = access.width;
    writes.back().values.push_back(access.value);
  }
  return writes;
}

OsStep ParseOsStep(const std::string& text) {
  const std::vector<std::string> parts = Split(text, ':');
  const std::string& name = parts[0];
  OsStep step;
  step.text = text;
  // Called before parts[1] and later are read, so a step with too few fields is refused and not
  // read past its end.
  auto want = [&](size_t fields, const char* form) {
    if (parts.size() != fields) Refuse(text, std::string("expected ") + form);
  };
  if (name == "smi") {
    want(2, "smi:V");
    step.kind = OsStep::Kind::kSoftwareSmi;
    step.value = Number(text, "V", parts[1], kMaxSmiValue);
  } else if (name == "sleep") {
    want(2, "sleep:s3, sleep:s4 or sleep:s5");
    step.kind = OsStep::Kind::kSleep;
    if (parts[1] == "s3") {
      step.sleep = SxS3;
    } else if (parts[1] == "s4") {
      step.sleep = SxS4;
    } else if (parts[1] == "s5") {
      step.sleep = SxS5;
    } else {
      Refuse(text, "the sleep states are s3, s4 and s5, got \"" + parts[1] + "\"");
    }
  } else if (name == "io-write") {
    want(3, "io-write:PORT:VALUE");
    step.kind = OsStep::Kind::kIoWrite;
    step.address = Number(text, "PORT", parts[1], kMaxPort);
    step.value = Number(text, "VALUE", parts[2], 0xFFFFFFFF);
    step.bytes = IoWriteWidth(parts[2], step.value);
  } else if (name == "mem-write") {
    want(4, "mem-write:ADDR:WIDTH:VALUE");
    step.kind = OsStep::Kind::kMemWrite;
    step.address = Number(text, "ADDR", parts[1], kMaxAddress);
    const uint64_t bits = Number(text, "WIDTH", parts[2], 64);
    if (bits != 8 && bits != 16 && bits != 32 && bits != 64) {
      Refuse(text, "WIDTH must be 8, 16, 32 or 64 bits, got " + parts[2]);
    }
    step.bytes = static_cast<uint8_t>(bits / 8);
    // A shift by 64 is undefined, so 64 bits is a case of its own; 16 bits gives 0x10000 - 1 =
    // 0xFFFF.
    const uint64_t max = bits == 64 ? UINT64_MAX : (uint64_t{1} << bits) - 1;
    step.value = Number(text, "VALUE", parts[3], max);
    // Checks the last byte written: 4 bytes at 0xFFFFFFFC end at 0xFFFFFFFF and pass, 8 bytes
    // there end at 0x100000003 and are refused. The sum cannot wrap, as the address has at most 32
    // bits.
    if (step.address + step.bytes - 1 > kMaxAddress) Refuse(text, "the write runs past 4 GiB");
  } else if (name == "power-button") {
    want(1, "power-button");
    step.kind = OsStep::Kind::kPowerButton;
  } else if (name == "smi-source") {
    want(1, "smi-source");
    step.kind = OsStep::Kind::kSmiSource;
  } else {
    Refuse(text,
           "unknown step (steps: smi:V, sleep:s3|s4|s5, power-button, smi-source, io-write:PORT:VALUE, "
           "mem-write:ADDR:WIDTH:VALUE)");
  }
  return step;
}

std::vector<OsStep> ParseOsSteps(const std::vector<std::string>& texts) {
  std::vector<OsStep> steps;
  for (const std::string& text : texts) {
    // Tested before the text is parsed, so whatever follows sleep:s5 is refused for its place,
    // even if it is malformed too.
    if (!steps.empty() && steps.back().kind == OsStep::Kind::kSleep && steps.back().sleep == SxS5) {
      Refuse(text, "follows " + steps.back().text + ", after which the board is off");
    }
    steps.push_back(ParseOsStep(text));
  }
  return steps;
}

void RunOsStep(Board& board, const OsStep& step, OsStepOutcome& outcome, const PowerOffAfterS4Hook& powerOffAfterS4) {
  outcome.step = step.text;
  {
    const FirmwareWrites writes(board);
    // Where the firmware's logs stand: the step's changes are what follows (the report of them,
    // made once after the step, lists them in the same order).
    Firmware& firmware = board.firmware();
    const size_t variableChangesStart = firmware.variables().changes().size();
    const size_t cmosChangesStart = firmware.cmos().changes().size();
    const size_t bootScriptStart = firmware.bootScript().entries().size();
    const size_t postCodesStart = board.core().PostCodes().Codes().size();
    const size_t smisStart = board.smm().raised().size();

    // What the step changed, from the logs it began with; also for a step the watchdog stopped.
    auto collect = [&] {
      // The sizes saved before the step serve as offsets here, which relies on the logs only
      // growing during a step.
      const std::vector<RaisedSmi>& raised = board.smm().raised();
      outcome.smis.assign(raised.begin() + static_cast<std::ptrdiff_t>(smisStart), raised.end());

      outcome.registers = writes.Registers();
      outcome.registersComplete = writes.Complete();

      FirmwareReport after = firmware.Report();
      outcome.variables.assign(after.variableChanges.begin() + static_cast<std::ptrdiff_t>(variableChangesStart),
                               after.variableChanges.end());
      outcome.cmos.assign(after.cmosChanges.begin() + static_cast<std::ptrdiff_t>(cmosChangesStart),
                          after.cmosChanges.end());
      outcome.bootScriptEntries = after.bootScript.size() - bootScriptStart;
      const std::vector<uint8_t>& codes = board.core().PostCodes().Codes();
      outcome.postCodes.assign(codes.begin() + postCodesStart, codes.end());
    };

    try {
      RunStepWork(board, step, outcome);
    } catch (const PlatformEnded& ended) {
      // Not rethrown: a reset or power-off is a result of the step, and its changes are collected
      // below like those of a step that ran through.
      outcome.end = ended.end();
    } catch (const WatchdogStop&) {
      outcome.stoppedByWatchdog = true;
      collect();
      throw;
    }
    collect();
  }
  // The board goes with the power (so the writes' recording ends before it); the next boot's
  // report is the next board's own.
  if (outcome.bootedFromS4) powerOffAfterS4().Boot();
}

OsStepOutcome RunOsStep(Board& board, const OsStep& step, const PowerOffAfterS4Hook& powerOffAfterS4) {
  OsStepOutcome outcome;
  RunOsStep(board, step, outcome, powerOffAfterS4);
  return outcome;
}

void BootAndRunOsSteps(Board& board, const std::vector<OsStep>& steps, OsStepsRun& run,
                       const PowerOffAfterS4Hook& powerOffAfterS4) {
  board.Boot();
  run.booted = true;
  Board* current = &board;
  // Passes the call on and remembers the board it returns, so the steps after a sleep:s4 run there
  // and not on the board that was powered off.
  const PowerOffAfterS4Hook powerOff = [&]() -> Board& {
    current = &powerOffAfterS4();
    return *current;
  };
  for (const OsStep& step : steps) {
    // The entry is in the list before the step runs, so if the step throws, what it filled in
    // stays in run.
    RunOsStep(*current, step, run.ran.emplace_back(), powerOff);
    if (run.ran.back().end) break;
  }
}

}  // namespace sim
