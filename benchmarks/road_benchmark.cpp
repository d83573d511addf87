// The roads a user runs on the default board with the build's simulator images, each as boardsim
// runs it: the S3 cycle (boot, sleep entry, script replay, the resume SMIs), the GUID change
// (boot, software SMI 0x8A writes a new GUID, the next boot loads it), the hibernate road (boot,
// the OS's request, S4 entry, the S4-resume boot) and an AHCI sector round trip (one sector
// written and read back through AhciSmm's service, on a board booted once). Each reports its
// wall time and, as the counter sim_ms, the simulated milliseconds of one run.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "platform/ahci_smm_service.h"
#include "sim/board/ahci_client.h"
#include "sim/board/board.h"
#include "sim/board/hibernate_road.h"
#include "sim/board/s3_cycle.h"
#include "sim/board/s4_cycle.h"
#include "sim/board/software_smi_road.h"
#include "tests/support/temp_dir.h"

namespace {

// Simulated milliseconds per run, averaged over the iterations.
void ReportSimulatedTime(benchmark::State& state, uint64_t simulatedNs) {
  state.counters["sim_ms"] =
      benchmark::Counter(static_cast<double>(simulatedNs) / 1e6, benchmark::Counter::kAvgIterations);
}

std::unique_ptr<sim::Board> BootedBoard(const std::optional<std::filesystem::path>& stateFile = std::nullopt) {
  auto board = std::make_unique<sim::Board>(sim::DefaultBoardConfig(), BOARD_SIM_IMAGES);
  board->PowerOn(stateFile);
  board->Boot();
  return board;
}

void BM_S3Cycle(benchmark::State& state) {
  uint64_t simulatedNs = 0;
  for (auto _ : state) {
    std::unique_ptr<sim::Board> board = BootedBoard();
    benchmark::DoNotOptimize(sim::RunS3Cycle(*board));
    simulatedNs += board->bus().Now();
  }
  ReportSimulatedTime(state, simulatedNs);
}
BENCHMARK(BM_S3Cycle)->Unit(benchmark::kMillisecond);

// A road that spans two boots through a state file: each run starts with no state file, and
// `road` returns the simulated nanoseconds of both boards.
template <typename Road>
void MeasureTwoBootRoad(benchmark::State& state, Road road) {
  test_support::TempDir dir;
  const std::filesystem::path stateFile = dir.path() / "state.json";
  uint64_t simulatedNs = 0;
  for (auto _ : state) {
    std::filesystem::remove(stateFile);
    simulatedNs += road(stateFile);
  }
  ReportSimulatedTime(state, simulatedNs);
}

void BM_GuidChange(benchmark::State& state) {
  MeasureTwoBootRoad(state, [](const std::filesystem::path& stateFile) {
    uint64_t simulatedNs = 0;
    {
      std::unique_ptr<sim::Board> board = BootedBoard();
      board->RaiseSoftwareSmi(sim::GuidWriteSmi({0x67, 0x45, 0x23, 0x01, 0xEF, 0xCD, 0xAB, 0x89}));
      board->SaveState(stateFile);
      simulatedNs += board->bus().Now();
    }
    std::unique_ptr<sim::Board> next = BootedBoard(stateFile);
    return simulatedNs + next->bus().Now();
  });
}
BENCHMARK(BM_GuidChange)->Unit(benchmark::kMillisecond);

void BM_Hibernate(benchmark::State& state) {
  MeasureTwoBootRoad(state, [](const std::filesystem::path& stateFile) {
    auto board = std::make_unique<sim::Board>(sim::DefaultBoardConfig(), BOARD_SIM_IMAGES);
    board->PowerOn(std::nullopt);
    uint64_t simulatedNs = 0;
    benchmark::DoNotOptimize(sim::RunHibernation(*board, 2012, 4, [&]() -> sim::Board& {
      simulatedNs = board->bus().Now();
      board = sim::PowerOffAfterS4(std::move(board), BOARD_SIM_IMAGES, stateFile);
      return *board;
    }));
    return simulatedNs + board->bus().Now();
  });
}
BENCHMARK(BM_Hibernate)->Unit(benchmark::kMillisecond);

void BM_AhciSectorRoundTrip(benchmark::State& state) {
  std::unique_ptr<sim::Board> board = BootedBoard();
  sim::AhciServiceClient client(*board);
  if (client.service() == nullptr) {
    state.SkipWithError("AhciSmm published no service");
    return;
  }
  // A run of many round trips on one board: no trace kept, no simulated-time bound.
  board->bus().Trace().SetEnabled(false);
  board->bus().SetWatchdog(UINT64_MAX);
  const std::vector<uint8_t> sector(512, 0x5A);
  const uint64_t start = board->bus().Now();
  for (auto _ : state) {
    benchmark::DoNotOptimize(client.Write(0, kAhciDirectPort, 8, sector));
    benchmark::DoNotOptimize(client.Read(0, kAhciDirectPort, 8, 1));
  }
  ReportSimulatedTime(state, board->bus().Now() - start);
}
BENCHMARK(BM_AhciSectorRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace
