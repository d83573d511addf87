/*
 * Builds the PCI tree that a bus scan walks, and clears what sleep takes from it. The constructor
 * fills in the bus 0 functions, derives the controller's location and the bus numbers from the
 * placement, then adds the ports, a second bridge if needed, and the controller. AddBridge records
 * each bridge in bridges_, programmed or not, and LoseStateForS3 goes through that list to clear
 * them. Held and Section ask the controller for its current GUID.
 */
#include "sim/chipset/pci_topology.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "sim/bus/bus.h"
#include "sim/parts/text.h"

namespace sim {

namespace {

constexpr uint8_t kHeaderTypeMultiFunction = 0x80;
constexpr uint8_t kHeaderTypeBridge = 0x01;
constexpr uint32_t kBridgeClass = 0x060400;

// Chipset functions on bus 0, as plain configuration spaces: class code and header type are all
// a device scan looks at. Functions 0x14.0 and 0x14.3 exist on the bus already.
struct ChipsetFunction {
  PciLocation at;
  uint32_t class_code;
  uint8_t header_type;
};
// clang-format off
constexpr ChipsetFunction kChipsetFunctions[] = {
    {{0, 0x00, 0}, 0x060000, 0x00},  // host bridge
    {{0, 0x11, 0}, 0x010601, 0x00},  // SATA, AHCI
    {{0, 0x12, 0}, 0x0C0310, 0x80},  // USB (OHCI)
    {{0, 0x12, 2}, 0x0C0320, 0x00},  // USB (EHCI)
    {{0, 0x13, 0}, 0x0C0310, 0x80},
    {{0, 0x13, 2}, 0x0C0320, 0x00},
    {{0, 0x14, 0}, 0x0C0500, 0x80},  // SMBus
    {{0, 0x14, 1}, 0x01018A, 0x00},  // IDE
    {{0, 0x14, 2}, 0x040300, 0x00},  // HD audio
    {{0, 0x14, 3}, 0x060100, 0x00},  // LPC
    {{0, 0x14, 5}, 0x0C0310, 0x00},  // USB (OHCI)
    {{0, 0x16, 0}, 0x0C0310, 0x80},
    {{0, 0x16, 2}, 0x0C0320, 0x00},
};
// clang-format on

// The subtractive-decode PCI bridge 00:14.4 owns a bus of its own, away from the ports'.
constexpr PciLocation kPciBridge{0, 0x14, 4};
constexpr uint8_t kPciBridgeBus = 0x0A;

// Windows of a programmed bridge: the controller's I/O and memory ranges.
constexpr uint16_t kIoWindow = 0xE0E0;                      // 0xE000-0xEFFF
// The low half is the base and the high half the limit, each giving address bits 31:20 in its top
// twelve bits. 0xFE90 starts at 0xFE900000; 0xFE9F ends at 0xFE9FFFFF, as the low 20 bits of a
// limit count as ones.
constexpr uint32_t kMemoryWindow = 0xFE9FFE90;              // 0xFE900000-0xFE9FFFFF
// Base 0xFFF1 means 0xFFF00000 and limit 0x0001 means 0x000FFFFF, so no address falls inside.
constexpr uint32_t kPrefetchableWindowClosed = 0x0001FFF1;  // base above limit: closed
// I/O decode, memory decode and bus mastering, bits 0 to 2 of the command register.
constexpr uint16_t kCommandDecode = 0x0007;

std::string GuidText(const std::optional<uint64_t>& guid) {
  return guid ? Hex(*guid, 16) : "none";
}

}  // namespace

FirewirePlacement ParseFirewirePlacement(const std::string& text) {
  if (text == "bus0") return FirewirePlacement::Bus0;
  if (text == "one-bridge") return FirewirePlacement::BehindOneBridge;
  if (text == "two-bridges") return FirewirePlacement::BehindTwoBridges;
  throw std::invalid_argument("firewire placement must be bus0, one-bridge or two-bridges, not '" + text + "'");
}

std::string FirewirePlacementName(FirewirePlacement placement) {
  switch (placement) {
    case FirewirePlacement::Bus0: return "bus0";
    case FirewirePlacement::BehindOneBridge: return "one-bridge";
    case FirewirePlacement::BehindTwoBridges: return "two-bridges";
  }
  return "";
}

PciTopology::PciTopology(Bus& bus, const PciBoardOptions& options) : bus_(bus) {
  AddChipsetFunctions();

  // The general-purpose ports 00:15.0-00:15.3; only 00:15.2 has a link.
  uint8_t portSubordinate = 1;
  // The port's subordinate number must cover the deepest bus behind it: 2 with two bridges,
  // otherwise 1. On bus 0 the controller has no path bridges, though the linked port is still
  // programmed for bus 1.
  switch (options.firewire_placement) {
    case FirewirePlacement::Bus0: controllerLocation_ = {0, 0x0A, 0}; break;
    case FirewirePlacement::BehindOneBridge:
      controllerLocation_ = {1, 0, 0};
      pathBridges_ = {kGeneralPurposePort};
      break;
    case FirewirePlacement::BehindTwoBridges:
      controllerLocation_ = {2, 0, 0};
      portSubordinate = 2;
      pathBridges_ = {kGeneralPurposePort, {1, 0, 0}};
      break;
  }
  for (uint8_t function = 0; function < 4; ++function) {
    PciLocation at{0, 0x15, function};
    bool linked = at == kGeneralPurposePort;
    AddBridge({at, static_cast<uint8_t>(linked ? 1 : 0), static_cast<uint8_t>(linked ? portSubordinate : 0), linked});
  }
  // This must follow the loop, as AddBridge writes 0x01 to the header type. Function 0 needs 0x81,
  // because a scan reads bit 7 there to decide whether to look at functions 1 to 3.
  bus_.PciFunction({0, 0x15, 0})->Poke(0x0E, 1, kHeaderTypeMultiFunction | kHeaderTypeBridge);
  if (options.firewire_placement == FirewirePlacement::BehindTwoBridges) {
    AddBridge({{1, 0, 0}, 2, 2, true});
  }

  FirewireController::Options controllerOptions;
  controllerOptions.memory_base = kControllerMemoryBase;
  controllerOptions.io_base = kControllerIoBase;
  controllerOptions.skip_load_byte = options.firewire_skip_load_byte;
  controllerOptions.dead = options.firewire_dead;
  controller_ = &bus_.AddPciFunction<FirewireController>(controllerLocation_, bus_, controllerOptions);
  bus_.MapIo(kControllerIoBase, FirewireController::kIoWindowSize, *controller_);
}

void PciTopology::AddChipsetFunctions() {
  for (const ChipsetFunction& function : kChipsetFunctions) {
    ConfigSpace* space = bus_.PciFunction(function.at);
    if (space == nullptr) space = &bus_.AddPciFunction(function.at);
    // Three bytes from 0x09 leave the revision at 0x08 alone. Poke does not go through a model's
    // Write, so an identity lock does not hold the class code back.
    space->Poke(0x09, 3, function.class_code);
    space->Poke(0x0E, 1, function.header_type);
  }
  AddBridge({kPciBridge, kPciBridgeBus, kPciBridgeBus, true});
  // Makes the class code 0x060401, and has to come after AddBridge, which writes 0x060400.
  bus_.PciFunction(kPciBridge)->Poke(0x09, 1, 0x01);  // subtractive decode
}

void PciTopology::AddBridge(const BridgeSetup& setup) {
  ConfigSpace* existing = bus_.PciFunction(setup.at);
  ConfigSpace& space = existing != nullptr ? *existing : bus_.AddPciFunction(setup.at);
  space.Poke(0x09, 3, kBridgeClass);
  space.Poke(0x0E, 1, kHeaderTypeBridge);
  if (setup.programmed) ProgramBridge(space, setup);
  bridges_.push_back(setup);
}

void PciTopology::ProgramBridge(ConfigSpace& space, const BridgeSetup& setup) {
  // Primary bus in bits 7:0, secondary in 15:8, subordinate in 23:16. Port 00:15.2 with two
  // bridges gets 0x00020100.
  space.Poke(0x18, 4, (uint32_t{setup.subordinate} << 16) | (uint32_t{setup.secondary} << 8) | setup.at.bus);
  space.Poke(0x1C, 2, kIoWindow);
  space.Poke(0x20, 4, kMemoryWindow);
  space.Poke(0x24, 4, kPrefetchableWindowClosed);
  // The command register is written last here and cleared first in ClearBridge, so decoding is on
  // only while the windows are set.
  space.Poke(0x04, 2, kCommandDecode);
}

void PciTopology::ClearBridge(ConfigSpace& space) {
  space.Poke(0x04, 2, 0);
  space.Poke(0x18, 4, 0);
  space.Poke(0x1C, 2, 0);
  space.Poke(0x20, 4, 0);
  space.Poke(0x24, 4, 0);
  // Bridge control is not set by ProgramBridge; clearing it drops what was written there since.
  space.Poke(0x3E, 1, 0);
}

void PciTopology::LoseStateForS3() {
  controller_->LoseState();
  // Looking each bridge up by location clears the space now on the bus, so every recorded bridge
  // must still be there.
  for (const BridgeSetup& bridge : bridges_) ClearBridge(*bus_.PciFunction(bridge.at));
}

std::optional<HeldState> PciTopology::Held() {
  return HeldState{"1394 controller", {{"GUID", GuidText(controller_->Guid())}}};
}

std::optional<ReportSection> PciTopology::Section() {
  std::optional<uint64_t> guid = controller_->Guid();
  // The GUID is captured by value, so the JSON agrees with the text even if the controller loses
  // it before the callback runs.
  return ReportSection{"firewire_guid", [guid] { return guid ? nlohmann::json(Hex(*guid, 16)) : nlohmann::json(); },
                       "1394 controller GUID: " + (guid ? Hex(*guid, 16) : "not loaded") + "\n"};
}

}  // namespace sim
