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
// (the last step of the driver's speed settings) starts a new training toward its target speed
// (bits 3:0; 0 is no speed and trains nothing, above 2 is taken as 2). The link trains by
// itself; the firmware's poll only watches it: the partner moves along its course one step per
// read of the state register or per simulated millisecond since the training began, whichever
// count is further (`polls` below counts those steps).
//
// What the training can reach is settled when it starts, from the port's settings then:
//   lanes       AB 0xC00000C0 bits 3:0, the core's lane configuration: 0 gives port 0 four
//               lanes, 2 ports 0-1 two each, 3 port 0 two and ports 1-2 one, 4 every port one;
//               other values give no port a lane. A port without lanes detects nothing.
//   reset line  the slot reset line (GppSlotResetLine) asserted, or a partner that needs a
//               reset pulse since power-up and has had none: the partner is held in reset and
//               nothing is detected.
//   hold        port register 0xC0 bit 15 (set at reset): the port's training is held, nothing
//               is detected until the settings release it.
//   rates       port register 0xA4 bit 29 set: the port's training sets offer 5.0 GT/s when
//               bit 0 is set, else 2.5 GT/s only; bit 29 clear: they offer what Link Control 2
//               targets. The link aims at 5.0 GT/s when the port offers it, targets it and
//               the partner can run it (gen2, fails-gen2, silent); at 2.5 GT/s otherwise. A port
//               that offers 5.0 GT/s while targeting 2.5 GT/s has its partner ask for the change
//               and refuses it: the link keeps retraining and never comes up.
//   5.0 GT/s    AB 0xC0000340 + 4 x port bit 21 lets the port's lanes run 5.0 GT/s; a link
//               aiming at 5.0 GT/s without it fails its speed change (state 0x2A), as a
//               fails-gen2 partner does (its `fail_state`).
//   2.5 GT/s    a port whose rates are set to 2.5 GT/s only (0xA4 bit 29 set, bit 0 clear)
//               takes its transmitter de-emphasis from port register 0xA2 bit 13: set -3.5 dB,
//               clear -6 dB, which PCI Express allows only at 5.0 GT/s; with it clear the link
//               keeps retraining and never comes up. A port that offers 5.0 GT/s picks the
//               de-emphasis for each rate itself.
// A linked port whose lanes are powered down (AB 0x20000065 bits 3:0 and 11:8, lane i in bit i,
// lanes reversed when AB 0xC000031C bit 0 is set) loses its link. The partner's courses:
//
//   partner     course                                                       links at
//   none        state 0x00 for ever
//   gen2        progress (0x0B) until `polls` reads, then 0x10               the rate aimed at
//   fails-gen2  aiming at 5.0 GT/s: progress, then 0x0B over `fail_state` (0x29 or 0x2A) from
//               read `polls` on, never linking; at 2.5 GT/s as gen2           gen1
//   gen1        as gen2                                                      gen1 only
//   no-link     progress for ever
//   silent      `silent_state` (4 or below) until `polls` reads (0: for ever), then 0x10
//
// The port's settings registers (0xA2, 0xA4, 0xC0 and the core's 0xC0000340 + 4 x port) are
// the port model's: at power-on they hold what the platform's training left (the settings of
// the speed the link has, released), S3 sets them to their reset values (0xA2 0x00002000,
// 0xA4 0x00000001: 5.0 GT/s capable, rates from Link Control 2; 0xC0 0x00008000: held;
// 0xC0000340 + 4 x port 0x00200000).
//
// At power-on the platform has trained the link already (toward gen2) with the lane
// configuration the board starts with. S3 takes the link and the port's configuration and
// settings registers (LoseState): the port is held without a link until the firmware starts a
// training, and the endpoint's functions lose what was programmed in them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "sim/chipset/chipset_core.h"
#include "sim/chipset/pcie_endpoint.h"

namespace sim {

enum class LinkPartnerKind { None, Gen2, FailsGen2, Gen1, NoLink, Silent };

// The reset line of the general-purpose slots, driven by a chipset pin (gpp_ports.h).
class GppSlotResetLine {
 public:
  virtual ~GppSlotResetLine() = default;
  virtual bool Asserted() const = 0;
  // Whether the line has been asserted long enough and released since the last power loss.
  virtual bool PulsedSincePowerUp() const = 0;
};

struct LinkPartner {
  LinkPartnerKind kind = LinkPartnerKind::None;
  uint32_t polls = 3;           // reads of the state register until the partner's course turns
  uint8_t fail_state = 0x29;    // fails-gen2
  uint8_t silent_state = 0x04;  // silent
  // The partner stays in reset after power-up until the slot reset line has been pulsed.
  bool needs_reset_pulse = false;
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

  static constexpr uint32_t kLaneConfiguration = 0xC00000C0;
  static constexpr uint32_t kLanePowerDown = 0x20000065;
  static constexpr uint32_t kLaneReversal = 0xC000031C;

  // Adds itself at 00:15.port (in the place of a plain function) and claims its state and
  // settings registers. `resetLine`, when given, is the slot reset line the partner sees.
  static GppRootPort& Attach(ChipsetCore& core, uint8_t port, const LinkPartner& partner,
                             const GppSlotResetLine* resetLine = nullptr);
  GppRootPort(ChipsetCore& core, uint8_t port, const LinkPartner& partner, const GppSlotResetLine* resetLine);

  uint32_t Read(uint16_t reg, uint8_t bytes) override;
  void Write(uint16_t reg, uint8_t bytes, uint32_t value) override;
  uint32_t ReadRegister(BridgeSpace::Register reg) override;
  void WriteRegister(BridgeSpace::Register reg, uint32_t value) override;

  // The link as it stands now (a training under way moves on with the time first).
  bool LinkUp();
  uint8_t LinkSpeed();
  uint8_t LinkWidth();  // lanes; 0 without a link
  PcieEndpoint* Endpoint() { return endpoint_.get(); }
  // What the board attached to the port.
  const LinkPartner& Partner() const { return partner_; }
  uint8_t Port() const { return port_; }

  // What S3 takes: the configuration registers back to their reset values, the link down and
  // no training under way, the endpoint's functions reset.
  void LoseState();

 private:
  // What a training started now can reach (see the table above).
  enum class Course : uint8_t { Detect, Retrain, Links, FailsSpeedChange, Silent };
  struct Settings {
    uint32_t deEmphasis = 0x00002000;  // port register 0xA2
    uint32_t rates = 0x00000001;       // port register 0xA4
    uint32_t hold = 0x00008000;        // port register 0xC0
    uint32_t laneRate = 0x00200000;    // core register 0xC0000340 + 4 x port
  };

  void PresetRegisters();
  void StartTraining(uint8_t target);
  void Advance();
  void EnterState(uint8_t state);
  void PlaceEndpoint();
  void ComeUp(uint8_t speed);
  uint32_t* SettingsRegister(BridgeSpace::Register reg);
  uint8_t Lanes() const;     // under the current lane configuration; 0: none
  uint8_t LaneMask() const;  // the lanes the port uses, lane i in bit i
  bool LanesPoweredDown() const;
  bool PartnerHeldInReset() const;

  Bus& bus_;
  BridgeSpace& bridge_;
  const GppSlotResetLine* resetLine_;
  uint8_t port_;
  LinkPartner partner_;
  std::unique_ptr<PcieEndpoint> endpoint_;
  Settings settings_;
  Course course_ = Course::Detect;
  uint8_t courseSpeed_ = 0;
  uint8_t failState_ = 0;
  std::optional<uint64_t> trainingSinceNs_;  // a training under way, begun then
  uint32_t polls_ = 0;                       // reads of the state register since the training began
  uint32_t states_ = 0;
  bool linked_ = false;
  uint8_t speed_ = 0;
  uint8_t width_ = 0;
  std::optional<uint8_t> placedBus_;
};

}  // namespace sim
