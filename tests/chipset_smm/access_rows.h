// Expected accesses as rows: (op, trace target, value) compared against the bus trace filtered
// to the targets a test cares about. A read row without a value matches whatever was read.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "sim/bus/bus.h"

namespace chipset_test {

struct Row {
  char op;
  std::string target;
  std::optional<uint64_t> value;
};

inline Row R(std::string target) { return {'r', std::move(target), std::nullopt}; }
inline Row R(std::string target, uint64_t value) { return {'r', std::move(target), value}; }
inline Row W(std::string target, uint64_t value) { return {'w', std::move(target), value}; }

inline std::string Ab(uint32_t address) { return "ab:" + sim::HexDigits(address, 8); }
inline std::string Pci(uint32_t bus, uint32_t device, uint32_t function, uint32_t reg) {
  return "pci:" + sim::HexDigits(bus, 2) + ":" + sim::HexDigits(device, 2) + "." +
         sim::HexDigits(function, 1) + ":" + sim::HexDigits(reg, 3);
}

// The accesses whose target starts with one of the prefixes, in order.
inline std::vector<sim::Access> Selected(const sim::Bus& bus, const std::vector<std::string>& prefixes) {
  std::vector<sim::Access> selected;
  for (const sim::Access& access : bus.Trace().All()) {
    for (const std::string& prefix : prefixes) {
      if (access.target.rfind(prefix, 0) == 0) {
        selected.push_back(access);
        break;
      }
    }
  }
  return selected;
}

inline void ExpectRows(const std::vector<sim::Access>& actual, const std::vector<Row>& expected) {
  const size_t count = std::min(actual.size(), expected.size());
  for (size_t i = 0; i < count; ++i) {
    const Row& row = expected[i];
    const sim::Access& got = actual[i];
    const bool same = got.op == row.op && got.target == row.target &&
                      (!row.value || *row.value == got.value);
    EXPECT_TRUE(same) << "row " << i << ": expected " << row.op << " " << row.target
                      << (row.value ? " 0x" + sim::HexDigits(*row.value, 1) : std::string())
                      << ", got " << sim::Describe(got);
    if (!same) return;  // later rows are off by one; the first difference is what matters
  }
  EXPECT_EQ(actual.size(), expected.size()) << "rows";
}

}  // namespace chipset_test
