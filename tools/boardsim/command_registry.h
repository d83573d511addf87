// The commands of boardsim. Each command lives in its own source file in this folder and
// registers itself with a static BoardsimCommand object:
//
//   const BoardsimCommand kBoot{"boot", "Cold boot: ...", [](CLI::App& command) {
//     // add the command's own options to `command`, bound to state captured here
//     return [](Session& session) { ...; return 0; };
//   }};
//
// Every .cpp file of this folder is part of the program (CMake globs them), so a new command is
// a new file; nothing central changes. The common options (--state, --fresh, --board, --images,
// --trace, --json) are added to every command by the registry.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <vector>

namespace boardsim {

class Session;

// What a command does once its options are parsed; returns the exit status.
using CommandRun = std::function<int(Session&)>;
// Adds the command's own options to its subcommand and returns its run function.
using CommandSetup = std::function<CommandRun(CLI::App& command)>;

struct CommandSpec {
  std::string name;
  std::string summary;
  CommandSetup setup;
  int order = 100;  // position in --help; lower first
};

// Registers a command at static-initialisation time.
class BoardsimCommand {
 public:
  BoardsimCommand(std::string name, std::string summary, CommandSetup setup, int order = 100);
};

// In --help order.
std::vector<CommandSpec> RegisteredCommands();

}  // namespace boardsim
