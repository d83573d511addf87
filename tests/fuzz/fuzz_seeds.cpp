// Writes the seed corpus of every fuzz target into SEEDS_DIR/<target>/: well-formed inputs built
// by the simulated board's own builders, so each target starts from the shapes it must accept.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "sim/firmware/firmware.h"
#include "sim/fv/default_volumes.h"
#include "sim/fv/volume_builder.h"

namespace {

namespace fs = std::filesystem;

void Write(const fs::path& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
  fs::create_directories(dir);
  std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> Text(const std::string& text) { return {text.begin(), text.end()}; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: fuzz_seeds SEEDS_DIR\n";
    return 2;
  }
  const fs::path seeds = argv[1];

  int n = 0;
  for (const sim::FvVolumeSpec& spec : sim::DefaultBoardVolumes(sim::DefaultRomTable())) {
    std::vector<uint8_t> input = {0x01, 0x01};
    const sim::FirmwareVolumeImage image = sim::BuildFirmwareVolume(spec);
    const std::vector<uint8_t>& volume = image.bytes();
    input.insert(input.end(), volume.begin(), volume.end());
    Write(seeds / "rom_table", "default_volume_" + std::to_string(n++), input);
  }

  // Two paths: an ACPI node and a PCI node, then a file node with a name; the separator 0xFF.
  Write(seeds / "device_path", "two_paths",
        {0x02, 0x01, 12, 0x01, 0x01, 6, 0xFF, 0x04, 0x06, 20});
  Write(seeds / "device_path", "empty_paths", {0xFF});

  const char* boards[] = {
      R"({"chip": {"revision": "0x11"}, "watchdog_ms": 100})",
      R"({"rom_table": {"value": "0x00010002", "records": [{"key": 1, "subkey": "0x02", "data": "0A0B0C"}]}})",
      R"({"dispatch": ["FirewireDxe"]})",
      R"({"cmos": {"tokens": {"0x82B8": "0x01"}}})",
  };
  n = 0;
  for (const char* board : boards) Write(seeds / "board_file", "board_" + std::to_string(n++), Text(board));

  sim::Firmware fw;
  const fs::path state = seeds / "state_file" / "default_state.json";
  fs::create_directories(state.parent_path());
  fw.SaveState(state);
  return 0;
}
