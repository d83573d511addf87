// A random ChipsetConfig run through the three resume phases, as software SMIs 0xB3 and 0xB4 run
// them, against the default board's chipset models. Input: the whole configuration block, then
// where each of its table pointers points (left as the input has it, 0, a table built from the
// rest of the input outside SMRAM, or the same inside SMRAM). The run must end by returning or
// by the reset or power cycle it requests (the reset logic ends the run at that write, as on the
// board), never by the watchdog; and no access may reach SMRAM.
#include "chipset_smm/chipset_config.h"
#include "chipset_smm/resume_phases.h"
#include "fuzz_world.h"
#include "sim/board/board_components.h"
#include "sim/board/board_config.h"
#include "sim/bus/platform_end.h"

namespace {

// A 64-bit table pointer of the block: as the input has it, none, or a table outside or inside
// SMRAM whose bytes come from the input.
UINT64 PlacePointer(fuzz::SmmWorld& world, fuzz::InputReader& input, UINT64 given) {
  const uint8_t where = input.Byte();
  const std::vector<uint8_t> table = input.Bytes(input.Byte());
  switch (where % 4) {
    case 0: return given;
    case 1: return 0;
    case 2: return world.PlaceOutsideSmram(table);
    default: return world.PlaceInsideSmram(table);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::SmmWorld world;
  world.bus.Trace().SetEnabled(false);
  static const sim::BoardConfig board = [] {
    // The default board's chipset models; the ACPI tables and the resume selector, which the
    // phases never reach, are left out.
    sim::BoardConfig config = sim::DefaultBoardConfig();
    config.acpi.supportProtocol = false;
    config.acpi.resumeSelector = sim::ResumeSelectorPlacement::None;
    return config;
  }();
  const auto components = sim::BuildBoardComponents({board, world.bus, world.core, world.firmware, world.smm});

  fuzz::InputReader input(data, size);
  ChipsetConfig config{};
  input.Fill(&config, sizeof(config));
  config.MmioTablePointer = PlacePointer(world, input, config.MmioTablePointer);
  config.CodecTablePointer = PlacePointer(world, input, config.CodecTablePointer);
  config.FrontPanelTablePointer = PlacePointer(world, input, config.FrontPanelTablePointer);
  config.NetImagePointer = PlacePointer(world, input, config.NetImagePointer);

  world.SlowTimerReads(500'000);
  world.ArmSmramTripwire("resume phases");
  world.bus.SetPhase("smi");
  try {
    ResumeEarlyPhase(&config);
    ResumeMidPhase(&config);
    ResumeLatePhase(&config);
  } catch (const sim::PlatformEnded&) {
  } catch (const sim::WatchdogExpired& expired) {
    fuzz::Finding(std::string("the resume did not end: ") + expired.what());
  }
  return 0;
}
