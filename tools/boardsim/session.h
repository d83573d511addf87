// One boardsim run: the common options, the board built from them, and the report at the end.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "sim/board/board.h"
#include "sim/report/report.h"
#include "tools/boardsim/output_file.h"

namespace boardsim {

// Bad input (a file that cannot be read, a malformed value): one line on stderr, exit 2.
class BadInput : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An output (the report on stdout, the trace file) that could not be written in full: one line
// on stderr, exit 1.
class OutputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Exit status of a run that completed but failed: the firmware recorded a diagnostic, (s3) the
// resume is incomplete, an SMI that nothing answered, or an output that could not be written.
constexpr int kExitRunFailed = 1;

// A number argument, decimal or 0x hex, at most `max`; anything else is BadInput naming `what`.
uint64_t ParseNumberArgument(const std::string& what, const std::string& text, uint64_t max);

// "-" names standard input for an input (--board, --chipset-config, --file) and standard output
// for an output (--trace, --out, ...).
bool IsStandardStream(const std::string& path);
// An input's name in messages (and the place its relative names lie): the path, or "standard
// input" for "-".
std::string InputName(const std::string& path);

// The bytes of an input named on the command line, from standard input for "-" (which one input
// only may name: a second is BadInput). BadInput naming `option` when it cannot be read or holds
// more than `limit` bytes.
std::string ReadInput(const std::string& option, const std::string& path, size_t limit);

struct CommonOptions {
  std::string stateDir = ".boardsim";
  bool fresh = false;
  std::string boardFile;
  std::string chipsetConfigFile;                     // fields of the ChipsetConfig block, applied after the board file
  std::string volumeFile = BOARDSIM_DEFAULT_VOLUME;  // the build tree's images/BoardDriversSim.fv
  std::string imagesDir;                             // loose images, in place of the volume
  // What the board runs: the loose images when --images was given, else the volume.
  std::string Firmware() const { return imagesDir.empty() ? volumeFile : imagesDir; }
  std::string traceFile;
  bool json = false;
  bool verbose = false;  // the whole boot report after a command's answer, not its summary
  bool profile = false;  // the time of each stage of the run, on stderr at the end
};

// A part of the report a command adds (the S3 script, the registers after an SMI, ...); its
// text is printed after the board report.
using sim::ReportSection;

// Before anything runs, a session reads the board it is to build, checks that no output (the
// trace, a command's own) names a file the run reads or keeps (the state file, a disk image, the
// board file, ...), opens the trace and locks the state folder (waiting, with a line on stderr,
// while another run holds it). So a run that cannot write its outputs is refused before it changes
// any state, no output overwrites what the run depends on, and two runs on one folder never
// interleave their loads and saves.
class Session {
 public:
  Session(CommonOptions options, std::string command);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const CommonOptions& options() const { return options_; }
  const std::string& command() const { return command_; }

  // The board, powered on: from the state in --state unless --fresh.
  sim::Board& board();
  // Cold boot: every image, connect, ready-to-boot, hand-off to the OS.
  void Boot();
  // Power-off after the S4 sleep entry, then power-on of the next board in boot mode S4
  // resume (sim/board/s4_cycle.h); the persisting state passes through the state file.
  sim::Board& PowerOffAfterS4();

  void AddSection(ReportSection section) { sections_.push_back(std::move(section)); }
  // The command's own answer (what a lookup found, what a call returned): printed first, before
  // a summary of the boot (the whole report with --verbose) and the other sections. JSON holds
  // it as a key like any section.
  void AddAnswer(ReportSection answer) { answers_.push_back(std::move(answer)); }

  // Saves the state, writes the trace and prints the report (with the sections); returns 0, or
  // kExitRunFailed when the firmware recorded a diagnostic.
  // A watchdog stop during the command's work should still reach here: run the command's work
  // through Run, which does.
  int Finish();
  // Runs the command's work, then `describe`, which adds the command's sections from what the
  // work did: also when the platform's end or the watchdog cut the work short, so the report
  // keeps what ran up to there. On a watchdog stop it saves nothing, writes the trace and the
  // report so far, and rethrows for exit status 3. On a fault of the emulated processor (an
  // image built for the board, sim/cpu) it writes the trace so far and rethrows. A reset or power-off that ends the
  // work early (PlatformEnded) finishes the run as usual: what persists is saved, the report says how it ended.
  int Run(const std::function<void()>& work, const std::function<void()>& describe = {});

  std::filesystem::path stateFile() const;

  // For a run that has ended as it should (its outputs written): the board is left to the end of
  // the process, whose exit takes back the board's memory and mappings at once, rather than taken
  // apart piece by piece (a few tenths of a millisecond, in a process of a few milliseconds). Only
  // what the kernel ends with the process is left so: descriptors, mappings, memory.
  void LeaveBoardToExit();

  // An output of the command (`what` names it in errors, say "--out"): refused (BadInput) when it
  // names a file the run reads or keeps, or another output, or when it cannot be created. "-" is
  // standard output, which one output only may hold; the report then goes to standard error.
  // Call before the run begins.
  std::unique_ptr<OutputFile> OpenOutput(const std::string& path, const std::string& what);
  // A file the command reads (`what` names it): refused when an output names it; no later output
  // may name it.
  void AddInput(const std::string& path, const std::string& what);

 private:
  void ReadBoardConfig();
  void CheckOutputPath(const std::string& path, const std::string& what) const;
  void LockStateFolder();
  // Writes the current board's accesses to the trace file (PowerOffAfterS4 does before the board
  // goes); CommitTrace writes the last board's and gives the file its name.
  void WriteTrace();
  void CommitTrace();
  void PrintReport();

  CommonOptions options_;
  std::string command_;
  std::optional<sim::BoardConfig> config_;  // until the board is built from it
  // Files the run reads or keeps, each with what it is.
  std::vector<std::pair<std::filesystem::path, std::string>> inputs_;
  std::vector<std::string> outputs_;
  std::unique_ptr<OutputFile> trace_;
  sim::TraceLog::Stage traceStage_;  // how the current board's lines are marked in the trace
  int s4ResumeBoots_ = 0;
  bool outputOnStandardOutput_ = false;  // the report goes to standard error
  int stateFolderLock_ = -1;             // descriptor of the state folder, flock()ed for the run
  std::unique_ptr<sim::Board> board_;
  std::vector<ReportSection> sections_;
  std::vector<ReportSection> answers_;
};

}  // namespace boardsim
