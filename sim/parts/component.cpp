/*
 * Compares what the board's parts held before sleep with what they hold after the resume. The list
 * form pairs parts by name and hands each pair to the single-part form, which pairs values by name
 * and marks whether their texts agree. Differences then turns the unequal ones into report lines.
 * Texts are moved out of the by-value arguments into the result where possible.
 */
#include "sim/parts/component.h"

#include <algorithm>
#include <map>
#include <utility>

namespace sim {

PartComparison CompareHeld(HeldState beforeSleep, HeldState afterResume) {
  PartComparison compared{std::move(afterResume.part), {}, afterResume.unlisted};
  std::vector<HeldValue>& before = beforeSleep.values;
  std::vector<HeldValue>& after = afterResume.values;
  compared.values.reserve(std::max(before.size(), after.size()));
  // A part mostly lists the same values in the same order both times: they pair up in place.
  const bool paired = before.size() == after.size() &&
                      std::equal(before.begin(), before.end(), after.begin(),
                                 [](const HeldValue& a, const HeldValue& b) { return a.name == b.name; });
  if (paired) {
    for (size_t i = 0; i < before.size(); ++i) {
      // Compared before the next statement moves both texts away.
      const bool asBefore = after[i].value == before[i].value;
      compared.values.push_back(
          {std::move(before[i].name), std::move(before[i].value), std::move(after[i].value), asBefore});
    }
    return compared;
  }
  // Holds copies, because the last loop still needs the texts in `after`. Names matched below are
  // erased, so what remains was listed only after the resume.
  std::map<std::string, std::string> onlyAfter;
  for (const HeldValue& value : after) onlyAfter[value.name] = value.value;
  for (HeldValue& value : before) {
    HeldComparison held{value.name, value.value, std::nullopt};
    if (auto now = onlyAfter.find(value.name); now != onlyAfter.end()) {
      held.after = std::move(now->second);
      onlyAfter.erase(now);
    }
    // With `unlisted` "nothing", a value "5" that is gone after the resume compares "nothing" with
    // "5" and counts as changed.
    held.asBefore = held.after.value_or(afterResume.unlisted) == value.value;
    compared.values.push_back(std::move(held));
  }
  for (HeldValue& value : after) {
    if (onlyAfter.count(value.name) != 0) {
      const bool asBefore = value.value == beforeSleep.unlisted;
      compared.values.push_back({std::move(value.name), std::nullopt, std::move(value.value), asBefore});
    }
  }
  return compared;
}

std::vector<PartComparison> CompareHeld(std::vector<HeldState> beforeSleep, std::vector<HeldState> afterResume) {
  std::vector<PartComparison> parts;
  parts.reserve(afterResume.size());
  for (HeldState& part : afterResume) {
    auto earlier = std::find_if(beforeSleep.begin(), beforeSleep.end(),
                                [&](const HeldState& held) { return held.part == part.part; });
    // A part missing before sleep borrows the later `unlisted`, so a value equal to it still
    // counts as unchanged.
    HeldState before = earlier == beforeSleep.end() ? HeldState{part.part, {}, part.unlisted} : std::move(*earlier);
    parts.push_back(CompareHeld(std::move(before), std::move(part)));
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
