// The four general-purpose PCI Express root ports 00:15.0-00:15.3 as a board part: the root-port
// models (gpp_root_port.h) with what the board attached to each, the platform's enumeration of
// the endpoints behind them at boot, and their link across a sleep.
//
// At power-on every attached link is up (the platform trained it) and a port with an endpoint
// model has the bus numbers the platform's enumeration gave it: secondary and subordinate bus
// kFirstEndpointBus + port, so the endpoint is reached at device 0 of that bus. A port whose
// partner has no endpoint model links to a device the board places itself; the default board
// has the 1394 controller there behind 00:15.2, and the PCI topology programs that port's bus
// numbers (sim/chipset/pci_topology.h).
//
// The core's lane configuration (AB 0xC00000C0, storage of the bridge space) holds 0x00F4 at
// power-on, four x1 ports as the platform set them; S3 sets it to its reset value 0xE010, one
// x4 port. The slots' reset line is driven by a chipset pin: it is asserted while the pin's
// function (0xFED80D64 bits 1:0) is 2 and either its level bit (0xFED80164 bit 5) is clear or
// its hold bit (0xFED803BF bit 4) is set; an assertion of at least 100 us (the shortest reset
// a PCI Express card must take) followed by a release is a pulse, which a partner that needs one
// waits for after each power-up (GppRootPort).
//
// S3 takes every port's link and registers (GppRootPort::LoseState). Held lists the ports with a
// link: after the resume each port that had a link before sleep must have it again, at the same
// speed and width; a port without a link before sleep is not looked at.
//
// Report section "gpp_ports": per port the attachment, the link ("gen2", "gen1" or null) and
// its width in lanes (0 without a link).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/chipset/chipset_core.h"
#include "sim/chipset/gpp_root_port.h"
#include "sim/parts/component.h"

namespace sim {

inline constexpr size_t kGppPortCount = 4;
using GppAttachments = std::array<LinkPartner, kGppPortCount>;

// The default board: second-generation endpoints (network controllers, L0s and L1) on ports 0
// and 1, the 1394 controller's link on port 2, nothing on port 3.
GppAttachments DefaultGppAttachments();

// "none", "gen2", "fails-gen2", "gen1", "no-link", "silent"; ParseLinkPartnerKind throws
// std::invalid_argument for any other text.
LinkPartnerKind ParseLinkPartnerKind(const std::string& text);
std::string LinkPartnerKindName(LinkPartnerKind kind);

class GppPorts : public Component {
 public:
  static constexpr uint8_t kFirstEndpointBus = 3;

  // Attaches the four root ports to the bus (which owns them) in place of plain functions.
  GppPorts(ChipsetCore& core, const GppAttachments& attachments);

  GppRootPort& Port(size_t port) { return *ports_[port]; }
  const GppSlotResetLine& ResetLine() const;

  void LoseStateForS3() override;
  std::optional<HeldState> Held() override;
  std::optional<ReportSection> Section() override;

 private:
  class ResetPin;

  BridgeSpace& bridge_;
  ResetPin& resetPin_;  // owned by the bus
  std::array<GppRootPort*, kGppPortCount> ports_{};
};

}  // namespace sim
