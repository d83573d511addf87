/*
 * Gathers commands while static objects are being constructed, before main asks for them, and
 * hands main a sorted copy. Separately, it fills in a CommandLine: the two public Add overloads
 * share the private one and differ only in which target pointer they set, leaving the other null.
 */
#include "tools/boardsim/command_registry.h"

#include <algorithm>

namespace boardsim {
namespace {

std::vector<CommandSpec>& Registry() {
  // Built on the first call, so a command in another source file can register however early its
  // static object is constructed.
  static std::vector<CommandSpec> commands;
  return commands;
}

}  // namespace

CommandOption& CommandLine::Add(std::string name, std::string& value, std::string help) {
  CommandOption& option = Add(std::move(name), std::move(help));
  option.value = &value;
  return option;
}

CommandOption& CommandLine::Add(std::string name, std::vector<std::string>& values, std::string help) {
  CommandOption& option = Add(std::move(name), std::move(help));
  option.values = &values;
  return option;
}

CommandOption& CommandLine::Add(std::string name, std::string help) {
  CommandOption& option = options.emplace_back();
  option.name = std::move(name);
  option.help = std::move(help);
  return option;
}

BoardsimCommand::BoardsimCommand(std::string name, std::string summary, CommandSetup setup, int order) {
  Registry().push_back({std::move(name), std::move(summary), std::move(setup), order});
}

std::vector<CommandSpec> RegisteredCommands() {
  // Sorts a copy, leaving the registry in registration order. Commands with equal order, such as
  // hibernate and run at 25, keep that order between them.
  std::vector<CommandSpec> commands = Registry();
  std::stable_sort(commands.begin(), commands.end(),
                   [](const CommandSpec& a, const CommandSpec& b) { return a.order < b.order; });
  return commands;
}

}  // namespace boardsim
