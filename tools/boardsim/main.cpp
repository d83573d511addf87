// boardsim COMMAND [options]: powers the simulated board on, runs the driver images and prints
// what happened. Exit status: 0 when the run completed (a driver that failed is reported with its
// status), 1 when it completed but failed (the firmware recorded a diagnostic such as a boot
// service called after the hand-off or an SMM call-out, or `s3` found the resume incomplete),
// 2 on bad input, 3 when the watchdog stopped a run that did not end (also a loop of an image
// under the CPU runner that makes no access, so the clock stands still), 1 with the CPU runner's
// diagnostic when an image built for the board faults (sim/cpu/cpu_runner.h). Whatever happens, the
// program ends with one of these and one line on stderr: an error nobody expected is an internal
// error, exit 1, never an abort.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <set>

#include "sim/board/board.h"
#include "sim/board/board_file.h"
#include "sim/parts/text.h"
#include "tools/boardsim/command_registry.h"
#include "tools/boardsim/session.h"
#include "tools/boardsim/stage_profile.h"

namespace {

constexpr int kExitBadInput = 2;
constexpr int kExitWatchdog = 3;

int Fail(int status, const std::string& message) {
  std::fprintf(stderr, "boardsim: %s\n", message.c_str());
  return status;
}

int BadInput(const std::string& message) {
  return Fail(kExitBadInput, message);
}

// Adds --state, --fresh, --board, --chipset-config, --volume, --images, --trace, --json, --verbose
// and --profile to a command (and to the program, so they may come before the command too).
void AddCommonOptions(CLI::App& command, boardsim::CommonOptions& options) {
  command.add_option("--state", options.stateDir, "Folder keeping non-volatile variables and CMOS between runs")
      ->capture_default_str();
  command.add_flag("--fresh", options.fresh, "Start from the board's factory state");
  command.add_option("--board", options.boardFile, "Board file (JSON) overriding the default board; - reads stdin");
  command.add_option("--chipset-config", options.chipsetConfigFile,
                     "ChipsetConfig fields by name (JSON), over the board's block; - reads stdin");
  CLI::Option* volume = command.add_option("--volume", options.volumeFile, "Firmware volume whose drivers to dispatch")
                            ->capture_default_str();
  command
      .add_option("--images", options.imagesDir,
                  "Folder of loose images to run instead of the volume (the simulator build or the board build)")
      ->excludes(volume);
  command.add_option(
      "--trace", options.traceFile,
      "Write every bus access to FILE as JSON Lines; - writes them to stdout (the report goes to stderr)");
  command.add_flag("--json", options.json, "Print the report as one JSON object");
  command.add_flag(
      "--verbose", options.verbose,
      "After a command's answer (ahci, smi, guid, oprom, romtable), the whole boot report, not its summary");
  command.add_flag("--profile", options.profile, "Print on stderr where the run's time went, stage by stage");
}

// Adds what a command declared of its own to its subcommand.
void AddCommandLine(CLI::App& command, const boardsim::CommandLine& line) {
  for (const boardsim::CommandOption& declared : line.options) {
    CLI::Option* option = declared.values != nullptr
                              ? command.add_option(declared.name, *declared.values, declared.help)
                              : command.add_option(declared.name, *declared.value, declared.help);
    if (declared.required) option->required();
    if (!declared.choices.empty()) option->check(CLI::IsMember(declared.choices));
    if (declared.showDefault) option->capture_default_str();
  }
  if (!line.footer.empty()) command.footer(line.footer);
}

int RunBoardsim(int argc, char** argv) {
  boardsim::StageProfile::Process();  // the process's start ends here
  CLI::App app{"Runs the board's firmware images on the simulated board and reports what they did.", "boardsim"};
  app.require_subcommand(1);
  app.set_help_all_flag("--help-all", "Print the help of every command");
  app.set_version_flag("--version", std::string("boardsim ") + BOARDSIM_VERSION + ", commit " + BOARDSIM_COMMIT,
                       "Print the version and the commit boardsim was built from");

  boardsim::CommonOptions options;
  const std::vector<boardsim::CommandSpec> specs = boardsim::RegisteredCommands();
  std::string commandNames;
  std::set<std::string> known;
  for (const boardsim::CommandSpec& spec : specs) {
    commandNames += (commandNames.empty() ? "" : ", ") + spec.name;
    known.insert(spec.name);
  }
  if (argc >= 2 && argv[1][0] != '-' && known.count(argv[1]) == 0) {
    return BadInput("unknown command '" + sim::Printable(argv[1]) + "' (commands: " + commandNames + ")");
  }
  // A command line that begins with its command runs that command: only it needs its options
  // (the others are named, for the error a second command gets). Options given before the
  // command, --help and the like see every command whole.
  const bool commandFirst = argc >= 2 && known.count(argv[1]) != 0;
  // The common options go before the command or after it, as the user likes; before it there is
  // nothing when the command comes first.
  if (!commandFirst) AddCommonOptions(app, options);
  std::map<CLI::App*, boardsim::CommandRun> runs;
  for (const boardsim::CommandSpec& spec : specs) {
    CLI::App* command = app.add_subcommand(spec.name, spec.summary);
    if (commandFirst && spec.name != argv[1]) continue;
    AddCommonOptions(*command, options);
    boardsim::CommandLine line;
    runs[command] = spec.setup(line);
    AddCommandLine(*command, line);
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help);
  } catch (const CLI::CallForAllHelp& help) {
    return app.exit(help);
  } catch (const CLI::CallForVersion& version) {
    return app.exit(version);
  } catch (const CLI::ParseError& error) {
    return BadInput(sim::Printable(error.what(), 200));
  }
  boardsim::StageProfile::Process().Mark("arguments", "the command line");

  try {
    for (auto& [command, run] : runs) {
      if (command->parsed()) {
        int status = 0;
        {
          boardsim::Session session(options, command->get_name());
          status = run(session);
          session.LeaveBoardToExit();
        }
        if (options.profile) boardsim::StageProfile::Process().Print(std::cerr);
        return status;
      }
    }
  } catch (const boardsim::BadInput& error) {
    return BadInput(error.what());
  } catch (const sim::BoardInputError& error) {
    return BadInput(error.what());
  } catch (const sim::BoardFileError& error) {
    return BadInput(error.what());
  } catch (const boardsim::OutputError& error) {
    return Fail(boardsim::kExitRunFailed, error.what());
  } catch (const sim::CpuFault& fault) {
    return Fail(boardsim::kExitRunFailed, sim::Printable(fault.what(), 300));
  } catch (const sim::WatchdogStop& stop) {
    std::fprintf(stderr, "%s\n", stop.what());
    return kExitWatchdog;
  }
  return BadInput("no command given");
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return RunBoardsim(argc, argv);
  } catch (const std::exception& error) {
    return Fail(boardsim::kExitRunFailed, "internal error: " + sim::Printable(error.what(), 200));
  } catch (...) {
    return Fail(boardsim::kExitRunFailed, "internal error");
  }
}
