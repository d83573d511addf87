#include "sim/chipset/smi_command_port.h"

#include "sim/bus/bus.h"

namespace sim {

SmiCommandPort::SmiCommandPort(ChipsetCore& core, SmmFoundation& smm) : bus_(core.bus()), smm_(smm) {
  const uint16_t port = core.defaults().smi_command_port;
  bus_.MapIo(port, 1, *this);
  smm.SetCommandPort(port);
}

uint32_t SmiCommandPort::IoRead(uint16_t, uint8_t) {
  return last_;
}

// A wide write carries the value in its low byte, as the port is one byte wide.
void SmiCommandPort::IoWrite(uint16_t, uint8_t, uint32_t value) {
  last_ = static_cast<uint8_t>(value);
  bus_.AfterAccess([this, value = last_] { smm_.DispatchSoftwareSmi(value); });
}

}  // namespace sim
