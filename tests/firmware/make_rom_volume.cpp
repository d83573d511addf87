// Writes the firmware volume the firmware-check application installs a block protocol over:
// the ROM data table file, built by the simulated board's own volume builder.
#include <cstdio>
#include <fstream>
#include <iostream>

#include "platform/guids.h"
#include "sim/fv/rom_table_data.h"
#include "sim/fv/volume_builder.h"
#include "tests/firmware/check_data.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_rom_volume OUTPUT\n";
    return 2;
  }
  sim::RomTableSpec table;
  table.value = kCheckTableValue;
  for (const CheckTableRecord& record : kCheckTableRecords) {
    table.records.push_back({record.Key, record.SubKey, {record.Data, record.Data + record.Length}});
  }
  sim::FvVolumeSpec volume;
  volume.files.push_back(
      {kRomTableFileGuid, EFI_FV_FILETYPE_FREEFORM, {{EFI_SECTION_RAW, sim::BuildRomTableData(table)}}});
  const sim::FirmwareVolumeImage image = sim::BuildFirmwareVolume(volume);
  const std::vector<uint8_t>& bytes = image.bytes();
  std::ofstream out(argv[1], std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    std::cerr << "make_rom_volume: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
