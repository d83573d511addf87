// Accesses per second through the access layer's host backend and the simulated bus, with the
// trace recording and without.
#include <benchmark/benchmark.h>

#include "foundation/host_bus.h"
#include "foundation/hw_access.h"
#include "sim/bus/bus.h"

namespace {

void Prepare(sim::Bus& bus, benchmark::State& state) {
  gHostBus = bus.Host();
  bus.Trace().SetEnabled(state.range(0) != 0);
  bus.SetWatchdog(UINT64_MAX);
  state.SetLabel(state.range(0) != 0 ? "trace on" : "trace off");
}

// The trace grows without bound while recording; clear it now and then outside the timing.
void KeepTraceSmall(sim::Bus& bus, benchmark::State& state) {
  if (bus.Trace().All().size() < 1'000'000) return;
  state.PauseTiming();
  bus.Trace().Clear();
  state.ResumeTiming();
}

void PortRead(benchmark::State& state) {
  sim::Bus bus;
  Prepare(bus, state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(IoIn8(0x1234));
    KeepTraceSmall(bus, state);
  }
  state.SetItemsProcessed(state.iterations());
  gHostBus = nullptr;
}

// Two accesses per call (index and data).
void PmSpaceRead(benchmark::State& state) {
  sim::Bus bus;
  Prepare(bus, state);
  UINT8 value = 0;
  for (auto _ : state) {
    PmRead(0x26, kWidth8, &value);
    benchmark::DoNotOptimize(value);
    KeepTraceSmall(bus, state);
  }
  state.SetItemsProcessed(2 * state.iterations());
  gHostBus = nullptr;
}

// Two accesses per call (configuration word and data).
void PciConfigRead(benchmark::State& state) {
  sim::Bus bus;
  Prepare(bus, state);
  UINT32 value = 0;
  for (auto _ : state) {
    PciRead(0xA00008, kWidth32, &value);
    benchmark::DoNotOptimize(value);
    KeepTraceSmall(bus, state);
  }
  state.SetItemsProcessed(2 * state.iterations());
  gHostBus = nullptr;
}

void ChipsetRegisterModify(benchmark::State& state) {
  sim::Bus bus;
  Prepare(bus, state);
  for (auto _ : state) {
    MemModify(0xFED80300, kWidth32, 0xFFFF00FF, 0x1200);
    KeepTraceSmall(bus, state);
  }
  state.SetItemsProcessed(2 * state.iterations());
  gHostBus = nullptr;
}

void HostMemoryRead(benchmark::State& state) {
  sim::Bus bus;
  Prepare(bus, state);
  alignas(8) static uint64_t cell = 0;
  auto address = reinterpret_cast<uint64_t>(&cell);
  bus.MapHostMemory(address, sizeof cell);
  for (auto _ : state) {
    benchmark::DoNotOptimize(MemRead64(address));
    KeepTraceSmall(bus, state);
  }
  state.SetItemsProcessed(state.iterations());
  gHostBus = nullptr;
}

BENCHMARK(PortRead)->Arg(0)->Arg(1);
BENCHMARK(PmSpaceRead)->Arg(0)->Arg(1);
BENCHMARK(PciConfigRead)->Arg(0)->Arg(1);
BENCHMARK(ChipsetRegisterModify)->Arg(0)->Arg(1);
BENCHMARK(HostMemoryRead)->Arg(0)->Arg(1);

}  // namespace
