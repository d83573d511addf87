// The DXE dispatcher over small made-up volumes: order from the expressions, BEFORE/AFTER,
// drivers left waiting, malformed expressions refused.
#include "sim/firmware/dxe_dispatcher.h"

#include <gtest/gtest.h>

#include <set>

#include "sim/firmware/dependency_expression.h"
#include "sim/parts/text.h"

namespace {

using sim::DepexOpcode;
using State = sim::DispatchOutcome::State;

// The number goes into the first field and into the last byte, so GUIDs differ for different
// numbers and the name lookup below can read the number back from Data4[7]. Up to 0xF the product
// stays within 32 bits.
EFI_GUID Guid(uint8_t n) {
  return {0x11111111u * n, 0, 0, {0, 0, 0, 0, 0, 0, 0, n}};
}
const EFI_GUID kProtocolA = Guid(0xA);
const EFI_GUID kProtocolB = Guid(0xB);
const EFI_GUID kInstalledByFirst = Guid(0xC);

// The encoder supplies the closing END: programs here never list one, yet they run, while raw
// bytes without it are refused as having no END.
std::vector<uint8_t> Depex(std::vector<sim::DepexInstruction> program) {
  return sim::EncodeDependencyExpression(program);
}

// One volume and what must become of it. Every candidate has to appear in either order or left,
// since the test compares the sum of the two sizes with the number of outcomes; left follows
// volume order.
struct Case {
  const char* what;
  std::vector<sim::DispatchCandidate> volume;
  std::vector<std::string> order;                         // dispatched, in order
  std::vector<std::pair<std::string, std::string>> left;  // name, the reason's start
};

class DxeDispatcherCases : public ::testing::TestWithParam<Case> {};

TEST_P(DxeDispatcherCases, DispatchesWhatTheExpressionsAllow) {
  const Case& c = GetParam();
  // Both lambdas capture by reference, so a protocol that a driver adds during the run is seen the
  // next time the dispatcher asks.
  std::set<std::string> installed = {"A"};  // protocol A at the start; "first" installs C
  auto isInstalled = [&](const EFI_GUID& guid) {
    return (sim::SameGuid(guid, kProtocolA) && installed.count("A")) ||
           (sim::SameGuid(guid, kInstalledByFirst) && installed.count("C"));
  };
  // Turns a GUID in a waiting reason into text: a file of this volume gives its name, anything
  // else gives its last byte in decimal, so protocol B (0xB) reads "protocol 11". The explicit
  // std::string keeps both returns of one type, which the lambda's deduction needs.
  auto name = [&](const EFI_GUID& guid) {
    for (const auto& candidate : c.volume) {
      if (sim::SameGuid(candidate.fileGuid, guid)) return candidate.name;
    }
    return std::string("protocol ") + std::to_string(guid.Data4[7]);
  };
  // Filled by the callback itself, so the order is checked against real calls and not just against
  // the reported outcomes.
  std::vector<std::string> ran;
  std::vector<sim::DispatchOutcome> outcomes;
  sim::DxeDispatcher(isInstalled, name)
      .Run(
          c.volume,
          [&](const sim::DispatchCandidate& driver) {
            ran.push_back(driver.name);
            if (driver.name == "first") installed.insert("C");
          },
          outcomes);
  EXPECT_EQ(ran, c.order);
  ASSERT_EQ(outcomes.size(), c.order.size() + c.left.size());
  for (size_t i = 0; i < c.left.size(); ++i) {
    // Outcomes list the dispatched drivers first, so the ones left behind start at index
    // order.size().
    const sim::DispatchOutcome& outcome = outcomes[c.order.size() + i];
    EXPECT_NE(outcome.state, State::kDispatched);
    EXPECT_EQ(outcome.name, c.left[i].first);
    // rfind with position 0 can match only at the start, which makes this a prefix test; the rest
    // of the reason is free to change.
    EXPECT_EQ(outcome.reason.rfind(c.left[i].second, 0), 0u) << outcome.reason;
  }
}

// Opcodes without an operand carry an empty GUID. Programs are postfix: push A, push B, AND leaves
// one value.
const sim::DepexInstruction kTrue{DepexOpcode::kTrue, {}};
const sim::DepexInstruction kAnd{DepexOpcode::kAnd, {}};
const sim::DepexInstruction kOr{DepexOpcode::kOr, {}};
const sim::DepexInstruction kNot{DepexOpcode::kNot, {}};
sim::DepexInstruction Push(const EFI_GUID& guid) {
  return {DepexOpcode::kPush, guid};
}

// In the first case needsC is passed over while C is missing; first installs C, needsA and noDepex
// finish that round, and needsC runs in the next. Without an expression (nullopt) a driver runs,
// but an empty byte vector is malformed. In the raw bytes 0x02 is PUSH, 0x03 AND, 0x06 TRUE and
// 0x08 END, so 06 06 08 reaches END with two values on the stack. A bad file is left out with its
// own message although its expression holds. Test names must be alphanumeric, hence the index
// instead of the description.
INSTANTIATE_TEST_SUITE_P(
    Volumes, DxeDispatcherCases,
    ::testing::Values(
        Case{"volume order among drivers whose expressions hold; a later round for what waits on the first",
             {{"needsC", Guid(1), Depex({Push(kInstalledByFirst)}), ""},
              {"first", Guid(2), Depex({kTrue}), ""},
              {"needsA", Guid(3), Depex({Push(kProtocolA)}), ""},
              {"noDepex", Guid(4), std::nullopt, ""}},
             {"first", "needsA", "noDepex", "needsC"},
             {}},
        Case{"a missing protocol leaves its driver waiting, naming it",
             {{"needsAandB", Guid(1), Depex({Push(kProtocolA), Push(kProtocolB), kAnd}), ""},
              {"aOrB", Guid(2), Depex({Push(kProtocolB), Push(kProtocolA), kOr}), ""},
              {"notB", Guid(3), Depex({Push(kProtocolB), kNot}), ""}},
             {"aOrB", "notB"},
             {{"needsAandB", "waits for protocol 11"}}},
        Case{"BEFORE and AFTER place a driver around the file they name, whenever that runs",
             {{"afterFirst", Guid(1), Depex({{DepexOpcode::kAfter, Guid(3)}}), ""},
              {"beforeFirst", Guid(2), Depex({{DepexOpcode::kBefore, Guid(3)}}), ""},
              {"first", Guid(3), Depex({Push(kProtocolA)}), ""},
              {"afterAbsent", Guid(4), Depex({{DepexOpcode::kAfter, Guid(9)}}), ""}},
             {"beforeFirst", "first", "afterFirst"},
             {{"afterAbsent", "waits for file protocol 9"}}},
        Case{"malformed expressions are refused, the others still run",
             {{"unknownOpcode", Guid(1), std::vector<uint8_t>{0x0A, 0x08}, ""},
              {"guidCutShort", Guid(2), std::vector<uint8_t>{0x02, 0x01, 0x02}, ""},
              {"andOfOne", Guid(3), std::vector<uint8_t>{0x06, 0x03, 0x08}, ""},
              {"noEnd", Guid(4), std::vector<uint8_t>{0x06}, ""},
              {"twoLeft", Guid(5), std::vector<uint8_t>{0x06, 0x06, 0x08}, ""},
              {"afterInside", Guid(6), Depex({kTrue, {DepexOpcode::kAfter, Guid(1)}}), ""},
              {"empty", Guid(7), std::vector<uint8_t>{}, ""},
              {"good", Guid(8), Depex({kTrue}), ""},
              {"badFile", Guid(9), Depex({kTrue}), "file checksum fails"}},
             {"good"},
             {{"unknownOpcode", "malformed dependency expression: unknown opcode 0x0A"},
              {"guidCutShort", "malformed dependency expression: GUID cut short"},
              {"andOfOne", "malformed dependency expression: AND or OR with fewer than two values"},
              {"noEnd", "malformed dependency expression: no END"},
              {"twoLeft", "malformed dependency expression: END with 2 values"},
              {"afterInside", "malformed dependency expression: BEFORE, AFTER or SOR after the first opcode"},
              {"empty", "malformed dependency expression: no END"},
              {"badFile", "file checksum fails"}}}),
    [](const ::testing::TestParamInfo<Case>& info) { return "Case" + std::to_string(info.index); });

}  // namespace
