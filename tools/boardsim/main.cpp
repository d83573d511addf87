// boardsim COMMAND [options]: powers the simulated board on, runs the driver images and prints
// what happened. Exit status: 0 when the run completed (a driver that failed is reported with its
// status), 1 when it completed but failed (the firmware recorded a diagnostic such as a boot
// service called after the hand-off or an SMM call-out, or `s3` found the resume incomplete),
// 2 on bad input, 3 when the watchdog stopped a run that did not end.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <set>

#include "sim/board/board.h"
#include "tools/boardsim/command_registry.h"
#include "tools/boardsim/session.h"

namespace {

constexpr int kExitBadInput = 2;
constexpr int kExitWatchdog = 3;

int BadInput(const std::string& message) {
  std::fprintf(stderr, "boardsim: %s\n", message.c_str());
  return kExitBadInput;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Runs the board's firmware images on the simulated board and reports what they did.",
               "boardsim"};
  app.require_subcommand(1);
  app.set_help_all_flag("--help-all", "Print the help of every command");

  boardsim::CommonOptions options;
  std::map<CLI::App*, boardsim::CommandRun> runs;
  std::string commandNames;
  std::set<std::string> known;
  for (const boardsim::CommandSpec& spec : boardsim::RegisteredCommands()) {
    CLI::App* command = app.add_subcommand(spec.name, spec.summary);
    boardsim::AddCommonOptions(*command, options);
    runs[command] = spec.setup(*command);
    commandNames += (commandNames.empty() ? "" : ", ") + spec.name;
    known.insert(spec.name);
  }

  if (argc >= 2 && argv[1][0] != '-' && known.count(argv[1]) == 0) {
    return BadInput(std::string("unknown command '") + argv[1] + "' (commands: " + commandNames + ")");
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help);
  } catch (const CLI::CallForAllHelp& help) {
    return app.exit(help);
  } catch (const CLI::ParseError& error) {
    return BadInput(error.what());
  }

  try {
    for (auto& [command, run] : runs) {
      if (command->parsed()) {
        boardsim::Session session(options, command->get_name());
        return run(session);
      }
    }
  } catch (const boardsim::BadInput& error) {
    return BadInput(error.what());
  } catch (const sim::WatchdogStop& stop) {
    std::fprintf(stderr, "%s\n", stop.what());
    return kExitWatchdog;
  }
  return BadInput("no command given");
}
