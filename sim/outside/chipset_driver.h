// The platform's boot-time chipset driver, as far as this system sees it: at power-on it
// publishes the chipset's six SMI dispatch protocols and ChipsetConfigProtocol, whose interface
// is the 984-byte configuration block. The block lives as long as the board (it stays valid
// across S3) and is all zeros until someone fills it (SetConfig, or through config()).
//
// The block's pointer fields may name tables the simulator builds (the board's table objects,
// SetTables): Install copies each into firmware memory that stays valid across S3 (ACPI NVS
// pool below 4 GiB, outside SMRAM, never freed) and stores its address in its field.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/chipset_dispatch.h"
#include "sim/parts/component.h"
#include "sim/smm/smm_foundation.h"

namespace sim {

// A table one pointer field of the block points to.
struct ChipsetConfigTable {
  std::string name;           // where the board's input gave it ("chipset_config.MmioTable")
  uint16_t pointerField = 0;  // block offset of the 8-byte pointer
  std::vector<uint8_t> bytes;
  // 8-byte pointers inside the table to other offsets of it (a codec table's entries point to
  // their verb lists): at offset .first, the address of offset .second.
  std::vector<std::pair<size_t, size_t>> innerPointers;
};

// A configuration table the firmware pool cannot hold: the board's input asks for more memory
// than the firmware has.
class ChipsetTableTooLarge : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ChipsetDriver : public Component {
 public:
  using ConfigBlock = std::array<uint8_t, kChipsetConfigBlockBytes>;

  explicit ChipsetDriver(SmmFoundation& smm) : smm_(smm) {}
  void Install(Firmware& firmware) override;

  ConfigBlock& config() { return config_; }
  void SetConfig(std::span<const uint8_t, kChipsetConfigBlockBytes> bytes);
  void SetTables(std::vector<ChipsetConfigTable> tables) { tables_ = std::move(tables); }

 private:
  SmmFoundation& smm_;
  ConfigBlock config_{};
  std::vector<ChipsetConfigTable> tables_;
};

}  // namespace sim
