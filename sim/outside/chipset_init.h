// The platform's own chipset initialisation, as it runs at cold boot before the OS: from the same
// ChipsetConfig block the board publishes (the ChipsetDriver's), it programs the chipset state
// that an S3 resume must bring back, so that what the board holds before sleep is what a
// configured platform holds:
//   - the interrupt routing: PIRQ A-H in PIC mode (indexes 0x00-0x07, IRQ 11 and 10 in turn) and
//     in I/O APIC mode (0x80-0x87, inputs 16-23), the SCI on IRQ 9 (0x10 and 0x90), and the
//     routing bytes of the devices it enables (HD audio 0x93, xHCI 0xB5, logical device 5 0xA0);
//   - the network controller's enable and pin functions, the USB controller enables and the
//     xHCI indirect register list, the HPET base;
//   - the HD audio controller and its codecs (pin configuration defaults and subsystem ID from
//     the block's codec table, or the platform's built-in table);
//   - the hardware monitor's base registers and fan register images, converted from the fan
//     settings with the channels' calibration;
//   - the resume control register 0xFED80300, the late control register 0xFED80256 and the
//     northbridge's control bit (00:18.1 register 0xBC bit 7).
// The general-purpose ports train on their own at power-on (sim/chipset/gpp_ports.h).
// Every access goes through the bus, so it appears in the trace; every wait on a device is
// bounded and given up when the device does not answer.
#pragma once

#include <cstdint>

#include "sim/bus/bus.h"
#include "sim/outside/chipset_driver.h"
#include "sim/parts/component.h"

namespace sim {

class PlatformChipsetInit : public Component {
 public:
  PlatformChipsetInit(Bus& bus, const ChipsetDriver::ConfigBlock& config) : bus_(bus), config_(config) {}

  // Programs the chipset from the block (which the ChipsetDriver has completed by then).
  void Install(Firmware& firmware) override;

 private:
  Bus& bus_;
  const ChipsetDriver::ConfigBlock& config_;
};

}  // namespace sim
