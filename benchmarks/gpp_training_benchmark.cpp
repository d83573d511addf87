// The port training of four ports whose partners make progress but never link: each is polled
// for the full 0x4000 passes of 1000 us, about 16 s of simulated time. Reports simulated seconds
// per wall-clock second (sim_s_per_s), which must stay far above 1: the bus charges its
// per-access cost to simulated time, not to real time.
#include <benchmark/benchmark.h>

#include "chipset_smm/gpp_port_training.h"
#include "foundation/host_bus.h"
#include "sim/bus/bus.h"
#include "sim/chipset/chipset_core.h"
#include "sim/chipset/gpp_root_port.h"

namespace {

void FourPortFullPoll(benchmark::State& state) {
  double simulated_seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    sim::Bus bus;
    sim::ChipsetCore core{bus};
    gHostBus = bus.Host();
    bus.Trace().SetEnabled(false);
    bus.SetWatchdog(UINT64_MAX);
    sim::LinkPartner never;
    never.kind = sim::LinkPartnerKind::NoLink;
    for (uint8_t port = 0; port < 4; ++port) sim::GppRootPort::Attach(core, port, never);
    ChipsetConfig config{};
    config.GppEnable = 1;
    config.GppLinkConfig = 4;
    for (auto& port : config.GppPort) port.Enable = 1;
    const uint64_t start = bus.Now();
    state.ResumeTiming();

    GppPortTraining(&config);

    state.PauseTiming();
    simulated_seconds += static_cast<double>(bus.Now() - start) / 1e9;
    gHostBus = nullptr;
    state.ResumeTiming();
  }
  state.counters["sim_s_per_s"] = benchmark::Counter(simulated_seconds, benchmark::Counter::kIsRate);
}

BENCHMARK(FourPortFullPoll)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
