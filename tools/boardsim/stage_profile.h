// Where one boardsim run's time goes, for --profile: the CPU time the process used before main,
// then the wall time of each stage of the run, printed on standard error when the run ends.
//
//   boardsim profile, ms:
//     start         0.42  before main (CPU time): loading the program, static initialisation
//     arguments     0.10  the command line
//     ...
#pragma once

#include <chrono>
#include <ostream>
#include <vector>

namespace boardsim {

class StageProfile {
 public:
  // The profile of this process; its first use (at the start of main) ends the start stage.
  static StageProfile& Process();

  // Ends the stage that ran since the previous mark (or since the process started) and names it.
  void Mark(const char* stage, const char* what);
  void Print(std::ostream& out) const;

 private:
  StageProfile();

  struct Stage {
    const char* name;
    const char* what;
    double ms;
  };
  std::chrono::steady_clock::time_point last_;
  std::vector<Stage> stages_;
};

}  // namespace boardsim
