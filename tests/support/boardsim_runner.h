// Runs the boardsim program as a user does, with its output caught in files of a scratch folder.
//
//   test_support::TempDir dir;
//   test_support::BoardsimResult run = test_support::RunBoardsim("run smi:0xA0 --fresh --json", dir);
//   ASSERT_EQ(run.exit_status, 0) << run.err;
//   EXPECT_EQ(run.Json()["steps"][0]["step"], "smi:0xA0");
//
// `arguments` is a shell command line after the program name; the program is the build tree's
// boardsim (test_support depends on it, so a suite that links test_support gets it built).
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/support/temp_dir.h"

namespace test_support {

struct BoardsimResult {
  int exit_status = -1;  // -1 when the program did not exit normally
  std::string out;
  std::string err;
  // stdout as one JSON document; a test failure (and null) when it is not one.
  nlohmann::json Json() const;
};

BoardsimResult RunBoardsim(const std::string& arguments, const TempDir& scratch);

std::string ReadFile(const std::filesystem::path& path);

}  // namespace test_support
