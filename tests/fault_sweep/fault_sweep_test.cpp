// The fault sweep over every driver image present: each road runs once clean and once per
// platform-service call of its driver with that call failed. Every road is its own test, so
// ctest runs them side by side; the table of counts is printed when the tests end.
#include <gtest/gtest.h>

#include <cctype>
#include <iostream>

#include "tests/fault_sweep/fault_sweep.h"

namespace {

using fault_sweep::Road;
using fault_sweep::SweepResult;

std::vector<SweepResult>& Results() {
  static std::vector<SweepResult> results;
  return results;
}

class PrintSweepTable : public ::testing::Environment {
 public:
  void TearDown() override {
    if (!Results().empty()) std::cout << "\nfault sweep\n" << fault_sweep::FormatSweepTable(Results());
  }
};
const auto* const kTable = ::testing::AddGlobalTestEnvironment(new PrintSweepTable);

class FaultSweep : public ::testing::TestWithParam<Road> {};

TEST_P(FaultSweep, EveryFailedCallIsSurvived) {
  const SweepResult result = fault_sweep::Sweep(GetParam(), SIM_IMAGES);
  Results().push_back(result);
  EXPECT_GT(result.faultsInjected, 0u);
  for (const std::string& problem : result.problems) ADD_FAILURE() << problem;
}

std::string TestName(const ::testing::TestParamInfo<Road>& info) {
  std::string name;
  for (char c : info.param.name) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      name += c;
    } else if (!name.empty() && name.back() != '_') {
      name += '_';
    }
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name;
}

INSTANTIATE_TEST_SUITE_P(Roads, FaultSweep, ::testing::ValuesIn(fault_sweep::SweepRoads(SIM_IMAGES)), TestName);

}  // namespace
