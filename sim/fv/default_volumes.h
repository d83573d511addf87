// The default board's flash: two volumes, the ROM table file in the second.
#pragma once

#include <utility>
#include <vector>

#include "sim/fv/flash_volume.h"
#include "sim/fv/rom_table_data.h"
#include "sim/fv/volume_builder.h"
#include "sim/parts/component.h"

namespace sim {

// The records the default board ships (a board file may replace them).
RomTableSpec DefaultRomTable();

// Volume 1 holds other firmware files and no table; volume 2 holds a file ahead of the table
// file, whose raw section (the table) follows a name section.
std::vector<FvVolumeSpec> DefaultBoardVolumes(const RomTableSpec& table);

// Builds the default volumes around `table` and installs them; see InstallFlashVolumes.
FlashVolumes InstallDefaultVolumes(EFI_BOOT_SERVICES* bootServices, const RomTableSpec& table = DefaultRomTable());

// The board's flash as a component: the default volumes around `table`, placed and published
// at power-on. Flash keeps its contents through every power state.
class BoardFlash : public Component {
 public:
  explicit BoardFlash(RomTableSpec table) : table_(std::move(table)) {}
  void Install(Firmware& firmware) override;
  const FlashVolumes& volumes() const { return volumes_; }

 private:
  RomTableSpec table_;
  FlashVolumes volumes_;
};

}  // namespace sim
