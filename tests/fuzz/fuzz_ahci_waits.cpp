// AHCI operations addressed anywhere (see fuzz_ahci.h): empty ports, absent multiplier ports,
// commands that never end, each bounded wait run to its end.
#include "fuzz_ahci.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz::RunAhciInput(data, size, fuzz::AhciReach::kAnything);
}
