// One general-purpose PCI Express root port, 00:15.0 to 00:15.3: a PCI-to-PCI bridge header
// with a PCI Express capability, the port's training-state register in the bridge space, and
// the link to what the board attached to it.
//
// Configuration space: class 0x060400, header type 1; capability pointer 0x34 -> 0x58, the PCI
// Express capability (root port): 0x5B bit 0 slot implemented, Link Capabilities at 0x64 (byte
// 0x65 bits 3:2 ASPM support), Link Control at 0x68, Link Status at 0x6A (current speed in bits
// 3:0, bit 13 data link active, both live), Slot Capabilities at 0x6C, Device Control 2 at 0x80,
// Link Control 2 at 0x88 (target link speed in bits 3:0). Everything else is storage.
//
// Link training: the port register 0x600000A5 + (port << 24) holds four 6-bit training states,
// the current one in the low byte and the three before it above. A write of Link Control 2
// (the last step of the driver's speed settings) starts a new training toward its target speed.
// The link trains by itself; the firmware's poll only watches it: the partner moves along its
// course one step per read of the state register or per simulated millisecond since the
// training began, whichever count is further (`polls` below counts those steps):
//
//   partner     course                                                       links at
//   none        state 0x00 for ever
//   gen2        progress (0x0B) until `polls` reads, then 0x10               the target speed
//   fails-gen2  toward gen2: progress, then 0x0B over `fail_state` (0x29 or 0x2A) from read
//               `polls` on, never linking; toward gen1 as gen2                 gen1
//   gen1        as gen2                                                      gen1 only
//   no-link     progress for ever
//   silent      `silent_state` (4 or below) until `polls` reads (0: for ever), then 0x10
//
// At power-on the platform has trained the link already (toward gen2). S3 takes the link and
// the port's configuration registers (LoseState): the port is held without a link until the
// firmware starts a training, and the endpoint's functions lose what was programmed in them.
//
// The device behind the port is reached at device 0 of the port's secondary bus (register 0x19)
// while the port has a link and a secondary bus other than 0; it is placed on the bus only where
// no other function sits. A partner without an endpoint model is a device the board places
// itself (the 1394 controller behind 00:15.2): the port then models the link only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "sim/chipset/chipset_core.h"
#include "sim/chipset/pcie_endpoint.h"

namespace sim {

enum class LinkPartnerKind { None, Gen2, FailsGen2, Gen1, NoLink, Silent };

struct LinkPartner {
  LinkPartnerKind kind = LinkPartnerKind::None;
  uint32_t polls = 3;           // reads of the state register until the partner's course turns
  uint8_t fail_state = 0x29;    // fails-gen2
  uint8_t silent_state = 0x04;  // silent
  // The device behind the port; none when the board places its own device there.
  std::optional<PcieEndpointOptions> endpoint = PcieEndpointOptions{};
};

class GppRootPort : public ConfigSpace, public BridgeSpace::RegisterDevice {
 public:
  static constexpr uint8_t kDevice = 0x15;
  static constexpr uint16_t kPciExpressCapability = 0x58;
  static constexpr uint16_t kLinkControl = 0x68;
  static constexpr uint16_t kLinkStatus = 0x6A;
  static constexpr uint16_t kLinkControl2 = 0x88;
  static constexpr uint8_t kStateLinkUp = 0x10;
  static constexpr uint8_t kStateProgress = 0x0B;

  // The bridge-space address of a port register.
  static constexpr uint32_t PortRegister(uint8_t port, uint32_t reg) {
    return 0x60000000u + (uint32_t{port} << 24) + reg;
  }

  // Adds itself at 00:15.port (in the place of a plain function) and claims its state register.
  static GppRootPort& Attach(ChipsetCore& core, uint8_t port, const LinkPartner& partner);
  GppRootPort(Bus& bus, uint8_t port, const LinkPartner& partner);

  uint32_t Read(uint16_t reg, uint8_t bytes) override;
  void Write(uint16_t reg, uint8_t bytes, uint32_t value) override;
  uint32_t ReadRegister(BridgeSpace::Register reg) override;
  void WriteRegister(BridgeSpace::Register reg, uint32_t value) override;

  // The link as it stands now (a training under way moves on with the time first).
  bool LinkUp();
  uint8_t LinkSpeed();
  PcieEndpoint* Endpoint() { return endpoint_.get(); }
  uint8_t Port() const { return port_; }

  // What S3 takes: the configuration registers back to their reset values, the link down and
  // no training under way, the endpoint's functions reset.
  void LoseState();

 private:
  void PresetRegisters();
  void StartTraining(uint8_t target);
  void Advance();
  void EnterState(uint8_t state);
  void PlaceEndpoint();

  Bus& bus_;
  uint8_t port_;
  LinkPartner partner_;
  std::unique_ptr<PcieEndpoint> endpoint_;
  uint8_t target_ = 2;
  std::optional<uint64_t> trainingSinceNs_;  // a training under way, begun then
  uint32_t polls_ = 0;                       // reads of the state register since the training began
  uint32_t states_ = 0;
  bool linked_ = false;
  uint8_t speed_ = 0;
  std::optional<uint8_t> placedBus_;
};

}  // namespace sim
