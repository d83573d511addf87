#include "sim/chipset/gpp_ports.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "sim/bus/bus.h"
#include "sim/parts/text.h"

namespace sim {
namespace {

constexpr uint16_t kBusNumbers = 0x18;
// The core's lane configuration as the platform leaves it (four x1 ports) and its reset value
// (one x4 port, the only one present).
constexpr uint32_t kPowerOnLaneConfiguration = 0x000000F4;
constexpr uint32_t kResetLaneConfiguration = 0x0000E010;

// The pin that drives the slots' reset line, and the two bytes that set its level.
constexpr uint32_t kResetPinFunction = 0xD64;  // bits 1:0 = 2: the pin drives the reset line
constexpr uint32_t kResetPinLevel = 0x164;     // bit 5 clear: line asserted (active low)
constexpr uint32_t kResetPinAssert = 0x3BF;    // bit 4 set: line held asserted
constexpr uint8_t kPinDrivesReset = 0x02;
constexpr uint8_t kLevelHigh = 0x20;
constexpr uint8_t kHoldAsserted = 0x10;
// The shortest reset pulse a PCI Express card must take: 100 us.
constexpr uint64_t kMinResetPulseNs = 100'000;

// clang-format off
constexpr std::pair<LinkPartnerKind, const char*> kKindNames[] = {
    {LinkPartnerKind::None, "none"},       {LinkPartnerKind::Gen2, "gen2"},
    {LinkPartnerKind::FailsGen2, "fails-gen2"}, {LinkPartnerKind::Gen1, "gen1"},
    {LinkPartnerKind::NoLink, "no-link"},  {LinkPartnerKind::Silent, "silent"},
};
// clang-format on

std::string PortName(size_t port) {
  return "general-purpose port 00:15." + std::to_string(port);
}

std::string SpeedName(uint8_t speed) {
  return "gen" + std::to_string(speed);
}

std::string Attachment(const LinkPartner& partner) {
  if (partner.kind == LinkPartnerKind::None) return "nothing";
  const std::string course = " (partner " + LinkPartnerKindName(partner.kind) + ")";
  const std::string reset = partner.needs_reset_pulse ? ", needs a reset pulse" : "";
  if (!partner.endpoint) return "the board's own device" + course + reset;
  return "an endpoint of class " + Hex(partner.endpoint->class_code, 6) + course + reset;
}

std::string LinkText(uint8_t speed, uint8_t width) {
  return SpeedName(speed) + " x" + std::to_string(width);
}

}  // namespace

// Power-on: the pin is not the reset line's driver (bits 1:0 = 0), its level high, no hold. The
// pin is in the always-on well and keeps its bytes across S3; a pulse counts only for the
// power-up it follows.
class GppPorts::ResetPin : public MmioDevice, public GppSlotResetLine {
 public:
  explicit ResetPin(const Bus& bus) : bus_(bus) {}

  uint64_t MmioRead(uint64_t address, uint8_t) override { return *Byte(address); }
  void MmioWrite(uint64_t address, uint8_t, uint64_t value) override {
    *Byte(address) = static_cast<uint8_t>(value);
    const bool now = Asserted();
    if (now && !asserted_) assertedSinceNs_ = bus_.Now();
    if (!now && asserted_ && bus_.Now() - assertedSinceNs_ >= kMinResetPulseNs) pulsed_ = true;
    asserted_ = now;
  }

  // A board file's preset sets the byte as the platform left it, before any edge is seen.
  bool Preset(uint64_t address, uint8_t, uint64_t value) override {
    *Byte(address) = static_cast<uint8_t>(value);
    asserted_ = Asserted();
    return true;
  }

  bool Asserted() const override {
    return (function_ & 0x03) == kPinDrivesReset && ((level_ & kLevelHigh) == 0 || (hold_ & kHoldAsserted) != 0);
  }
  bool PulsedSincePowerUp() const override { return pulsed_; }
  void LosePower() { pulsed_ = false; }

 private:
  uint8_t* Byte(uint64_t address) {
    switch (address - ChipsetMmio::kBase) {
      case kResetPinFunction: return &function_;
      case kResetPinLevel: return &level_;
      default: return &hold_;
    }
  }

  const Bus& bus_;
  uint8_t function_ = 0x00;
  uint8_t level_ = kLevelHigh;
  uint8_t hold_ = 0x00;
  bool asserted_ = false;
  uint64_t assertedSinceNs_ = 0;
  bool pulsed_ = false;
};

GppAttachments DefaultGppAttachments() {
  LinkPartner endpoint;
  endpoint.kind = LinkPartnerKind::Gen2;
  LinkPartner firewire;
  firewire.kind = LinkPartnerKind::Gen2;
  firewire.endpoint.reset();
  return {endpoint, endpoint, firewire, LinkPartner{}};
}

LinkPartnerKind ParseLinkPartnerKind(const std::string& text) {
  for (auto [kind, name] : kKindNames) {
    if (text == name) return kind;
  }
  throw std::invalid_argument("link partner must be none, gen2, fails-gen2, gen1, no-link or silent, not '" + text +
                              "'");
}

std::string LinkPartnerKindName(LinkPartnerKind kind) {
  for (auto [known, name] : kKindNames) {
    if (known == kind) return name;
  }
  return "";
}

GppPorts::GppPorts(ChipsetCore& core, const GppAttachments& attachments)
    : bridge_(core.Bridge()), resetPin_(core.bus().Make<ResetPin>(core.bus())) {
  for (uint32_t offset : {kResetPinFunction, kResetPinLevel, kResetPinAssert}) {
    core.Chipset().Claim(offset, 1, resetPin_);
  }
  bridge_.Poke({BridgeSpace::Bank::Direct, GppRootPort::kLaneConfiguration}, kPowerOnLaneConfiguration);
  for (uint8_t port = 0; port < kGppPortCount; ++port) {
    ports_[port] = &GppRootPort::Attach(core, port, attachments[port], &resetPin_);
    if (ports_[port]->Endpoint() != nullptr) {
      const uint32_t secondary = kFirstEndpointBus + port;
      ports_[port]->Write(kBusNumbers, 4, secondary << 16 | secondary << 8);
    }
  }
}

void GppPorts::LoseStateForS3() {
  for (GppRootPort* port : ports_) port->LoseState();
  bridge_.Poke({BridgeSpace::Bank::Direct, GppRootPort::kLaneConfiguration}, kResetLaneConfiguration);
  resetPin_.LosePower();
}

const GppSlotResetLine& GppPorts::ResetLine() const {
  return resetPin_;
}

std::optional<HeldState> GppPorts::Held() {
  HeldState held{"general-purpose ports", {}, "no link"};
  for (size_t port = 0; port < kGppPortCount; ++port) {
    const uint8_t speed = ports_[port]->LinkSpeed();
    if (speed != 0) held.values.push_back({PortName(port) + " link", LinkText(speed, ports_[port]->LinkWidth())});
  }
  return held;
}

std::optional<ReportSection> GppPorts::Section() {
  std::string text;
  for (size_t port = 0; port < kGppPortCount; ++port) {
    const uint8_t speed = ports_[port]->LinkSpeed();
    const uint8_t width = ports_[port]->LinkWidth();
    text += PortName(port) + ": " + Attachment(ports_[port]->Partner()) + "; " +
            (speed == 0 ? std::string("no link") : "link " + LinkText(speed, width)) + "\n";
  }
  return ReportSection{"gpp_ports",
                       [this] {
                         nlohmann::json json = nlohmann::json::array();
                         for (size_t port = 0; port < kGppPortCount; ++port) {
                           const uint8_t speed = ports_[port]->LinkSpeed();
                           json.push_back({{"port", port},
                                           {"attached", Attachment(ports_[port]->Partner())},
                                           {"link", speed == 0 ? nlohmann::json() : nlohmann::json(SpeedName(speed))},
                                           {"width", ports_[port]->LinkWidth()}});
                         }
                         return json;
                       },
                       std::move(text)};
}

}  // namespace sim
