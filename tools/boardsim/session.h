// One boardsim run: the common options, the board built from them, and the report at the end.
#pragma once

#include <CLI/CLI.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "sim/board/board.h"
#include "sim/report/report.h"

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

// The bytes of an input named on the command line, from standard input for "-" (which one input
// only may name: a second is BadInput). BadInput naming `option` when it cannot be read.
std::string ReadInput(const std::string& option, const std::string& path);

// An output named on the command line: the file, created (or emptied) when opened, or standard
// output for "-". Open it through the Session, which sends the report to standard error while
// an output holds standard output.
class OutputFile {
 public:
  OutputFile() = default;
  bool isOpen() const { return standardOutput_ || file_.is_open(); }
  std::ostream& stream();
  // Flushes; OutputError naming the output when something could not be written.
  void Flush();

 private:
  friend class Session;
  OutputFile(std::string what, const std::string& path);

  std::string what_;  // "trace file", "timeline file", ...
  std::string shown_;
  bool standardOutput_ = false;
  std::ofstream file_;
};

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
};

// Adds --state, --fresh, --board, --chipset-config, --volume, --images, --trace and --json to a
// command.
void AddCommonOptions(CLI::App& command, CommonOptions& options);

// A part of the report a command adds (the S3 script, the registers after an SMI, ...); its
// text is printed after the board report.
using sim::ReportSection;

// Before anything runs, a session opens the trace file and locks the state folder (waiting, with
// a line on stderr, while another run holds it), so a run that cannot write its outputs is
// refused before it changes any state, and two runs on one folder never interleave their loads
// and saves.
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

  // Opens an output (see OutputFile): BadInput ("cannot write WHAT NAME: ...") when the file
  // cannot be created, or when standard output is named a second time.
  OutputFile OpenOutput(const std::string& what, const std::string& path);

  void AddSection(ReportSection section) { sections_.push_back(std::move(section)); }

  // Saves the state, writes the trace and prints the report (with the sections); returns 0, or
  // kExitRunFailed when the firmware recorded a diagnostic.
  // A watchdog stop during the command's work should still reach here: run the command's work
  // through Run, which does.
  int Finish();
  // Runs the command's work, then `describe`, which adds the command's sections from what the
  // work did: also when the platform's end or the watchdog cut the work short, so the report
  // keeps what ran up to there. On a watchdog stop it saves nothing, writes the trace and the
  // report so far, and rethrows for exit status 3. A reset or power-off that ends the work early
  // (PlatformEnded) finishes the run as usual: what persists is saved, the report says how it
  // ended.
  int Run(const std::function<void()>& work, const std::function<void()>& describe = {});

  std::filesystem::path stateFile() const;

 private:
  void OpenTrace();
  void LockStateFolder();
  void WriteTrace();
  void PrintReport();

  CommonOptions options_;
  std::string command_;
  OutputFile trace_;
  bool outputOnStandardOutput_ = false;  // the report goes to standard error
  int stateFolderLock_ = -1;             // descriptor of the state folder, flock()ed for the run
  std::unique_ptr<sim::Board> board_;
  std::vector<ReportSection> sections_;
};

}  // namespace boardsim
