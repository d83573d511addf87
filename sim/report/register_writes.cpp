/*
 * Formats the register writes of a step, as wrapped text or as JSON. RegisterWritesLines packs the
 * items from RegisterWritesText into lines and shortens long lists, while RegisterWritesJson keeps
 * every value in order.
 */
#include "sim/report/register_writes.h"

#include <nlohmann/json.hpp>

#include "sim/bus/trace.h"

namespace sim {
namespace {

constexpr size_t kLineWidth = 100;
// Values of one register shown in a row before the rest are counted.
constexpr size_t kShownValueGroups = 4;

}  // namespace

// Folds equal neighbours into groups and stops after kShownValueGroups of them. Values 1, 1, 2, 3,
// 4, 5 show 1 (2 times), 2, 3 and 4, then "1 more value": the rest is counted in values, not in
// groups.
std::string RegisterWritesText(const RegisterWrites& writes) {
  std::string text = writes.target + " = ";
  size_t groups = 0;
  for (size_t i = 0; i < writes.values.size(); ++groups) {
    if (groups == kShownValueGroups) {
      const size_t left = writes.values.size() - i;
      text += ", then " + std::to_string(left) + " more value" + (left == 1 ? "" : "s");
      break;
    }
    size_t repeats = 1;
    while (i + repeats < writes.values.size() && writes.values[i + repeats] == writes.values[i]) ++repeats;
    text += (i == 0 ? "" : ", then ") + FormatValue(writes.values[i], writes.width);
    if (repeats > 1) text += " (" + std::to_string(repeats) + " times)";
    i += repeats;
  }
  return text;
}

nlohmann::json RegisterWritesJson(const std::vector<RegisterWrites>& writes) {
  nlohmann::json list = nlohmann::json::array();
  for (const RegisterWrites& written : writes) {
    nlohmann::json values = nlohmann::json::array();
    for (uint64_t value : written.values) values.push_back(FormatValue(value, written.width));
    list.push_back({{"target", written.target}, {"values", values}});
  }
  return list;
}

std::string RegisterWritesLines(const std::vector<RegisterWrites>& writes, int indent) {
  const std::string pad(indent, ' ');
  std::string text = pad + "Registers written:";
  if (writes.empty()) return text + " none\n";
  size_t column = text.size();
  auto add = [&](const std::string& item, bool last) {
    const std::string piece = item + (last ? "" : ";");
    // The width includes the joining space and the semicolon. With indent 4 the heading ends at
    // column 22, so a piece of 77 characters still fits in 100 and one of 78 moves down. Items are
    // never split, so a very long one overruns its line.
    if (column + 1 + piece.size() > kLineWidth && column > pad.size() + 2) {
      text += "\n" + pad + " ";
      column = pad.size() + 1;
    }
    text += " " + piece;
    column += 1 + piece.size();
  };
  const size_t shown = std::min(writes.size(), kShownRegisterWrites);
  size_t writesLeft = 0;
  // Counts single writes, not folded items: two hidden items with 3 and 2 values add up to 5.
  for (size_t i = shown; i < writes.size(); ++i) writesLeft += writes[i].values.size();
  // The last shown item drops its semicolon only if no "... and" item follows it.
  for (size_t i = 0; i < shown; ++i) add(RegisterWritesText(writes[i]), i + 1 == shown && writesLeft == 0);
  if (writesLeft != 0) {
    add("... and " + std::to_string(writesLeft) + " more write" + (writesLeft == 1 ? "" : "s") + " (--json has all)",
        true);
  }
  return text + "\n";
}

}  // namespace sim
