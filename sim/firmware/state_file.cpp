// The firmware's persistent state: non-volatile variables and CMOS tokens in one human-readable
// JSON file, written atomically (a temporary file in the same directory, then a rename).
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "sim/firmware/firmware.h"

namespace sim {

bool Firmware::LoadState(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::exists(path, error)) {
    if (error) {
      throw std::runtime_error("state file " + path.string() + ": " + error.message());
    }
    return false;
  }
  std::string source = "state file " + path.string();
  if (!std::filesystem::is_regular_file(path, error)) {
    throw std::runtime_error(source + ": not a regular file");
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  if (!in || !(text << in.rdbuf()) || in.bad()) {
    // An empty file also ends here: it holds no state, and is not silently taken as none.
    throw std::runtime_error(source + ": cannot read (or empty)");
  }
  nlohmann::json state;
  try {
    state = nlohmann::json::parse(text.str());
  } catch (const nlohmann::json::parse_error& e) {
    throw std::runtime_error(source + ": not valid JSON: " + e.what());
  }
  if (!state.is_object() || !state.contains("format") || state["format"] != kStateFormat) {
    throw std::runtime_error(source + ": \"format\" is not \"" + std::string(kStateFormat) + "\"");
  }
  if (!state.contains("variables") || !state.contains("cmos")) {
    throw std::runtime_error(source + ": needs \"variables\" and \"cmos\"");
  }
  // Both parts are checked before either is applied, so a bad file changes nothing.
  VariableStore variables(log_);
  variables.LoadNonVolatile(state["variables"], source);
  CmosStore cmos;
  cmos.Load(state["cmos"], source);
  variables_.LoadNonVolatile(state["variables"], source);
  cmos_.Load(state["cmos"], source);
  return true;
}

void Firmware::SaveState(const std::filesystem::path& path) const {
  nlohmann::json state = {{"format", kStateFormat},
                          {"variables", variables_.SaveNonVolatile()},
                          {"cmos", cmos_.Save()}};
  std::filesystem::path temporary = path;
  temporary += ".tmp." + std::to_string(getpid());
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << state.dump(2) << '\n';
    out.flush();
    if (!out) {
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      throw std::runtime_error("state file " + path.string() + ": cannot write " +
                               temporary.string());
    }
  }
  std::error_code error;
  std::filesystem::rename(temporary, path, error);
  if (error) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw std::runtime_error("state file " + path.string() + ": cannot replace: " +
                             error.message());
  }
}

}  // namespace sim
