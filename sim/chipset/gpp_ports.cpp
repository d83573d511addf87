#include "sim/chipset/gpp_ports.h"

#include <stdexcept>

#include "sim/parts/text.h"

namespace sim {
namespace {

constexpr uint16_t kBusNumbers = 0x18;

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
  if (!partner.endpoint) return "the board's own device" + course;
  return "an endpoint of class " + Hex(partner.endpoint->class_code, 6) + course;
}

}  // namespace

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

GppPorts::GppPorts(ChipsetCore& core, const GppAttachments& attachments) {
  for (uint8_t port = 0; port < kGppPortCount; ++port) {
    ports_[port] = &GppRootPort::Attach(core, port, attachments[port]);
    attached_[port] = Attachment(attachments[port]);
    if (ports_[port]->Endpoint() != nullptr) {
      const uint32_t secondary = kFirstEndpointBus + port;
      ports_[port]->Write(kBusNumbers, 4, secondary << 16 | secondary << 8);
    }
  }
}

void GppPorts::LoseStateForS3() {
  for (GppRootPort* port : ports_) port->LoseState();
}

std::optional<HeldState> GppPorts::Held() {
  HeldState held{"general-purpose ports", {}, "no link"};
  for (size_t port = 0; port < kGppPortCount; ++port) {
    const uint8_t speed = ports_[port]->LinkSpeed();
    if (speed != 0) held.values.push_back({PortName(port) + " link", SpeedName(speed)});
  }
  return held;
}

std::optional<ReportSection> GppPorts::Section() {
  nlohmann::json json = nlohmann::json::array();
  std::string text;
  for (size_t port = 0; port < kGppPortCount; ++port) {
    const uint8_t speed = ports_[port]->LinkSpeed();
    json.push_back({{"port", port},
                    {"attached", attached_[port]},
                    {"link", speed == 0 ? nlohmann::json() : nlohmann::json(SpeedName(speed))}});
    text += PortName(port) + ": " + attached_[port] + "; " +
            (speed == 0 ? std::string("no link") : "link " + SpeedName(speed)) + "\n";
  }
  return ReportSection{"gpp_ports", std::move(json), std::move(text)};
}

}  // namespace sim
