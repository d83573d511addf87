#include "tools/boardsim/session.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>

#include "sim/board/board_file.h"
#include "sim/board/s4_cycle.h"
#include "sim/parts/text.h"

namespace boardsim {

namespace {

std::string ShownInputName(const std::string& path) {
  return IsStandardStream(path) ? "standard input" : path;
}

// A JSON input: a file read as sim::ReadJsonFile reads it, or standard input.
nlohmann::json ReadJsonInput(const std::string& option, const std::string& path) {
  if (!IsStandardStream(path)) return sim::ReadJsonFile(path);
  return sim::ParseJsonText(ReadInput(option, path), ShownInputName(path));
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

std::string ReadInput(const std::string& option, const std::string& path) {
  if (IsStandardStream(path)) {
    static bool standardInputRead = false;
    if (standardInputRead) throw BadInput(option + ": standard input is already another option's input");
    standardInputRead = true;
    std::string text(std::istreambuf_iterator<char>(std::cin), {});
    if (std::cin.bad()) throw BadInput(option + ": cannot read standard input");
    return text;
  }
  const std::string shown = sim::Printable(path, sim::kShownPathLength);
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) throw BadInput(option + ": " + shown + " is a folder, not a file");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw BadInput(option + ": cannot read " + shown);
  std::string text(std::istreambuf_iterator<char>(in), {});
  if (in.bad()) throw BadInput(option + ": cannot read " + shown);
  return text;
}

OutputFile::OutputFile(std::string what, const std::string& path)
    : what_(std::move(what)), shown_(sim::Printable(path, sim::kShownPathLength)) {
  if (IsStandardStream(path)) {
    standardOutput_ = true;
    shown_ = "on standard output";
    return;
  }
  file_.open(path, std::ios::binary | std::ios::trunc);
  if (!file_) throw BadInput("cannot write " + what_ + " " + shown_ + ": " + std::strerror(errno));
}

std::ostream& OutputFile::stream() {
  if (standardOutput_) return std::cout;
  return file_;
}

void OutputFile::Flush() {
  stream().flush();
  if (!stream()) throw OutputError("cannot write " + what_ + " " + shown_);
}

void AddCommonOptions(CLI::App& command, CommonOptions& options) {
  command.add_option("--state", options.stateDir, "Folder keeping non-volatile variables and CMOS between runs")
      ->capture_default_str();
  command.add_flag("--fresh", options.fresh, "Start from the board's factory state");
  command.add_option("--board", options.boardFile, "Board file (JSON) overriding the default board; - reads stdin");
  command.add_option("--chipset-config", options.chipsetConfigFile,
                     "ChipsetConfig fields by name (JSON), over the board's block; - reads stdin");
  CLI::Option* volume = command.add_option("--volume", options.volumeFile, "Firmware volume whose drivers to dispatch")
                            ->capture_default_str();
  command.add_option("--images", options.imagesDir, "Folder of loose simulator images to run instead of the volume")
      ->excludes(volume);
  command.add_option(
      "--trace", options.traceFile,
      "Write every bus access to FILE as JSON Lines; - writes them to stdout (the report goes to stderr)");
  command.add_flag("--json", options.json, "Print the report as one JSON object");
}

Session::Session(CommonOptions options, std::string command)
    : options_(std::move(options)), command_(std::move(command)) {
  OpenTrace();
  LockStateFolder();
}

Session::~Session() {
  board_.reset();
  if (stateFolderLock_ >= 0) close(stateFolderLock_);  // releases the lock
}

void Session::OpenTrace() {
  if (!options_.traceFile.empty()) trace_ = OpenOutput("trace file", options_.traceFile);
}

OutputFile Session::OpenOutput(const std::string& what, const std::string& path) {
  if (IsStandardStream(path)) {
    if (outputOnStandardOutput_) throw BadInput("cannot write " + what + " on standard output: another output is");
    outputOnStandardOutput_ = true;
  }
  return OutputFile(what, path);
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

std::filesystem::path Session::stateFile() const {
  return std::filesystem::path(options_.stateDir) / "state.json";
}

sim::Board& Session::board() {
  if (board_) return *board_;
  sim::BoardConfig config = sim::DefaultBoardConfig();
  try {
    if (!options_.boardFile.empty()) {
      sim::ApplyBoardFile(config, ReadJsonInput("--board", options_.boardFile), ShownInputName(options_.boardFile));
    }
    if (!options_.chipsetConfigFile.empty()) {
      const nlohmann::json document = ReadJsonInput("--chipset-config", options_.chipsetConfigFile);
      try {
        sim::ApplyChipsetConfigJson(sim::BoardFileValue(document, ""), config.chipsetConfig,
                                    &config.chipsetConfigTables);
      } catch (const sim::BoardFileError& error) {
        throw sim::BoardFileError(ShownInputName(options_.chipsetConfigFile) + ": " + error.what());
      }
    }
    // The disks' image files live beside the state and start blank with it.
    config.sata.imageFolder = options_.stateDir;
    config.sata.blankImages = options_.fresh;
    board_ = std::make_unique<sim::Board>(std::move(config), options_.Firmware());
    std::optional<std::filesystem::path> state;
    if (!options_.fresh) state = stateFile();
    board_->PowerOn(state);
  } catch (const sim::BoardFileError& error) {
    throw BadInput(error.what());
  } catch (const sim::BoardInputError& error) {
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
      WriteTrace();
      if (board_) PrintReport();
    } catch (const OutputError& failure) {
      std::cerr << "boardsim: " << failure.what() << "\n";
    }
    throw;
  }
  if (describe) describe();
  return Finish();
}

int Session::Finish() {
  sim::Board& b = board();
  try {
    b.SaveState(stateFile());
  } catch (const std::runtime_error& failure) {
    throw OutputError(failure.what());
  }
  WriteTrace();
  PrintReport();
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
  if (options_.traceFile.empty() || !board_) return;
  board_->trace().WriteJsonLines(trace_.stream());
  trace_.Flush();
  if (board_->trace().Truncated()) {
    // The run is complete; only the file is short. Say so rather than leave a partial trace
    // looking like the whole one.
    std::cerr << "boardsim: the trace holds only the first " << board_->trace().All().size() << " accesses\n";
  }
}

void Session::PrintReport() {
  sim::BoardReport boardReport = board_->Report();
  // While an output holds standard output, the report goes to standard error beside it.
  std::ostream& out = outputOnStandardOutput_ ? std::cerr : std::cout;
  if (options_.json) {
    nlohmann::json j = sim::ReportToJson(boardReport);
    j["command"] = command_;
    for (const ReportSection& section : sections_) j[section.key] = section.json;
    // Names from outside (image files, variables) may not be UTF-8; they are shown, not refused.
    out << j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  } else {
    out << sim::ReportToText(boardReport);
    for (const ReportSection& section : sections_) out << "\n" << section.text;
  }
  out.flush();
  if (!out) {
    throw OutputError(std::string("cannot write the report to standard ") +
                      (outputOnStandardOutput_ ? "error" : "output"));
  }
}

}  // namespace boardsim
