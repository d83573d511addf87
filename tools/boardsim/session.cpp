#include "tools/boardsim/session.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>

#include "sim/board/board_file.h"
#include "sim/board/s4_cycle.h"
#include "sim/parts/text.h"
#include "tools/boardsim/stage_profile.h"

namespace boardsim {

namespace {

// A JSON input: a file read as sim::ReadJsonFile reads it, or standard input.
nlohmann::json ReadJsonInput(const std::string& option, const std::string& path) {
  if (!IsStandardStream(path)) return sim::ReadJsonFile(path);
  return sim::ParseJsonText(ReadInput(option, path, sim::kJsonFileLimit), InputName(path));
}

}  // namespace

uint64_t ParseNumberArgument(const std::string& what, const std::string& text, uint64_t max) {
  std::optional<uint64_t> value = sim::ParseHexNumber(text);
  if (!value && !text.empty() && text.size() <= 20 && text.find_first_not_of("0123456789") == std::string::npos) {
    try {
      value = std::stoull(text);
    } catch (const std::exception&) {
    }
  }
  if (!value || *value > max) {
    throw BadInput(what + ": expected a number from 0 to " + sim::Hex(max) + " (decimal or 0x hex), got \"" +
                   sim::Printable(text) + "\"");
  }
  return *value;
}

bool IsStandardStream(const std::string& path) {
  return path == "-";
}

std::string InputName(const std::string& path) {
  return IsStandardStream(path) ? "standard input" : path;
}

std::string ReadInput(const std::string& option, const std::string& path, size_t limit) {
  const std::string shown = sim::Printable(InputName(path), sim::kShownPathLength);
  std::ifstream file;
  std::istream* in = &std::cin;
  if (IsStandardStream(path)) {
    static bool standardInputRead = false;
    if (standardInputRead) throw BadInput(option + ": standard input is already another option's input");
    standardInputRead = true;
  } else {
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) throw BadInput(option + ": " + shown + " is a folder, not a file");
    file.open(path, std::ios::binary);
    if (!file) throw BadInput(option + ": cannot read " + shown + ": " + std::strerror(errno));
    in = &file;
  }
  // Read at most one byte past the limit: a larger input (or an endless one, /dev/zero) is
  // refused without holding more than that.
  std::string text;
  char chunk[64 * 1024];
  while (text.size() <= limit && in->read(chunk, sizeof chunk).gcount() > 0) {
    text.append(chunk, static_cast<size_t>(in->gcount()));
  }
  if (in->bad()) throw BadInput(option + ": cannot read " + shown);
  if (text.size() > limit) {
    throw BadInput(option + ": " + shown + " is larger than " + std::to_string(limit) + " bytes");
  }
  return text;
}

Session::Session(CommonOptions options, std::string command)
    : options_(std::move(options)), command_(std::move(command)) {
  ReadBoardConfig();
  if (!options_.traceFile.empty()) trace_ = OpenOutput(options_.traceFile, "trace file");
  LockStateFolder();
  StageProfile::Process().Mark("inputs",
                               "the board file, the chipset-config, the outputs checked, the state folder locked");
}

Session::~Session() {
  board_.reset();
  if (stateFolderLock_ >= 0) close(stateFolderLock_);  // releases the lock
}

namespace {

void AddDiskImages(const sim::SataDeviceSpec& device, const std::filesystem::path& stateDir,
                   std::vector<std::pair<std::filesystem::path, std::string>>& inputs) {
  if (!device.image.empty()) {
    inputs.emplace_back(device.userImage ? std::filesystem::path(device.image) : stateDir / device.image,
                        "a disk image");
  }
  for (const sim::SataDeviceSpec& behind : device.pmPorts) AddDiskImages(behind, stateDir, inputs);
}

}  // namespace

void Session::ReadBoardConfig() {
  sim::BoardConfig config = sim::DefaultBoardConfig();
  try {
    if (!options_.boardFile.empty()) {
      sim::ApplyBoardFile(config, ReadJsonInput("--board", options_.boardFile), InputName(options_.boardFile));
      AddInput(options_.boardFile, "the board file");
    }
    if (!options_.chipsetConfigFile.empty()) {
      const nlohmann::json document = ReadJsonInput("--chipset-config", options_.chipsetConfigFile);
      try {
        sim::ApplyChipsetConfigJson(sim::BoardFileValue(document, ""), config.chipsetConfig,
                                    &config.chipsetConfigTables);
      } catch (const sim::BoardFileError& error) {
        throw sim::BoardFileError(sim::Printable(InputName(options_.chipsetConfigFile), sim::kShownPathLength) + ": " +
                                  error.what());
      }
      AddInput(options_.chipsetConfigFile, "the chipset-config file");
    }
  } catch (const sim::BoardFileError& error) {
    throw BadInput(error.what());
  }
  if (!config.acpi.dsdtBytes.empty()) inputs_.emplace_back(config.acpi.dsdtName, "the DSDT file");
  // The disks' image files live beside the state and start blank with it.
  config.sata.imageFolder = options_.stateDir;
  config.sata.blankImages = options_.fresh;
  // The accesses are kept from power-on only for the trace file; a road reading some back records those.
  config.recordAccesses = !options_.traceFile.empty();
  for (const sim::SataPortSpec& port : config.sata.ports) AddDiskImages(port.device, options_.stateDir, inputs_);
  inputs_.emplace_back(stateFile(), "the state file");
  if (options_.imagesDir.empty()) inputs_.emplace_back(options_.volumeFile, "the firmware volume");
  config_ = std::move(config);
}

void Session::CheckOutputPath(const std::string& path, const std::string& what) const {
  const std::string shown = sim::Printable(path, sim::kShownPathLength);
  for (const auto& [input, kind] : inputs_) {
    if (SameFile(path, input))
      throw BadInput(what + " " + shown + " is " + kind + " of this run; it is not overwritten");
  }
  for (const std::string& output : outputs_) {
    if (SameFile(path, output)) throw BadInput(what + " " + shown + " is another output of this run");
  }
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::absolute(path, error).parent_path();
  if (SameFile(folder, options_.imagesDir)) {
    throw BadInput(what + " " + shown + " lies in the image folder this run reads");
  }
}

std::unique_ptr<OutputFile> Session::OpenOutput(const std::string& path, const std::string& what) {
  if (IsStandardStream(path)) {
    if (outputOnStandardOutput_) throw BadInput("cannot write " + what + " on standard output: another output is");
    outputOnStandardOutput_ = true;
    return std::make_unique<OutputFile>(path, what);
  }
  CheckOutputPath(path, what);
  auto output = std::make_unique<OutputFile>(path, what);
  outputs_.push_back(path);
  return output;
}

void Session::AddInput(const std::string& path, const std::string& what) {
  if (IsStandardStream(path)) return;  // standard input, which no output names
  for (const std::string& output : outputs_) {
    if (SameFile(path, output)) {
      throw BadInput(what + " " + sim::Printable(path, sim::kShownPathLength) + " is also an output of this run");
    }
  }
  inputs_.emplace_back(path, what);
}

void Session::LockStateFolder() {
  const std::string shown = sim::Printable(options_.stateDir, sim::kShownPathLength);
  std::error_code error;
  std::filesystem::create_directories(options_.stateDir, error);
  if (error) throw BadInput("cannot create state folder " + shown + ": " + error.message());
  stateFolderLock_ = open(options_.stateDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (stateFolderLock_ < 0) {
    throw BadInput("cannot open state folder " + shown + ": " + std::strerror(errno));
  }
  if (flock(stateFolderLock_, LOCK_EX | LOCK_NB) == 0) return;
  if (errno != EWOULDBLOCK) {
    throw BadInput("cannot lock state folder " + shown + ": " + std::strerror(errno));
  }
  std::cerr << "boardsim: state folder " << shown << " is in use by another run; waiting for it" << std::endl;
  while (flock(stateFolderLock_, LOCK_EX) != 0) {
    if (errno != EINTR) {
      throw BadInput("cannot lock state folder " + shown + ": " + std::strerror(errno));
    }
  }
}

namespace {

// The board LeaveBoardToExit left: held, so that a leak checker sees it as still in use.
sim::Board* gBoardLeftToExit = nullptr;

}  // namespace

void Session::LeaveBoardToExit() {
  gBoardLeftToExit = board_.release();
}

std::filesystem::path Session::stateFile() const {
  return std::filesystem::path(options_.stateDir) / "state.json";
}

sim::Board& Session::board() {
  if (board_) return *board_;
  try {
    sim::BoardConfig config = std::move(*config_);
    config_.reset();
    board_ = std::make_unique<sim::Board>(std::move(config), options_.Firmware());
    StageProfile::Process().Mark("firmware", "the volume (or image folder) read, the board's parts built");
    std::optional<std::filesystem::path> state;
    if (!options_.fresh) state = stateFile();
    board_->PowerOn(state);
    StageProfile::Process().Mark("power-on", "factory state, the state file, platform protocols, chipset set-up");
  } catch (const sim::BoardInputError& error) {
    board_.reset();  // a refused board keeps none of the images it created
    throw BadInput(error.what());
  }
  return *board_;
}

void Session::Boot() {
  board().Boot();
}

sim::Board& Session::PowerOffAfterS4() {
  std::error_code error;
  std::filesystem::create_directories(options_.stateDir, error);
  if (error) throw BadInput("cannot create state folder " + options_.stateDir + ": " + error.message());
  // The trace keeps every stage: this board's accesses (the OS's last steps, the S4-entry SMI)
  // go to the file before the board goes, and the next boot's follow, marked as its own.
  WriteTrace();
  traceStage_.seqOffset += board_->bus().AccessCount();
  traceStage_.timeOffsetNs += board_->bus().Now();
  ++s4ResumeBoots_;
  traceStage_.phasePrefix = s4ResumeBoots_ == 1 ? "s4-resume:" : "s4-resume-" + std::to_string(s4ResumeBoots_) + ":";
  board_ = sim::PowerOffAfterS4(std::move(board_), options_.Firmware(), stateFile());
  return *board_;
}

int Session::Run(const std::function<void()>& work, const std::function<void()>& describe) {
  try {
    work();
  } catch (const sim::PlatformEnded&) {
    // A reset or a power-off is how the run ended, not a failure: the report names it.
  } catch (const sim::WatchdogStop&) {
    // The stop is what the run ends with (exit 3); an output that fails on the way is said too.
    try {
      if (describe) describe();
      CommitTrace();
      if (board_) PrintReport();
    } catch (const OutputError& failure) {
      std::cerr << "boardsim: " << failure.what() << "\n";
    }
    throw;
  } catch (const sim::CpuFault&) {
    // The emulated processor cannot go on: the trace up to the fault is what shows how it got
    // there. Nothing is saved and no report is made of a run that broke off.
    try {
      CommitTrace();
    } catch (const OutputError& failure) {
      std::cerr << "boardsim: " << failure.what() << "\n";
    }
    throw;
  }
  StageProfile::Process().Mark("road", "the command's work: images loaded (both copies of an SMM driver), run");
  if (describe) describe();
  StageProfile::Process().Mark("sections", "the command's own parts of the report");
  return Finish();
}

int Session::Finish() {
  sim::Board& b = board();
  try {
    b.SaveState(stateFile());
  } catch (const std::runtime_error& failure) {
    throw OutputError(failure.what());
  }
  StageProfile::Process().Mark("state", "the state file saved");
  CommitTrace();
  StageProfile::Process().Mark("trace", "the trace written (--trace)");
  PrintReport();
  StageProfile::Process().Mark("report", "the report built and printed");
  // A diagnostic (a boot service called after the hand-off, an SMM call-out, a FreePool of a
  // pointer the pool never handed out, ...) means the images did something firmware must never
  // do: the run fails, though it completed and its report is printed.
  const std::vector<sim::Diagnostic>& diagnostics = b.firmware().log().diagnostics();
  if (diagnostics.empty()) return 0;
  std::cerr << "boardsim: the run failed: " << diagnostics.front().kind << ": " << diagnostics.front().message;
  if (diagnostics.size() > 1) std::cerr << " (and " << diagnostics.size() - 1 << " more in the report)";
  std::cerr << "\n";
  return kExitRunFailed;
}

void Session::WriteTrace() {
  if (!trace_ || !board_) return;
  board_->trace().WriteJsonLines(trace_->stream(), traceStage_);
  if (board_->trace().Truncated()) {
    // The run is complete; only the file is short. Say so rather than leave a partial trace
    // looking like the whole one.
    std::cerr << "boardsim: the trace holds only the first " << board_->trace().Size() << " accesses"
              << (traceStage_.phasePrefix.empty() ? "" : " of phases " + traceStage_.phasePrefix + "*") << "\n";
  }
}

void Session::CommitTrace() {
  WriteTrace();
  if (trace_) trace_->Commit();
}

void Session::PrintReport() {
  sim::BoardReport boardReport = board_->Report();
  // While an output holds standard output, the report goes to standard error beside it.
  std::ostream& out = outputOnStandardOutput_ ? std::cerr : std::cout;
  if (options_.json) {
    nlohmann::json j = sim::ReportToJson(boardReport);
    j["command"] = command_;
    for (const ReportSection& section : answers_) j[section.key] = section.json();
    for (const ReportSection& section : sections_) j[section.key] = section.json();
    // Names from outside (image files, variables) may not be UTF-8; they are shown, not refused.
    out << j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  } else {
    for (const ReportSection& answer : answers_) out << answer.text << "\n";
    out << (answers_.empty() || options_.verbose ? sim::ReportToText(boardReport)
                                                 : sim::ReportSummaryText(boardReport));
    for (const ReportSection& section : sections_) out << "\n" << section.text;
  }
  out.flush();
  if (!out) {
    throw OutputError(std::string("cannot write the report to standard ") +
                      (outputOnStandardOutput_ ? "error" : "output"));
  }
}

}  // namespace boardsim
