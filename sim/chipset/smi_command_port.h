// The software-SMI command port (the chip's smi_command_port, 0xB0 by default): a byte written
// to it raises the software SMI of that value; a read returns the last value written.
#pragma once

#include <cstdint>

#include "sim/bus/bus.h"
#include "sim/smm/smm_foundation.h"

namespace sim {

class SmiCommandPort : public IoDevice {
 public:
  // Maps itself at bus.defaults().smi_command_port; make it with bus.Make so the bus keeps it.
  SmiCommandPort(Bus& bus, SmmFoundation& smm);

  uint32_t IoRead(uint16_t port, uint8_t bytes) override;
  void IoWrite(uint16_t port, uint8_t bytes, uint32_t value) override;

 private:
  Bus& bus_;
  SmmFoundation& smm_;
  uint8_t last_ = 0;
};

}  // namespace sim
