// What a board part holds at one moment (before sleep), compared later with what it holds then,
// as the S3 cycle compares them (sim::CompareHeld).
#pragma once

#include <string>
#include <vector>

#include "sim/parts/component.h"

namespace test_support {

class HeldBeforeSleep {
 public:
  explicit HeldBeforeSleep(sim::Component& part) : part_(part), before_(*part.Held()) {}

  // "<part>: <value> holds <now>, before sleep <then>" for each value not held again.
  std::vector<std::string> NotHeldAgain() const { return sim::CompareHeld(before_, *part_.Held()).Differences(); }

 private:
  sim::Component& part_;
  sim::HeldState before_;
};

}  // namespace test_support
