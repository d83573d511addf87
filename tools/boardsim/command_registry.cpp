#include "tools/boardsim/command_registry.h"

#include <algorithm>

namespace boardsim {
namespace {

std::vector<CommandSpec>& Registry() {
  static std::vector<CommandSpec> commands;
  return commands;
}

}  // namespace

BoardsimCommand::BoardsimCommand(std::string name, std::string summary, CommandSetup setup, int order) {
  Registry().push_back({std::move(name), std::move(summary), std::move(setup), order});
}

std::vector<CommandSpec> RegisteredCommands() {
  std::vector<CommandSpec> commands = Registry();
  std::stable_sort(commands.begin(), commands.end(),
                   [](const CommandSpec& a, const CommandSpec& b) { return a.order < b.order; });
  return commands;
}

}  // namespace boardsim
