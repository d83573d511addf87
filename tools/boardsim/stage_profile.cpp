#include "tools/boardsim/stage_profile.h"

#include <time.h>

#include <cstdio>

namespace boardsim {

StageProfile::StageProfile() : last_(std::chrono::steady_clock::now()) {
  // Before main the process ran on one CPU from its exec: its CPU time so far is that stage.
  timespec used{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
  stages_.push_back({"start", "before main (CPU time): loading the program, static initialisation",
                     static_cast<double>(used.tv_sec) * 1e3 + static_cast<double>(used.tv_nsec) / 1e6});
}

StageProfile& StageProfile::Process() {
  static StageProfile profile;
  return profile;
}

void StageProfile::Mark(const char* stage, const char* what) {
  const auto now = std::chrono::steady_clock::now();
  stages_.push_back({stage, what, std::chrono::duration<double, std::milli>(now - last_).count()});
  last_ = now;
}

void StageProfile::Print(std::ostream& out) const {
  double total = 0;
  char line[200];
  out << "boardsim profile, ms:\n";
  for (const Stage& stage : stages_) {
    std::snprintf(line, sizeof line, "  %-10s %8.3f  %s\n", stage.name, stage.ms, stage.what);
    out << line;
    total += stage.ms;
  }
  std::snprintf(line, sizeof line, "  %-10s %8.3f\n", "total", total);
  out << line;
}

}  // namespace boardsim
