// The platform's boot-time chipset driver, as far as this system sees it: at power-on it
// publishes the chipset's six SMI dispatch protocols and ChipsetConfigProtocol, whose interface
// is the 984-byte configuration block. The block lives as long as the board (it stays valid
// across S3) and is all zeros until someone fills it (SetConfig, or through config()).
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "platform/chipset_dispatch.h"
#include "sim/chipset/component.h"
#include "sim/smm/smm_foundation.h"

namespace sim {

class ChipsetDriver : public Component {
 public:
  using ConfigBlock = std::array<uint8_t, kChipsetConfigBlockBytes>;

  explicit ChipsetDriver(SmmFoundation& smm) : smm_(smm) {}
  void Install(Firmware& firmware) override;

  ConfigBlock& config() { return config_; }
  void SetConfig(std::span<const uint8_t, kChipsetConfigBlockBytes> bytes);

 private:
  SmmFoundation& smm_;
  ConfigBlock config_{};
};

}  // namespace sim
