// write-board-volumes DIR: writes the default board's flash volumes (sim/fv/default_volumes,
// around the default ROM table) as DIR/BoardFlash<N>.fv, for a reader written elsewhere to check.
#include <cstdio>
#include <fstream>
#include <string>

#include "sim/fv/default_volumes.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write-board-volumes DIR\n");
    return 2;
  }
  int index = 1;
  for (const sim::FvVolumeSpec& spec : sim::DefaultBoardVolumes(sim::DefaultRomTable())) {
    std::vector<uint8_t> bytes = sim::BuildFirmwareVolume(spec).bytes();
    std::ofstream out(std::string(argv[1]) + "/BoardFlash" + std::to_string(index++) + ".fv", std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) return 1;
  }
  return 0;
}
