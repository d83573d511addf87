/*
 * Splits a process's running time into consecutive stages by subtracting successive readings of
 * running counters. The first call to Process() closes the start stage, each Mark() stores the
 * growth since the previous reading, and Print() lists the rows and their sums. Work after the
 * last Mark() appears in no row.
 */
#include "tools/boardsim/stage_profile.h"

#include <sys/resource.h>
#include <time.h>

#include <cstdio>

namespace boardsim {
namespace {

double ProcessCpuMs() {
  timespec used{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
  return static_cast<double>(used.tv_sec) * 1e3 + static_cast<double>(used.tv_nsec) / 1e6;
}

long MinorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

}  // namespace

StageProfile::StageProfile()
    : lastWall_(std::chrono::steady_clock::now()), lastCpuMs_(ProcessCpuMs()), lastFaults_(MinorFaults()) {
  // CPU time and faults count from the start of the process, so the first readings are themselves
  // this stage's cost.
  stages_.push_back(
      {"start", "before main: loading the program, static initialisation", std::nullopt, lastCpuMs_, lastFaults_});
}

StageProfile& StageProfile::Process() {
  static StageProfile profile;
  return profile;
}

void StageProfile::Mark(const char* stage, const char* what) {
  const auto wall = std::chrono::steady_clock::now();
  const double cpuMs = ProcessCpuMs();
  const long faults = MinorFaults();
  // Only the pointers are kept, so both strings must live until Print(), as literals do. Growing
  // the vector counts towards the next stage, since the readings come first.
  stages_.push_back({stage, what, std::chrono::duration<double, std::milli>(wall - lastWall_).count(),
                     cpuMs - lastCpuMs_, faults - lastFaults_});
  lastWall_ = wall;
  lastCpuMs_ = cpuMs;
  lastFaults_ = faults;
}

void StageProfile::Print(std::ostream& out) const {
  double wallTotal = 0;
  double cpuTotal = 0;
  long faultsTotal = 0;
  char line[240];
  std::snprintf(line, sizeof line, "boardsim profile, ms: %9s %9s %7s\n", "wall", "cpu", "faults");
  out << line;
  for (const Stage& stage : stages_) {
    char wall[32] = "-";
    if (stage.wallMs) std::snprintf(wall, sizeof wall, "%.3f", *stage.wallMs);
    std::snprintf(line, sizeof line, "  %-19s %9s %9.3f %7ld  %s\n", stage.name, wall, stage.cpuMs, stage.faults,
                  stage.what);
    out << line;
    // The start adds 0 here but its CPU time counts: stages of 0.420 and 0.100 total 0.520 CPU
    // against 0.110 wall.
    wallTotal += stage.wallMs.value_or(0);
    cpuTotal += stage.cpuMs;
    faultsTotal += stage.faults;
  }
  std::snprintf(line, sizeof line, "  %-19s %9.3f %9.3f %7ld  (wall: from main)\n", "total", wallTotal, cpuTotal,
                faultsTotal);
  out << line;
}

}  // namespace boardsim
