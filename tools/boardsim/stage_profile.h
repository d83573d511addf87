// Where one boardsim run's time goes, for --profile: each stage of the run with its wall time,
// the CPU time the process used in it (on a busy machine the wall time grows with the wait for a
// CPU; the CPU time is what the stage itself costs) and the pages it touched first (minor page
// faults: in a process this short, each new page of memory costs more than most of the work done
// in it), printed on standard error at the end.
//
//   boardsim profile, ms:      wall       cpu  faults
//     start                       -     0.420      27  before main: loading the program, static initialisation
//     arguments               0.110     0.100       9  the command line
//     ...
#pragma once

#include <chrono>
#include <optional>
#include <ostream>
#include <vector>

namespace boardsim {

class StageProfile {
 public:
  // The profile of this process; its first use (at the start of main) ends the start stage.
  static StageProfile& Process();

  // Ends the stage that ran since the previous mark and names it.
  void Mark(const char* stage, const char* what);
  void Print(std::ostream& out) const;

 private:
  StageProfile();

  struct Stage {
    const char* name;
    const char* what;
    std::optional<double> wallMs;  // none for the start, whose beginning the process cannot see
    double cpuMs;
    long faults;
  };
  std::chrono::steady_clock::time_point lastWall_;
  double lastCpuMs_ = 0;
  long lastFaults_ = 0;
  std::vector<Stage> stages_;
};

}  // namespace boardsim
