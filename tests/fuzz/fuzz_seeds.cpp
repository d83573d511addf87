// Writes the seed corpus of every fuzz target into SEEDS_DIR/<target>/: well-formed inputs built
// by the simulated board's own builders, so each target starts from the shapes it must accept.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "sim/board/chipset_config_block.h"
#include "sim/firmware/firmware.h"
#include "sim/fv/default_volumes.h"
#include "sim/fv/volume_builder.h"
#include "sim/outside/dsdt_fixtures.h"

namespace {

namespace fs = std::filesystem;

void Write(const fs::path& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
  fs::create_directories(dir);
  std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> Text(const std::string& text) {
  return {text.begin(), text.end()};
}

// Little-endian bytes of a value, for the register-level inputs.
void Put(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

constexpr size_t kAcpiHeaderBytes = 36;
constexpr uint8_t kOperationRegionKind = 9;

// The built-in PCI register table of the chipset's early setup, 29 units and the null header
// its last separator consumes.
const std::vector<uint8_t> kBuiltInPciTable = {
    0x00, 0xA0, 0x00, 0x10, 0x00, 0x01, 0x11, 0x00, 0x10, 0xFF, 0xFF, 0xFF, 0x00, 0xA1, 0x00, 0x63, 0xFE, 0x20,
    0xFF, 0xFF, 0xFF, 0x00, 0xA2, 0x00, 0x4C, 0xFE, 0x01, 0xFF, 0xFF, 0xFF, 0x00, 0xA3, 0x00, 0x40, 0xFB, 0x04,
    0x48, 0x00, 0x07, 0x78, 0xFC, 0x00, 0xBB, 0xFE, 0x39, 0xFF, 0xFF, 0xFF, 0x00, 0xA4, 0x00, 0x40, 0xFF, 0x20,
    0x4B, 0xFF, 0x80, 0x66, 0xFF, 0x10, 0x65, 0xFF, 0x80, 0x0D, 0x00, 0x40, 0x1B, 0x00, 0x40, 0x67, 0xFF, 0x02,
    0xFF, 0xFF, 0xFF, 0x00, 0x88, 0x00, 0x44, 0xFF, 0x01, 0x46, 0x00, 0x20, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00};

// Codec-table inputs (fuzz_codec_table): a running controller with codec 0x10EC0880 on SDIN 0,
// codec verbs on, the front-panel list always sent; the codec table and the front-panel list
// where `tableWhere` and `frontWhere` put them (5: outside SMRAM, 0: built in, 2: in SMRAM).
std::vector<uint8_t> CodecInput(uint8_t tableWhere, uint8_t frontWhere) {
  std::vector<uint8_t> in = {0x00, 0x01, 0x00, 0x01, 0x02, 0x02, 0x01, 0x01, 0x00, tableWhere};
  Put(in, 0, 8);
  in.insert(in.end(), {0x01, 0x00, 0x05});  // one entry: 0x10EC0880, its list outside SMRAM
  Put(in, 0, 8);
  in.push_back(2);  // two verbs, then the end node
  in.insert(in.end(), {0x14, 0xDD, 0xCC, 0xBB, 0xAA, 0x01, 0x34, 0x12, 0xEC, 0x10, 0x01});
  in.push_back(0x01);  // the table's end marker
  in.push_back(frontWhere);
  Put(in, 0, 8);
  in.insert(in.end(), {0x01, 0x19, 0x20, 0x10, 0x21, 0x02, 0x01});
  return in;
}

// GUID SMI inputs (fuzz_guid_smi): four CPUs with the CPU-index table, a stored record, then one
// request raised on CPU 0.
std::vector<uint8_t> GuidInput(uint8_t function, uint32_t ecx, uint32_t ebx) {
  std::vector<uint8_t> in = {0x13, 9, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xC1, function};
  Put(in, 0x8A, 4);
  Put(in, ebx, 4);
  Put(in, ecx, 4);
  Put(in, 0, 4);
  Put(in, 0, 4);
  in.insert(in.end(), {0x00, 0x00});
  return in;
}

// AHCI inputs (fuzz_ahci_command, fuzz_ahci_waits): an AHCI controller with a disk on port 0 and a drive on port
// 1; then operations: op (modulo 3: start, data, non-data; bit 7 a write), port, device type,
// the 41 command bytes and where the buffer lies (3: outside SMRAM).
void AhciOperation(std::vector<uint8_t>& in, uint8_t op, uint8_t port, uint8_t command, uint32_t byteCount,
                   uint16_t sectors) {
  in.insert(in.end(), {op, port, 0x00});
  Put(in, 0, 8);  // Buffer: replaced by where it lies
  Put(in, byteCount, 4);
  in.insert(in.end(), {0x00, 0x00});
  Put(in, sectors, 2);
  in.insert(in.end(), {0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, command, 0x00});
  in.insert(in.end(), 16, 0x00);
  in.push_back(0x03);
}
std::vector<uint8_t> AhciInput(bool write) {
  std::vector<uint8_t> in = {0x14, 0x01, 0x01, 0x00, 0x02, 0x00};
  AhciOperation(in, 0x00, 0, 0x00, 0, 0);
  AhciOperation(in, 0x01, 0, 0xEC, 512, 1);                                 // IDENTIFY DEVICE
  AhciOperation(in, write ? 0x82 : 0x01, 0, write ? 0x35 : 0x25, 1024, 2);  // WRITE/READ DMA EXT
  AhciOperation(in, 0x02, 0, 0xE7, 0, 0);                                   // FLUSH CACHE
  return in;
}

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
  Write(seeds / "device_path", "two_paths", {0x02, 0x01, 12, 0x01, 0x01, 6, 0xFF, 0x04, 0x06, 20});
  Write(seeds / "device_path", "empty_paths", {0xFF});

  const char* boards[] = {
      R"({"chip": {"revision": "0x11"}, "watchdog_ms": 100})",
      R"({"rom_table": {"value": "0x00010002", "records": [{"key": 1, "subkey": "0x02", "data": "0A0B0C"}]}})",
      R"({"dispatch": ["FirewireDxe"]})",
      R"({"cmos": {"tokens": {"0x82B8": "0x01"}}})",
  };
  n = 0;
  for (const char* board : boards) Write(seeds / "board_file", "board_" + std::to_string(n++), Text(board));

  // The search: each DSDT the board can carry, searched for S4NV as an operation region.
  for (const sim::DsdtFixture& fixture : sim::DsdtFixtures()) {
    if (fixture.aml.size() <= kAcpiHeaderBytes) continue;
    std::vector<uint8_t> input = {kOperationRegionKind, 'S', '4', 'N', 'V'};
    input.insert(input.end(), fixture.aml.begin() + kAcpiHeaderBytes, fixture.aml.end());
    Write(seeds / "aml_search", "dsdt_" + fixture.name, input);
  }

  std::vector<uint8_t> pci = {29, 0};
  pci.insert(pci.end(), kBuiltInPciTable.begin(), kBuiltInPciTable.end());
  Write(seeds / "pci_table", "built_in_table", pci);

  // Outside SMRAM and ending where SMRAM begins: the signature, two units, the end unit.
  for (uint8_t where : {0, 2}) {
    Write(seeds / "mmio_table", "table_" + std::to_string(where),
          {where, 0x00, 0x00, 0xB0, 0xAC, 0x03, 0xBF, 0xEF, 0x10, 0x1C, 0xFF, 0x00, 0x5A, 0xFF, 0, 0, 0});
  }

  Write(seeds / "codec_table", "producer_tables", CodecInput(5, 5));
  Write(seeds / "codec_table", "built_in_tables", CodecInput(0, 0));
  Write(seeds / "codec_table", "tables_in_smram", CodecInput(2, 2));

  Write(seeds / "guid_smi", "read", GuidInput(0x00, 0, 0));
  Write(seeds / "guid_smi", "write", GuidInput(0x80, 0x67452301, 0xEFCDAB89));

  Write(seeds / "ahci_command", "disk_read", AhciInput(false));
  Write(seeds / "ahci_command", "disk_write", AhciInput(true));
  Write(seeds / "ahci_waits", "disk_read", AhciInput(false));
  Write(seeds / "ahci_waits", "disk_write", AhciInput(true));

  // Resume inputs (fuzz_resume_phases): a block of zeros (every option off, no tables), and one
  // with the block's common switches on; each table pointer then none (selector 1, no bytes).
  const std::vector<uint8_t> noTables = {1, 0, 1, 0, 1, 0, 1, 0};
  std::vector<uint8_t> resume(sim::kChipsetConfigBytes, 0x00);
  resume.insert(resume.end(), noTables.begin(), noTables.end());
  Write(seeds / "resume_phases", "all_off", resume);
  std::vector<uint8_t> switchesOn(sim::kChipsetConfigBytes, 0x01);
  switchesOn.insert(switchesOn.end(), noTables.begin(), noTables.end());
  Write(seeds / "resume_phases", "switches_on", switchesOn);

  sim::Firmware fw;
  const fs::path state = seeds / "state_file" / "default_state.json";
  fs::create_directories(state.parent_path());
  fw.SaveState(state);
  return 0;
}
