// The fault sweep over every driver image present: each road runs once clean and once per
// platform-service call of its driver with that call failed. Every road is its own test, so
// ctest runs them side by side; the table of counts is printed when the tests end.
#include <gtest/gtest.h>

#include <algorithm>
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
  const SweepResult result = fault_sweep::Sweep(GetParam(), DRIVER_IMAGES);
  Results().push_back(result);
  EXPECT_GT(result.faultsInjected, 0u);
  for (const std::string& problem : result.problems) ADD_FAILURE() << problem;
}

// The sweep holds a rerun to every outcome a rule states for its failure and to nothing else: a
// rule for the second volume's lookup on RomTableDxe's road that states the wrong entry status,
// an answer the road never sees and a board that differs yields three problems on that one
// rerun, and the table counts one rerun held and none matched.
TEST(FaultSweepOutcomes, EveryStatedOutcomeTheRerunDoesNotShowIsAProblem) {
  const std::vector<Road> roads = fault_sweep::SweepRoads(DRIVER_IMAGES);
  auto found = std::find_if(roads.begin(), roads.end(), [](const Road& road) { return road.driver == "RomTableDxe"; });
  ASSERT_NE(found, roads.end());
  Road road = *found;
  road.outcomes = {{.copy = "boot",
                    .service = "HandleProtocol",
                    .entryStatus = EFI_SUCCESS,
                    .nth = 2,
                    .seen = {.statuses = {{"FindRecord 1/1", EFI_SUCCESS}}},
                    .board = [](sim::Board&) { return std::string("the board differs"); }}};

  const SweepResult result = fault_sweep::Sweep(road, DRIVER_IMAGES);

  const std::vector<std::string> expected = {
      "the boot copy's entry returned EFI_NOT_FOUND, expected EFI_SUCCESS",
      "FindRecord 1/1 returned nothing, expected EFI_SUCCESS",
      "the board differs",
  };
  ASSERT_EQ(result.problems.size(), expected.size()) << ::testing::PrintToString(result.problems);
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_TRUE(result.problems[i].starts_with("HandleProtocol #2 ")) << result.problems[i];
    EXPECT_TRUE(result.problems[i].ends_with(": " + expected[i])) << result.problems[i];
  }
  EXPECT_EQ(result.held, 1u);
  EXPECT_EQ(result.matched, 0u);
  EXPECT_NE(fault_sweep::FormatSweepTable({result}).find("stated  matched"), std::string::npos);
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

INSTANTIATE_TEST_SUITE_P(Roads, FaultSweep, ::testing::ValuesIn(fault_sweep::SweepRoads(DRIVER_IMAGES)), TestName);

}  // namespace
