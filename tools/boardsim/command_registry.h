// The commands of boardsim. Each command lives in its own source file in this folder and
// registers itself with a static BoardsimCommand object:
//
//   const BoardsimCommand kBoot{"boot", "Cold boot: ...", [](CommandLine& command) {
//     // declare the command's own options in `command`, bound to state captured here
//     return [](Session& session) { ...; return 0; };
//   }};
//
// Every .cpp file of this folder is part of the program (CMake globs them), so a new command is
// a new file; nothing central changes. The common options (--state, --fresh, --board, --images,
// --trace, --json) are added to every command by main.cpp, which alone builds the command line
// from these declarations: a command file depends on no parser.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace boardsim {

class Session;

// One option ("--port") or positional argument ("VALUE") of a command, bound to the string it
// sets, or, for a positional that takes every remaining word, to the list of them. The value is
// written when the command line is parsed, after the command's setup has returned.
struct CommandOption {
  std::string name;
  std::string help;
  std::string* value = nullptr;
  std::vector<std::string>* values = nullptr;
  bool required = false;
  std::vector<std::string> choices;  // when not empty, the only values accepted
  bool showDefault = false;          // --help shows the value held before parsing

  CommandOption& Required() {
    required = true;
    return *this;
  }
  CommandOption& OneOf(std::vector<std::string> accepted) {
    choices = std::move(accepted);
    return *this;
  }
  CommandOption& ShowDefault() {
    showDefault = true;
    return *this;
  }
};

// A command's own options, in --help order, and the text --help prints after them.
struct CommandLine {
  std::deque<CommandOption> options;  // a deque: an added option stays where Add returned it
  std::string footer;

  // Defined in command_registry.cpp, so a command file instantiates none of the deque's code.
  CommandOption& Add(std::string name, std::string& value, std::string help);
  CommandOption& Add(std::string name, std::vector<std::string>& values, std::string help);

 private:
  CommandOption& Add(std::string name, std::string help);
};

// What a command does once its options are parsed; returns the exit status.
using CommandRun = std::function<int(Session&)>;
// Declares the command's own options and returns its run function.
using CommandSetup = std::function<CommandRun(CommandLine& command)>;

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
