// driver-volume LIST IMAGES OUT: writes the firmware volume of the deliverables. LIST has one line
// per deliverable, in volume order: "Name FileGuid Version [Protocol...]"; the protocols (names
// of sim/fv/protocol_names) are what the driver's dependency expression requires, all of them
// (PUSH each, AND them), and none makes it TRUE. The PE32 section of each file is IMAGES/Name.efi
// byte for byte.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/firmware/dependency_expression.h"
#include "sim/fv/driver_volume.h"
#include "sim/fv/protocol_names.h"
#include "sim/parts/text.h"

namespace {

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

sim::DriverFileSpec ParseLine(const std::string& line, const std::string& imagesDir) {
  std::istringstream fields(line);
  sim::DriverFileSpec spec;
  std::string guid;
  if (!(fields >> spec.name >> guid >> spec.version)) throw std::runtime_error("malformed line: " + line);
  std::optional<EFI_GUID> parsed = sim::ParseGuid(guid);
  if (!parsed) throw std::runtime_error(spec.name + ": " + guid + " is not a GUID");
  spec.guid = *parsed;
  std::vector<sim::DepexInstruction> program;
  for (std::string protocol; fields >> protocol;) {
    std::optional<EFI_GUID> needed = sim::ProtocolGuidByName(protocol);
    if (!needed) throw std::runtime_error(spec.name + ": no protocol named " + protocol);
    program.push_back({sim::DepexOpcode::kPush, *needed});
    if (program.size() > 1) program.push_back({sim::DepexOpcode::kAnd, {}});
  }
  if (program.empty()) program.push_back({sim::DepexOpcode::kTrue, {}});
  spec.depex = sim::EncodeDependencyExpression(program);
  spec.image = ReadFile(imagesDir + "/" + spec.name + ".efi");
  return spec;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: driver-volume LIST IMAGES OUT\n");
    return 2;
  }
  try {
    std::ifstream list(argv[1]);
    if (!list) throw std::runtime_error(std::string("cannot read ") + argv[1]);
    sim::FvVolumeSpec volume;
    for (std::string line; std::getline(list, line);) {
      if (!line.empty()) volume.files.push_back(sim::DriverFile(ParseLine(line, argv[2])));
    }
    std::vector<uint8_t> bytes = sim::BuildFirmwareVolume(volume).bytes();
    std::string temporary = std::string(argv[3]) + ".tmp";
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out || std::rename(temporary.c_str(), argv[3]) != 0)
      throw std::runtime_error(std::string("cannot write ") + argv[3]);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "driver-volume: %s\n", error.what());
    return 1;
  }
  return 0;
}
