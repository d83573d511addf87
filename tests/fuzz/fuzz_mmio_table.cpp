// ChipsetSmm's MMIO register-table interpreter over an arbitrary table the configuration block
// names. Input: where the table lies (outside SMRAM, inside it, ending at SMRAM's first byte, at
// address 0, or at an address no table was put at), then the table's bytes (at most kMaxUnits
// units: every behaviour of the walk shows within a few). The interpreter may read the table
// only where it lies outside SMRAM.
//
// One board serves every input: the table goes into the same buffers each time, and every
// chipset byte a unit of the input names is put back afterwards, so no input leaves anything
// behind for the next.
#include <algorithm>

#include "chipset_smm/support_routines.h"
#include "fuzz_world.h"

namespace {

constexpr size_t kMaxUnits = 64;
constexpr size_t kUnitBytes = 4;
constexpr size_t kTableBytes = kMaxUnits * kUnitBytes;

struct Board {
  Board() {
    world.bus.Trace().SetEnabled(false);
    // Pool memory past a table reads what the buffer holds there: an end unit after the input's
    // bytes keeps a table without its own end from walking on into the rest of the pool.
    outside = world.PlaceOutsideSmram(std::vector<uint8_t>(kTableBytes + kUnitBytes, 0xFF));
    inside = world.PlaceInsideSmram(std::vector<uint8_t>(kTableBytes, 0xFF));
    world.ArmSmramTripwire("MMIO table");
  }
  fuzz::SmmWorld world;
  uint64_t outside = 0;
  uint64_t inside = 0;
};

// An address no table was put at: in low memory, at the top of the first 4 GiB, above it, or at
// the top of the address space. (Never device memory: a walk over the chipset's registers up to
// 4 GiB is bounded but takes millions of units, which only slows the search.)
uint64_t RawAddress(fuzz::InputReader& input) {
  const uint8_t kind = input.Byte();
  const uint64_t offset = input.U32();
  switch (kind % 4) {
    case 0: return offset % 0x100000;
    case 1: return 0x100000000ull - 1 - offset % 16;
    case 2: return 0x100000000ull + offset;
    default: return ~uint64_t{0} - offset % 16;
  }
}

uint64_t PlaceTable(Board& board, uint8_t where, const std::vector<uint8_t>& table) {
  switch (where) {
    case 0: {
      auto* at = reinterpret_cast<uint8_t*>(board.outside);
      std::copy(table.begin(), table.end(), at);
      std::memset(at + table.size(), 0xFF, kTableBytes + kUnitBytes - table.size());
      return board.outside;
    }
    case 1: std::copy(table.begin(), table.end(), reinterpret_cast<uint8_t*>(board.inside)); return board.inside;
    default: return board.world.PlaceBelowSmram(table);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Board* board = new Board();
  board->world.bus.SetWatchdog(sim::Bus::kDefaultWatchdogNs);  // a fresh period for each input
  fuzz::InputReader input(data, size);
  const uint8_t where = input.Byte() % 5;
  const uint64_t raw = where == 4 ? RawAddress(input) : 0;
  const std::vector<uint8_t> table = input.Bytes(kTableBytes);
  const uint64_t address = where == 3 ? 0 : where == 4 ? raw : PlaceTable(*board, where, table);

  // The chipset bytes the table's units could name, as they are before the walk.
  sim::ChipsetMmio& chipset = board->world.core.Chipset();
  std::vector<std::pair<uint32_t, uint32_t>> named;
  for (size_t i = 0; i + 1 < table.size(); i += kUnitBytes) {
    if (table[i] < kMmioTableEndBlock) {
      const uint32_t offset = uint32_t{table[i]} << 8 | table[i + 1];
      named.emplace_back(offset, static_cast<uint32_t>(chipset.Peek(offset, 1)));
    }
  }
  ApplyMmioRegisterTable(address);
  for (auto it = named.rbegin(); it != named.rend(); ++it) chipset.Poke(it->first, 1, it->second);
  return 0;
}
