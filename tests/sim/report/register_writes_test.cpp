// How the report shows firmware's register writes: a register's writes in a row as one item, a
// value repeated in a row once with its count, long lists cut with a count of what is left.
#include "sim/report/register_writes.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

namespace {

TEST(RegisterWrites, ARegistersWritesInARowAreOneItem) {
  const struct {
    sim::RegisterWrites writes;
    std::string text;
  } cases[] = {
      {{"io:0804", 2, {0x1400, 0x3400}}, "io:0804 = 0x1400, then 0x3400"},
      {{"route:00", 1, {0xA5}}, "route:00 = 0xA5"},
      {{"mem:FED803DA", 2, {0, 0, 0, 7}}, "mem:FED803DA = 0x0000 (3 times), then 0x0007"},
      {{"pci:01:00.0:058", 4, {1, 2, 3, 4, 5, 6}},
       "pci:01:00.0:058 = 0x00000001, then 0x00000002, then 0x00000003, then 0x00000004, then 2 more values"},
  };
  for (const auto& c : cases) EXPECT_EQ(sim::RegisterWritesText(c.writes), c.text);
}

TEST(RegisterWrites, TheListWrapsAndALongOneIsCutWithACount) {
  std::vector<sim::RegisterWrites> writes;
  for (int i = 0; i < 50; ++i) writes.push_back({"pm:" + std::to_string(10 + i), 1, {0x20, 0x21}});
  const std::string text = sim::RegisterWritesLines(writes, 4);
  std::istringstream lines(text);
  size_t count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    EXPECT_LE(line.size(), 100u) << line;
    EXPECT_EQ(line.rfind(count == 0 ? "    Registers written: " : "     ", 0), 0u) << line;
  }
  EXPECT_GT(count, 1u);
  EXPECT_NE(text.find("pm:49 = 0x20, then 0x21; ... and"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with(" ... and 20 more writes (--json has all)\n")) << text;
  EXPECT_EQ(text.find("pm:50"), std::string::npos) << text;

  EXPECT_EQ(sim::RegisterWritesLines({}, 2), "  Registers written: none\n");
  EXPECT_EQ(sim::RegisterWritesJson({{"io:0804", 2, {0x1400, 0x3400}}}),
            nlohmann::json::parse(R"([{"target": "io:0804", "values": ["0x1400", "0x3400"]}])"));
}

}  // namespace
