// A part of the report: a top-level key of --json with its value, and the lines of the text
// report. The JSON value is built only when the report is printed as JSON, so a text report costs
// nothing for it, and a file that makes sections needs only the JSON forward declarations.
#pragma once

#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace sim {

struct ReportSection {
  std::string key;
  // Builds the key's value; called when the report is printed as JSON (Session::Finish, the
  // board's Report for the components' sections), so whatever it reads must live until then.
  std::function<nlohmann::json()> json;
  std::string text;  // ending in a newline; empty for a section shown in JSON only
};

}  // namespace sim
