// Software SMI 0x8A on the board: the handler's only bus access is its post code on port 0x80
// (the register images live in the save-state records and the record in a variable, neither on
// the bus), so each function code costs exactly the accesses of its post-code row.
#include <gtest/gtest.h>

#include "sim/board/board.h"
#include "tests/support/access_rows.h"

namespace {

using namespace test_support;

TEST(GuidSmiAccessCount, EachFunctionCodeMakesOnlyItsPostCodeAccess) {
  const struct {
    uint32_t esi;
    std::vector<AccessRow> steps;  // the handler's steps that reach the bus, in order
  } cases[] = {
      {0xA010, {IoWr(0x80, 16, 0xA010)}},   // read: post code, then the variable into the images
      {0xA011, {IoWr(0x80, 16, 0xA011)}},   // write: post code, then the images into the variable
      {0x0001A010, {IoWr(0x80, 8, 0x44)}},  // any other code: post code 0x44 alone
  };
  sim::BoardConfig config = sim::DefaultBoardConfig();
  config.dispatchOrder = {"FirewireGuidSmm"};
  sim::Board board(config, DRIVER_IMAGES);
  board.PowerOn(std::nullopt);
  board.Boot();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.esi);
    const uint64_t from = board.trace().All().empty() ? 0 : board.trace().All().back().seq + 1;
    board.RaiseSoftwareSmi({.value = 0x8A, .registers = {.ebx = 0x89ABCDEF, .ecx = 0x01234567, .esi = c.esi}});
    std::vector<sim::Access> handler;
    for (const sim::Access& access : board.trace().All()) {
      if (access.seq >= from && access.phase == "smi") handler.push_back(access);
    }
    EXPECT_EQ(handler.size(), c.steps.size());
    EXPECT_TRUE(MatchesRows(handler, c.steps));
  }
}

}  // namespace
