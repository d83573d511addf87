// The software-SMI command port (the chip's smi_command_port, 0xB0 by default): a byte written
// to it raises the software SMI of that value; a read returns the last value written.
#pragma once

#include <cstdint>

#include "sim/chipset/chipset_core.h"
#include "sim/smm/smm_foundation.h"

namespace sim {

class SmiCommandPort : public IoDevice {
 public:
  // Maps itself at the chip's smi_command_port and hands that port to the SMM foundation, whose
  // software SMIs write there; make it with bus.Make so the bus keeps it.
  SmiCommandPort(ChipsetCore& core, SmmFoundation& smm);

  uint32_t IoRead(uint16_t port, uint8_t bytes) override;
  void IoWrite(uint16_t port, uint8_t bytes, uint32_t value) override;

 private:
  Bus& bus_;
  SmmFoundation& smm_;
  uint8_t last_ = 0;
};

}  // namespace sim
