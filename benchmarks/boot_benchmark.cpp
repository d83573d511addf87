// Wall time of a cold boot of the default board, as `boardsim boot --fresh` runs it: build the
// board, power on from factory state, dispatch every simulator image, connect, ready-to-boot,
// hand-off to the OS, and build the report. The counter sim_ms is the simulated milliseconds of
// one boot.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "sim/board/board.h"
#include "sim/report/report.h"

namespace {

void BM_ColdBootDefaultBoard(benchmark::State& state) {
  uint64_t simulatedNs = 0;
  for (auto _ : state) {
    sim::Board board(sim::DefaultBoardConfig(), BOARD_SIM_IMAGES);
    board.PowerOn(std::nullopt);
    board.Boot();
    benchmark::DoNotOptimize(sim::ReportToJson(board.Report()));
    simulatedNs += board.bus().Now();
  }
  state.counters["sim_ms"] =
      benchmark::Counter(static_cast<double>(simulatedNs) / 1e6, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ColdBootDefaultBoard)->Unit(benchmark::kMillisecond);

}  // namespace
