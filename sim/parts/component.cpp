#include "sim/parts/component.h"

#include <algorithm>
#include <map>

namespace sim {

PartComparison CompareHeld(const HeldState& beforeSleep, const HeldState& afterResume) {
  PartComparison compared{afterResume.part, {}, afterResume.unlisted};
  std::map<std::string, std::string> onlyAfter;
  for (const HeldValue& value : afterResume.values) onlyAfter[value.name] = value.value;
  for (const HeldValue& value : beforeSleep.values) {
    HeldComparison held{value.name, value.value, std::nullopt};
    if (auto now = onlyAfter.find(value.name); now != onlyAfter.end()) {
      held.after = now->second;
      onlyAfter.erase(now);
    }
    held.asBefore = held.after.value_or(afterResume.unlisted) == value.value;
    compared.values.push_back(std::move(held));
  }
  for (const HeldValue& value : afterResume.values) {
    if (onlyAfter.count(value.name) != 0) {
      compared.values.push_back({value.name, std::nullopt, value.value, value.value == beforeSleep.unlisted});
    }
  }
  return compared;
}

std::vector<PartComparison> CompareHeld(const std::vector<HeldState>& beforeSleep,
                                        const std::vector<HeldState>& afterResume) {
  std::vector<PartComparison> parts;
  for (const HeldState& part : afterResume) {
    auto earlier = std::find_if(beforeSleep.begin(), beforeSleep.end(),
                                [&](const HeldState& held) { return held.part == part.part; });
    parts.push_back(
        CompareHeld(earlier == beforeSleep.end() ? HeldState{part.part, {}, part.unlisted} : *earlier, part));
  }
  return parts;
}

std::vector<std::string> PartComparison::Differences() const {
  std::vector<std::string> differences;
  for (const HeldComparison& value : values) {
    if (value.asBefore) continue;
    differences.push_back(part + ": " + value.name + " holds " + value.after.value_or(unlisted) + ", before sleep " +
                          value.before.value_or(unlisted));
  }
  return differences;
}

}  // namespace sim
