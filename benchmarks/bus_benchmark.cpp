// Accesses per second through the access layer's host backend and the simulated bus, with the
// trace recording and without.
#include <benchmark/benchmark.h>

#include "foundation/host_bus.h"
#include "foundation/hw_access.h"
#include "sim/bus/bus.h"

namespace {

// Times `call` on `bus`, with the trace on for argument 1 and off for 0; `accessesPerCall` is how
// many bus accesses one call makes. The trace grows without bound while recording, so it is
// cleared now and then outside the timing.
template <typename Call>
void MeasureAccesses(sim::Bus& bus, benchmark::State& state, int accessesPerCall, Call call) {
  gHostBus = bus.Host();
  bus.Trace().SetEnabled(state.range(0) != 0);
  bus.SetWatchdog(UINT64_MAX);
  state.SetLabel(state.range(0) != 0 ? "trace on" : "trace off");
  for (auto _ : state) {
    call();
    if (bus.Trace().Size() >= 1'000'000) {
      state.PauseTiming();
      bus.Trace().Clear();
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(accessesPerCall * state.iterations());
  gHostBus = nullptr;
}

void PortRead(benchmark::State& state) {
  sim::Bus bus;
  MeasureAccesses(bus, state, 1, [] { benchmark::DoNotOptimize(IoIn8(0x1234)); });
}

// A read through an index/data pair of the access layer: two accesses per call.
template <typename Index>
void MeasurePairedRead(benchmark::State& state, void (*read)(Index, AccessWidth, void*), Index index,
                       AccessWidth width) {
  sim::Bus bus;
  UINT32 value = 0;
  MeasureAccesses(bus, state, 2, [&] {
    read(index, width, &value);
    benchmark::DoNotOptimize(value);
  });
}

void PmSpaceRead(benchmark::State& state) {
  MeasurePairedRead<UINT8>(state, PmRead, 0x26, kWidth8);
}

void PciConfigRead(benchmark::State& state) {
  MeasurePairedRead<PciAddress>(state, PciRead, 0xA00008, kWidth32);
}

// Two accesses per call (read and write).
void ChipsetRegisterModify(benchmark::State& state) {
  sim::Bus bus;
  MeasureAccesses(bus, state, 2, [] { MemModify(0xFED80300, kWidth32, 0xFFFF00FF, 0x1200); });
}

void HostMemoryRead(benchmark::State& state) {
  sim::Bus bus;
  alignas(8) static uint64_t cell = 0;
  const auto address = reinterpret_cast<uint64_t>(&cell);
  bus.MapHostMemory(address, sizeof cell);
  MeasureAccesses(bus, state, 1, [address] { benchmark::DoNotOptimize(MemRead64(address)); });
}

BENCHMARK(PortRead)->Arg(0)->Arg(1);
BENCHMARK(PmSpaceRead)->Arg(0)->Arg(1);
BENCHMARK(PciConfigRead)->Arg(0)->Arg(1);
BENCHMARK(ChipsetRegisterModify)->Arg(0)->Arg(1);
BENCHMARK(HostMemoryRead)->Arg(0)->Arg(1);

}  // namespace
