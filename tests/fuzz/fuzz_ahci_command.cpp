// AHCI commands to devices that answer (see fuzz_ahci.h): the fields, buffers and take-overs.
#include "fuzz_ahci.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz::RunAhciInput(data, size, fuzz::AhciReach::kAnsweringDevices);
}
