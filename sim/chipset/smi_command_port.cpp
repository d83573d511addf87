#include "sim/chipset/smi_command_port.h"

namespace sim {

SmiCommandPort::SmiCommandPort(Bus& bus, SmmFoundation& smm) : bus_(bus), smm_(smm) {
  bus.MapIo(bus.defaults().smi_command_port, 1, *this);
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
