// State files over arbitrary bytes: a file that cannot be loaded is refused with
// std::runtime_error naming it and changes nothing; any other exception is a finding. One
// firmware serves every input: a load replaces the whole non-volatile state or, refused,
// changes nothing, so no input's outcome depends on an earlier one.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "sim/firmware/firmware.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The file is rewritten for every input: in memory (/dev/shm) where the system has it, since
  // a disk file system's truncate and write cost more than the load itself.
  static const std::filesystem::path path =
      (std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                 : std::filesystem::temp_directory_path()) /
      ("fuzz_state_" + std::to_string(getpid()) + ".json");
  static const struct RemoveAtExit {
    ~RemoveAtExit() { std::filesystem::remove(path); }
  } removeAtExit;
  static sim::Firmware* firmware = new sim::Firmware(sim::FirmwareOptions{.poolBytes = size_t{1} << 20});
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  try {
    firmware->LoadState(path);
  } catch (const std::runtime_error&) {
  }
  return 0;
}
