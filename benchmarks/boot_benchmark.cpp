// Wall time of a cold boot of the default board, as `boardsim boot --fresh` runs it: build the
// board, power on from factory state, dispatch every simulator image, connect, ready-to-boot,
// hand-off to the OS, and build the report.
#include <benchmark/benchmark.h>

#include "sim/board/board.h"
#include "sim/board/report.h"

namespace {

void BM_ColdBootDefaultBoard(benchmark::State& state) {
  for (auto _ : state) {
    sim::Board board(sim::DefaultBoardConfig(), BOARD_SIM_IMAGES);
    board.PowerOn(std::nullopt);
    board.Boot();
    benchmark::DoNotOptimize(sim::ReportToJson(board.Report()));
  }
}
BENCHMARK(BM_ColdBootDefaultBoard)->Unit(benchmark::kMillisecond);

}  // namespace
