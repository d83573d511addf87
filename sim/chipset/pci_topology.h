// The board's PCI hierarchy: the chipset's functions on bus 0 and the IEEE 1394 controller,
// behind the general-purpose port 00:15.2 by default.
//
// Configuration spaces are what the firmware finds after the platform's PCI enumeration:
// bridges have their bus numbers and windows programmed, the controller its BARs.
//
//   placement        where the controller sits                           its location
//   Bus0             directly on bus 0                                    00:0A.0
//   BehindOneBridge  00:15.2 (buses 0/1/1)                                01:00.0
//   BehindTwoBridges 00:15.2 (0/1/2) -> 01:00.0 (1/2/2)                   02:00.0
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/bus/config_space.h"
#include "sim/chipset/firewire_controller.h"
#include "sim/parts/component.h"

namespace sim {

class Bus;

enum class FirewirePlacement { Bus0, BehindOneBridge, BehindTwoBridges };

// "bus0", "one-bridge", "two-bridges"; ParseFirewirePlacement throws std::invalid_argument for
// any other text.
FirewirePlacement ParseFirewirePlacement(const std::string& text);
std::string FirewirePlacementName(FirewirePlacement placement);

struct PciBoardOptions {
  FirewirePlacement firewire_placement = FirewirePlacement::BehindOneBridge;
  bool firewire_dead = false;           // the controller never reports a load done
  uint8_t firewire_skip_load_byte = 0;  // I/O BAR 1 offset 0x7C; 0x20 = firmware skips the load
};

// As a board component it loses at S3 what the resume script must restore, holds the GUID the
// controller holds ("none" when no load has completed), which after the resume must be the one
// it held before sleep, and reports that GUID (section "firewire_guid": "0x..." or null).
class PciTopology : public Component {
 public:
  static constexpr PciLocation kGeneralPurposePort{0, 0x15, 2};
  static constexpr uint32_t kControllerMemoryBase = 0xFE900000;
  static constexpr uint16_t kControllerIoBase = 0xE000;

  // Adds the functions to the bus (a function a chipset model already provides keeps its model
  // and gets the class code and bus setup) and maps the controller's I/O window.
  PciTopology(Bus& bus, const PciBoardOptions& options);

  FirewireController& controller() { return *controller_; }
  PciLocation controllerLocation() const { return controllerLocation_; }
  // The bridges between bus 0 and the controller, root first.
  const std::vector<PciLocation>& controllerBridges() const { return pathBridges_; }

  // What S3 takes away from the devices this topology models: the controller's state and the
  // bridges' bus numbers, windows and command registers. The resume script restores them.
  void LoseStateForS3() override;
  std::optional<HeldState> Held() override;
  std::optional<ReportSection> Section() override;

 private:
  struct BridgeSetup {
    PciLocation at;
    uint8_t secondary;
    uint8_t subordinate;
    bool programmed;  // false: an unused port, bus numbers and windows left at zero
  };
  void AddChipsetFunctions();
  void AddBridge(const BridgeSetup& setup);
  static void ProgramBridge(ConfigSpace& space, const BridgeSetup& setup);
  static void ClearBridge(ConfigSpace& space);

  Bus& bus_;
  std::vector<BridgeSetup> bridges_;
  std::vector<PciLocation> pathBridges_;
  FirewireController* controller_ = nullptr;
  PciLocation controllerLocation_;
};

}  // namespace sim
