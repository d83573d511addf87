/*
 * Runs the program through the shell with its two output streams redirected to files in the
 * scratch folder, then reads both back into the result.
 */
#include "tests/support/boardsim_runner.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace test_support {

nlohmann::json BoardsimResult::Json() const {
  // With exceptions turned off, bad input yields a discarded value, which becomes a test failure
  // here instead of a throw.
  nlohmann::json parsed = nlohmann::json::parse(out, nullptr, false);
  if (parsed.is_discarded()) {
    ADD_FAILURE() << "boardsim's output is not one JSON document:\n" << out;
    return nullptr;
  }
  return parsed;
}

BoardsimResult RunBoardsim(const std::string& arguments, const TempDir& scratch) {
  const std::filesystem::path out = scratch.path() / "boardsim.out";
  const std::filesystem::path err = scratch.path() / "boardsim.err";
  const std::string command =
      std::string(BOARDSIM_PROGRAM) + " " + arguments + " >" + out.string() + " 2>" + err.string();
  const int status = std::system(command.c_str());
  BoardsimResult result;
  // The status from system is an encoded wait status, so the exit code has to be extracted.
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = ReadFile(out);
  result.err = ReadFile(err);
  return result;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace test_support
