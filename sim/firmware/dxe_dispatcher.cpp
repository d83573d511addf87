/*
 * Sorts candidates into refused ones and pending ones with a decoded expression, then runs the
 * pending ones in rounds. A round builds its whole schedule before starting anything, so a
 * protocol installed by one driver counts from the next round's evaluation on. Drivers placed
 * against a file are pulled in with it and are not evaluated themselves. Once a round schedules
 * nothing, the drivers left over are reported as waiting, followed by the refused ones; neither
 * group is reported if `start` throws.
 */
#include "sim/firmware/dxe_dispatcher.h"

#include "sim/firmware/dependency_expression.h"
#include "sim/parts/text.h"

namespace sim {

namespace {

struct Pending {
  // Points into the caller's vector, which must stay unchanged during the run.
  const DispatchCandidate* candidate;
  DependencyExpression expression;
  std::string text;
  bool done = false;
};

}  // namespace

void DxeDispatcher::Run(const std::vector<DispatchCandidate>& candidates, const Start& start,
                        std::vector<DispatchOutcome>& outcomes) const {
  std::vector<Pending> pending;
  std::vector<DispatchOutcome> refused;
  for (const DispatchCandidate& candidate : candidates) {
    if (!candidate.refusal.empty()) {
      refused.push_back({candidate.name, DispatchOutcome::State::kRefused, "", candidate.refusal});
      continue;
    }
    DependencyExpression expression;
    // TRUE END stands in for an absent section, so such a driver is scheduled in the first round.
    expression.program = {{DepexOpcode::kTrue, {}}, {DepexOpcode::kEnd, {}}};
    if (candidate.depex) {
      DecodedDepex decoded = DecodeDependencyExpression(*candidate.depex);
      if (!decoded.expression) {
        refused.push_back({candidate.name, DispatchOutcome::State::kRefused,
                           HexBytes(candidate.depex->data(), candidate.depex->size()),
                           "malformed dependency expression: " + decoded.error});
        continue;
      }
      expression = *decoded.expression;
    }
    std::string text = FormatDependencyExpression(expression, name_);
    if (!candidate.depex) text += " (no DXE_DEPEX section)";
    pending.push_back({&candidate, std::move(expression), std::move(text)});
  }

  using Kind = DependencyExpression::Kind;
  // Places the BEFORE drivers of `anchor`, then `anchor`, then its AFTER drivers, each of those
  // with its own BEFORE and AFTER drivers around it.
  std::function<void(Pending&, std::vector<Pending*>&)> place = [&](Pending& anchor, std::vector<Pending*>& schedule) {
    // Marked before the search below, so a driver whose anchor equals its own file GUID is not
    // found again and placed without end.
    anchor.done = true;
    auto around = [&](Kind kind) {
      for (Pending& other : pending) {
        if (!other.done && other.expression.kind == kind &&
            SameGuid(other.expression.anchor, anchor.candidate->fileGuid)) {
          place(other, schedule);
        }
      }
    };
    // With B before A, C after A and D before C, placing A gives B, A, D, C.
    around(Kind::kBefore);
    schedule.push_back(&anchor);
    around(Kind::kAfter);
  };
  auto outcome = [](const Pending& driver, DispatchOutcome::State state, std::string reason) {
    return DispatchOutcome{driver.candidate->name, state, driver.text, std::move(reason)};
  };

  for (int round = 1;; ++round) {
    std::vector<Pending*> schedule;
    for (Pending& driver : pending) {
      if (driver.done || driver.expression.kind != Kind::kCondition || driver.expression.scheduleOnRequest) continue;
      if (EvaluateDependencyExpression(driver.expression, installed_).holds) place(driver, schedule);
    }
    if (schedule.empty()) break;
    for (Pending* driver : schedule) {
      std::string why = driver->expression.kind == Kind::kBefore  ? "placed before " + name_(driver->expression.anchor)
                        : driver->expression.kind == Kind::kAfter ? "placed after " + name_(driver->expression.anchor)
                                                                  : "expression holds";
      // Recorded ahead of the call, so a driver that is interrupted by an exception from `start`
      // is still listed as dispatched.
      outcomes.push_back(
          outcome(*driver, DispatchOutcome::State::kDispatched, why + " (round " + std::to_string(round) + ")"));
      start(*driver->candidate);
    }
  }

  for (const Pending& driver : pending) {
    if (driver.done) continue;
    std::string reason;
    if (driver.expression.kind != Kind::kCondition) {
      reason = "waits for file " + name_(driver.expression.anchor) + " to be dispatched";
    } else if (driver.expression.scheduleOnRequest) {
      reason = "waits to be scheduled on request (SOR)";
    } else {
      // Evaluated once more to learn the missing protocol. There may be none, as with FALSE END or
      // a NOT over an installed protocol, and then the general reason is used.
      DepexResult result = EvaluateDependencyExpression(driver.expression, installed_);
      reason = result.missing ? "waits for " + name_(*result.missing) : "expression does not hold";
    }
    outcomes.push_back(outcome(driver, DispatchOutcome::State::kWaiting, reason));
  }
  outcomes.insert(outcomes.end(), refused.begin(), refused.end());
}

}  // namespace sim
