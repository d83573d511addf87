// ChipsetSmm's codec setup over arbitrary producer tables: the codec table and the front-panel
// list the configuration block names, each outside SMRAM, inside it, ending at SMRAM's first
// byte, built in, or at an address the input gives, against the simulated HD audio controller
// with the codecs, reset behaviour and BAR the input chooses. No access may reach SMRAM (a BAR
// moved there included), and every wait is bounded (the bus watchdog).
#include "chipset_smm/hd_audio.h"
#include "fuzz_world.h"
#include "sim/chipset/hd_audio_controller.h"

namespace {

// A codec the built-in table knows, and one it does not.
constexpr uint32_t kCodecIds[] = {0x10EC0880, 0x10EC0882, 0x10EC0262, 0x11060397};
constexpr uint32_t kTableEnd = 0xFFFFFFFF;

// Where a producer's bytes go; returns the pointer the configuration block carries.
uint64_t Place(fuzz::SmmWorld& world, uint8_t where, const std::vector<uint8_t>& bytes, uint64_t raw) {
  switch (where % 6) {
    case 0: return 0;
    case 1: return 0x00000000FFFFFFFF;
    case 2: return world.PlaceInsideSmram(bytes);
    case 3: return world.PlaceBelowSmram(bytes);
    case 4: return raw;
    default: return world.PlaceOutsideSmram(bytes);
  }
}

// A verb list: entries of node and value, then (unless the input leaves it out) the end node.
std::vector<uint8_t> VerbList(fuzz::InputReader& input) {
  std::vector<uint8_t> list = input.Bytes(5 * (input.Byte() % 8));
  if (input.Byte() % 4 != 0) list.push_back(0xFF);
  return list;
}

// A codec table: entries of codec ID and verb-list address, each list placed as the input says.
std::vector<uint8_t> CodecTable(fuzz::SmmWorld& world, fuzz::InputReader& input) {
  std::vector<uint8_t> table;
  const uint8_t entries = input.Byte() % 5;
  for (uint8_t i = 0; i < entries; ++i) {
    const uint8_t pick = input.Byte();
    const uint32_t id = pick < 0xF0 ? kCodecIds[pick % 4] : input.U32();
    const uint8_t where = input.Byte();
    const uint64_t raw = input.U64();
    const uint64_t list = Place(world, where, VerbList(input), raw);
    for (int k = 0; k < 4; ++k) table.push_back(static_cast<uint8_t>(id >> (8 * k)));
    for (int k = 0; k < 8; ++k) table.push_back(static_cast<uint8_t>(list >> (8 * k)));
  }
  if (input.Byte() % 4 != 0) {
    for (int k = 0; k < 4; ++k) table.push_back(static_cast<uint8_t>(kTableEnd >> (8 * k)));
  }
  return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::SmmWorld world;
  world.bus.Trace().SetEnabled(false);
  fuzz::InputReader input(data, size);

  sim::HdAudioOptions options;
  const uint8_t controller = input.Byte();
  options.reset = static_cast<sim::HdAudioOptions::Reset>(controller % 3);
  options.stuck_busy = (controller & 0x04) != 0;
  options.bar_reads_zero = (controller & 0x08) != 0;
  if ((controller & 0x10) != 0) {
    // A BAR the operating system moved into SMRAM.
    options.bar = static_cast<uint32_t>(world.smm.smram().base());
  }
  const uint8_t lines = input.Byte();
  for (uint8_t line = 0; line < 4; ++line) {
    if ((lines >> line & 1) != 0) options.codecs[line] = kCodecIds[(lines >> 4 >> (line % 2)) % 4];
  }
  world.bus.Make<sim::HdAudioController>(world.core, options);

  ChipsetConfig config{};
  config.AudioMode = input.Byte() % 4;
  config.CodecInitEnable = input.Byte() % 3;
  config.AudioSdinConfig = input.Byte();
  config.FrontPanelMode = input.Byte() % 4;
  config.FrontPanelPresent = input.Byte() % 3;
  config.AudioReg42Option = input.Byte() % 3;
  config.AudioSsid = input.Byte() % 2 != 0 ? input.U32() : 0;
  const uint8_t tableWhere = input.Byte();
  const uint64_t tableRaw = input.U64();
  config.CodecTablePointer = Place(world, tableWhere, CodecTable(world, input), tableRaw);
  const uint8_t frontWhere = input.Byte();
  const uint64_t frontRaw = input.U64();
  config.FrontPanelTablePointer = Place(world, frontWhere, VerbList(input), frontRaw);

  world.SlowTimerReads(500'000);  // every wait of the codec setup is bounded by time
  world.ArmSmramTripwire("codec tables");
  try {
    SetupAudioCodecs(&config);
  } catch (const sim::WatchdogExpired& expired) {
    fuzz::Finding(std::string("codec setup did not end: ") + expired.what());
  }
  return 0;
}
