// ChipsetSmm's MMIO register-table interpreter over an arbitrary table the configuration block
// names. Input: where the table lies (outside SMRAM, inside it, ending at SMRAM's first byte, at
// address 0, or at an address the input gives), then the table's bytes. The interpreter may
// read the table only where it lies outside SMRAM and may write only the chipset block's bytes
// the units name.
#include "chipset_smm/support_routines.h"
#include "fuzz_world.h"

namespace {

constexpr size_t kMaxUnits = 64;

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

uint64_t PlaceTable(fuzz::SmmWorld& world, fuzz::InputReader& input) {
  const uint8_t where = input.Byte() % 5;
  const uint64_t raw = where == 4 ? RawAddress(input) : 0;
  const std::vector<uint8_t> table = input.Bytes(kMaxUnits * 4);
  // Pool memory past a block reads zeros, a unit that modifies 0xFED80000 and goes on: an end
  // unit after the input's bytes keeps a table without its own end from walking the whole pool.
  std::vector<uint8_t> ended = table;
  ended.insert(ended.end(), 4, 0xFF);
  switch (where) {
    case 0: return world.PlaceOutsideSmram(ended);
    case 1: return world.PlaceInsideSmram(table);
    case 2: return world.PlaceBelowSmram(table);
    case 3: return 0;
    default: return raw;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::SmmWorld world;
  fuzz::InputReader input(data, size);
  const uint64_t table = PlaceTable(world, input);
  world.ArmSmramTripwire("MMIO table");
  world.bus.Trace().SetEnabled(false);
  ApplyMmioRegisterTable(table);
  return 0;
}
