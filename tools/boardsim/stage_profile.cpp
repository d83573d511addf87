#include "tools/boardsim/stage_profile.h"

#include <time.h>

#include <cstdio>

namespace boardsim {
namespace {

double ProcessCpuMs() {
  timespec used{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
  return static_cast<double>(used.tv_sec) * 1e3 + static_cast<double>(used.tv_nsec) / 1e6;
}

}  // namespace

StageProfile::StageProfile() : lastWall_(std::chrono::steady_clock::now()), lastCpuMs_(ProcessCpuMs()) {
  stages_.push_back({"start", "before main: loading the program, static initialisation", std::nullopt, lastCpuMs_});
}

StageProfile& StageProfile::Process() {
  static StageProfile profile;
  return profile;
}

void StageProfile::Mark(const char* stage, const char* what) {
  const auto wall = std::chrono::steady_clock::now();
  const double cpuMs = ProcessCpuMs();
  stages_.push_back(
      {stage, what, std::chrono::duration<double, std::milli>(wall - lastWall_).count(), cpuMs - lastCpuMs_});
  lastWall_ = wall;
  lastCpuMs_ = cpuMs;
}

void StageProfile::Print(std::ostream& out) const {
  double wallTotal = 0;
  double cpuTotal = 0;
  char line[240];
  std::snprintf(line, sizeof line, "boardsim profile, ms: %9s %9s\n", "wall", "cpu");
  out << line;
  for (const Stage& stage : stages_) {
    char wall[32] = "-";
    if (stage.wallMs) std::snprintf(wall, sizeof wall, "%.3f", *stage.wallMs);
    std::snprintf(line, sizeof line, "  %-19s %9s %9.3f  %s\n", stage.name, wall, stage.cpuMs, stage.what);
    out << line;
    wallTotal += stage.wallMs.value_or(0);
    cpuTotal += stage.cpuMs;
  }
  std::snprintf(line, sizeof line, "  %-19s %9.3f %9.3f  (wall: from main)\n", "total", wallTotal, cpuTotal);
  out << line;
}

}  // namespace boardsim
