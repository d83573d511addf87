// The chipset's core on a bus: the register spaces every chipset model claims registers of, the
// chip data (ChipsetDefaults) and the fixed functions, all mapped onto the bus at construction.
//
//   0xCD6/0xCD7, 0xCD0/0xCD1   the power-management index spaces (Pm(), Pm2())
//   0xC00/0xC01                interrupt routing (Route())
//   0xCD4/0xCD5                the 0xCD4 space (Cd4())
//   0x3E/0x3F                  the microcontroller mailbox (Mailbox())
//   0xCD8-0xCDF                the bridge space (Bridge())
//   0xFED80000, 8 KiB          the chipset block (Chipset())
//   0x80-0x83                  post codes (PostCodes()); a model may map over them
//   base, base + 1             the configuration port (CfgPort()), base = 00:14.3 register 0xA4
//                              AND 0xFFFE, read through that function's Read on every access
//   0x808 and the port that 0xFED80364 names (0: none)
//                              the ACPI PM timer (Bus::PmTimer), read on every access
//   00:14.0, 00:14.3           plain functions with the board data of ChipIdentity::revision
//                              (register 0x08) and cfg_port_base (register 0xA4), preset into any
//                              model that takes their place
//
// The index spaces, the bridge space and the block are reserved on the bus (a model claims their
// registers instead of mapping over them) and are the register spaces a board file's presets name
// (pm:, pm2:, route:, cd4:, mbox:, cfgport:, ab:, mem:FED80xxx). The timer and the configuration
// port answer through the bus's port decoder, mapped ports taking precedence. Each space is never
// replaced, so a reference to it stays the live one for the life of the core. The bus's CPUID
// leaves come from ChipIdentity::cpuid.
//
// A model that claims registers of these spaces, or reads a chip setting, is built with the core;
// the board builds the bus, then the core, then its models.
#pragma once

#include <cstdint>
#include <string>

#include "sim/bus/config_space.h"
#include "sim/bus/device.h"
#include "sim/chipset/bridge_space.h"
#include "sim/chipset/chipset_defaults.h"
#include "sim/chipset/chipset_mmio.h"
#include "sim/chipset/config_port.h"
#include "sim/chipset/indexed_space.h"
#include "sim/chipset/post_codes.h"

namespace sim {

class Bus;

class ChipsetCore : private PortDecoder {
 public:
  static constexpr uint16_t kFixedPmTimerPort = 0x808;
  static constexpr PciLocation kRevisionFunction{0, 0x14, 0};
  static constexpr PciLocation kCfgPortFunction{0, 0x14, 3};
  static constexpr uint16_t kCfgPortBaseRegister = 0xA4;

  explicit ChipsetCore(Bus& bus, const ChipsetDefaults& defaults = {});
  ChipsetCore(const ChipsetCore&) = delete;
  ChipsetCore& operator=(const ChipsetCore&) = delete;

  Bus& bus() { return bus_; }
  // The chip data the core was built with.
  const ChipsetDefaults& defaults() const { return defaults_; }

  IndexedSpace& Pm() { return pm_; }
  IndexedSpace& Pm2() { return pm2_; }
  IndexedSpace& Route() { return route_; }
  IndexedSpace& Cd4() { return cd4_; }
  IndexedSpace& Mailbox() { return mailbox_; }
  BridgeSpace& Bridge() { return bridge_; }
  ConfigPort& CfgPort() { return cfgPort_; }
  PostCodePort& PostCodes() { return postCodes_; }
  ChipsetMmio& Chipset() { return chipset_; }

 private:
  // Reads the timer, ignores writes (they only show in the trace).
  class PmTimerPort : public IoDevice {
   public:
    explicit PmTimerPort(const Bus& bus) : bus_(bus) {}
    uint32_t IoRead(uint16_t port, uint8_t bytes) override;
    void IoWrite(uint16_t, uint8_t, uint32_t) override {}

   private:
    const Bus& bus_;
  };
  // The configuration port's index and data ports at the decoded base; a wide access reaches
  // both through its lanes, and lanes beyond them read 0xFF and drop what is written.
  class ConfigPortLanes : public IoDevice {
   public:
    explicit ConfigPortLanes(ChipsetCore& core) : core_(core) {}
    uint32_t IoRead(uint16_t port, uint8_t bytes) override;
    void IoWrite(uint16_t port, uint8_t bytes, uint32_t value) override;
    std::optional<Target> IoTarget(uint16_t port) const override;

   private:
    ChipsetCore& core_;
  };

  IoDevice* DecodePort(uint16_t port) override;
  std::string PresetRefusal(uint16_t port) override;
  bool IsPmTimerPort(uint16_t port) const;
  int CfgPortLane(uint16_t port) const;  // 0 index port, 1 data port, -1 neither

  Bus& bus_;
  ChipsetDefaults defaults_;
  IndexedSpace pm_{Target::Space::kPm, 0xCD6, 0xCD7};
  IndexedSpace pm2_{Target::Space::kPm2, 0xCD0, 0xCD1};
  IndexedSpace route_{Target::Space::kRoute, 0xC00, 0xC01};
  IndexedSpace cd4_{Target::Space::kCd4, 0xCD4, 0xCD5};
  IndexedSpace mailbox_{Target::Space::kMailbox, 0x3E, 0x3F};
  BridgeSpace bridge_;
  ConfigPort cfgPort_;
  PostCodePort postCodes_;
  ChipsetMmio chipset_;
  PmTimerPort pmTimer_;
  ConfigPortLanes cfgPortLanes_;
};

}  // namespace sim
