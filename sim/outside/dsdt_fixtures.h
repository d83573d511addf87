// The DSDTs the board can carry, compiled by iasl at build time from tests/fixtures/acpi/
// (dsdt_<name>.asl): "default" (the default board's), "reference_first", "root_prefix",
// "near_end", "name" and "absent".
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace sim {

struct DsdtFixture {
  std::string name;
  std::span<const uint8_t> aml;  // the whole table, header included
};

const std::vector<DsdtFixture>& DsdtFixtures();

}  // namespace sim
