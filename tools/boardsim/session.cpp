#include "tools/boardsim/session.h"

#include <fstream>
#include <iostream>

#include "sim/board/board_file.h"
#include "sim/firmware/text.h"

namespace boardsim {

uint64_t ParseNumberArgument(const std::string& what, const std::string& text, uint64_t max) {
  std::optional<uint64_t> value = sim::ParseHexNumber(text);
  if (!value && !text.empty() && text.size() <= 20 &&
      text.find_first_not_of("0123456789") == std::string::npos) {
    try {
      value = std::stoull(text);
    } catch (const std::exception&) {
    }
  }
  if (!value || *value > max) {
    throw BadInput(what + ": expected a number from 0 to " + sim::Hex(max) +
                   " (decimal or 0x hex), got \"" + text + "\"");
  }
  return *value;
}

void AddCommonOptions(CLI::App& command, CommonOptions& options) {
  command.add_option("--state", options.stateDir,
                     "Folder keeping non-volatile variables and CMOS between runs")
      ->capture_default_str();
  command.add_flag("--fresh", options.fresh, "Start from the board's factory state");
  command.add_option("--board", options.boardFile, "Board file (JSON) overriding the default board");
  command.add_option("--images", options.imagesDir, "Folder of simulator images to run")->capture_default_str();
  command.add_option("--trace", options.traceFile, "Write every bus access to FILE as JSON Lines");
  command.add_flag("--json", options.json, "Print the report as one JSON object");
}

Session::Session(CommonOptions options, std::string command)
    : options_(std::move(options)), command_(std::move(command)) {}

Session::~Session() = default;

std::filesystem::path Session::stateFile() const {
  return std::filesystem::path(options_.stateDir) / "state.json";
}

sim::Board& Session::board() {
  if (board_) return *board_;
  sim::BoardConfig config = sim::DefaultBoardConfig();
  try {
    if (!options_.boardFile.empty()) {
      sim::ApplyBoardFile(config, sim::ReadJsonFile(options_.boardFile), options_.boardFile);
    }
    // The disks' image files live beside the state and start blank with it.
    config.sata.imageFolder = options_.stateDir;
    config.sata.blankImages = options_.fresh;
    board_ = std::make_unique<sim::Board>(std::move(config), options_.imagesDir);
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

void Session::Boot() { board().Boot(); }

int Session::Run(const std::function<void()>& work) {
  try {
    work();
  } catch (const sim::WatchdogStop&) {
    WriteTrace();
    if (board_) PrintReport();
    throw;
  }
  return Finish();
}

int Session::Finish() {
  sim::Board& b = board();
  std::error_code error;
  std::filesystem::create_directories(options_.stateDir, error);
  if (error) throw BadInput("cannot create state folder " + options_.stateDir + ": " + error.message());
  try {
    b.SaveState(stateFile());
  } catch (const std::runtime_error& failure) {
    throw BadInput(failure.what());
  }
  WriteTrace();
  PrintReport();
  // A diagnostic (a boot service called after the hand-off, an SMM call-out, a FreePool of a
  // pointer the pool never handed out, ...) means the images did something firmware must never
  // do: the run fails, though it completed and its report is printed.
  const std::vector<sim::Diagnostic>& diagnostics = b.firmware().log().diagnostics();
  if (diagnostics.empty()) return 0;
  std::cerr << "boardsim: the run failed: " << diagnostics.front().kind << ": "
            << diagnostics.front().message;
  if (diagnostics.size() > 1) std::cerr << " (and " << diagnostics.size() - 1 << " more in the report)";
  std::cerr << "\n";
  return kExitRunFailed;
}

void Session::WriteTrace() {
  if (options_.traceFile.empty() || !board_) return;
  std::ofstream out(options_.traceFile);
  if (!out) throw BadInput("cannot write trace file " + options_.traceFile);
  board_->trace().WriteJsonLines(out);
  if (board_->trace().Truncated()) {
    // The run is complete; only the file is short. Say so rather than leave a partial trace
    // looking like the whole one.
    std::cerr << "boardsim: the trace holds only the first " << board_->trace().All().size()
              << " accesses\n";
  }
}

void Session::PrintReport() {
  sim::BoardReport report = board_->Report();
  if (options_.json) {
    nlohmann::json j = sim::ReportToJson(report);
    j["command"] = command_;
    for (const ReportSection& section : sections_) j[section.key] = section.json;
    std::cout << j.dump(2) << "\n";
    return;
  }
  std::cout << sim::ReportToText(report);
  for (const ReportSection& section : sections_) std::cout << "\n" << section.text;
}

}  // namespace boardsim
