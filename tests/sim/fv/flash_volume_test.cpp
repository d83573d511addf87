// Where a flash volume lies: a volume made before the board (as boardsim reads its volume first)
// leaves the firmware pool its fixed address, so the addresses the firmware hands out are the
// same in every run.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sim/firmware/firmware.h"
#include "sim/fv/flash_volume.h"

namespace {

TEST(FlashVolumePlace, AVolumeMadeFirstLeavesThePoolItsFixedAddress) {
  const sim::FlashVolume volume(std::vector<uint8_t>(0x10000, 0xFF));
  sim::Firmware firmware;
  EXPECT_EQ(firmware.pool().base(), sim::Firmware::kPoolBase);
}

}  // namespace
