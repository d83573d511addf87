// ChipsetSmm's PCI register-table interpreter over arbitrary tables. Input: the unit count,
// then the table. A table opens with its header and carries the units its count names plus the
// one unit a separator counted last still consumes as a header (as the built-in table ends with
// a null header after its last separator); it sits in a buffer of exactly those bytes, so a
// read past them faults. A count of 0 is taken as 1, one past the input's units (or past
// kMaxUnits, well beyond what the walk needs to show every behaviour) is cut to them.
#include <algorithm>

#include "chipset_smm/support_routines.h"
#include "fuzz_world.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kMaxUnits = 32;
  fuzz::InputReader input(data, size);
  const uint16_t requested = input.U16();
  const size_t available = std::min(kMaxUnits, input.Remaining() / kPciTableUnitBytes);
  const size_t units = std::clamp<size_t>(requested, 1, std::max<size_t>(1, available));
  std::vector<uint8_t> table = input.Bytes((units + 1) * kPciTableUnitBytes);
  table.resize((units + 1) * kPciTableUnitBytes, 0);  // an input that ends early: zeros

  sim::Bus bus;
  bus.Trace().SetEnabled(false);
  gHostBus = bus.Host();
  ApplyPciRegisterTable(table.data(), static_cast<UINT16>(units));
  gHostBus = nullptr;
  return 0;
}
