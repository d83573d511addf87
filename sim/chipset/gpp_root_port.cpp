#include "sim/chipset/gpp_root_port.h"

#include <algorithm>

#include "sim/bus/bus.h"

namespace sim {
namespace {

constexpr uint8_t kPciExpressId = 0x10;
constexpr uint16_t kStatusCapabilityList = 0x10;
constexpr uint32_t kBridgeClass = 0x060400;
constexpr uint8_t kHeaderTypeBridge = 0x01;
constexpr uint8_t kMultiFunction = 0x80;
constexpr uint16_t kRootPortCapabilities = 0x0042;  // version 2, type root port
// 5.0 GT/s, x4, L0s and L1 supported; the port number in bits 31:24.
constexpr uint32_t kLinkCapabilities = 0x00000C42;
constexpr uint16_t kLinkStatusWidthX1 = 0x0010;
constexpr uint16_t kLinkStatusActive = 0x2000;
constexpr uint32_t kTrainingStateRegister = 0xA5;
constexpr uint16_t kSecondaryBus = 0x19;
constexpr uint8_t kFunctionsPerDevice = 8;
constexpr uint64_t kNsPerTrainingStep = 1'000'000;  // one step of a partner's course per ms

bool Covers(uint16_t reg, uint8_t bytes, uint16_t target) {
  return target >= reg && target < reg + bytes;
}

// Puts a function of the endpoint on the bus: configuration accesses at its location reach it.
class EndpointWindow : public ConfigSpace {
 public:
  explicit EndpointWindow(ConfigSpace& function) : function_(function) {}
  uint32_t Read(uint16_t reg, uint8_t bytes) override { return function_.Read(reg, bytes); }
  void Write(uint16_t reg, uint8_t bytes, uint32_t value) override { function_.Write(reg, bytes, value); }

 private:
  ConfigSpace& function_;
};

}  // namespace

GppRootPort& GppRootPort::Attach(ChipsetCore& core, uint8_t port, const LinkPartner& partner) {
  GppRootPort& model = core.bus().AddPciFunction<GppRootPort>({0, kDevice, port}, core.bus(), port, partner);
  core.Bridge().Claim({BridgeSpace::Bank::Direct, PortRegister(port, kTrainingStateRegister)}, model);
  return model;
}

GppRootPort::GppRootPort(Bus& bus, uint8_t port, const LinkPartner& partner)
    : bus_(bus), port_(port), partner_(partner) {
  if (partner_.kind != LinkPartnerKind::None && partner_.endpoint) {
    endpoint_ = std::make_unique<PcieEndpoint>(*partner_.endpoint);
  }
  PresetRegisters();

  // What the platform's training at power-on left.
  switch (partner_.kind) {
    case LinkPartnerKind::Gen2: linked_ = true, speed_ = 2; break;
    case LinkPartnerKind::FailsGen2:
    case LinkPartnerKind::Gen1: linked_ = true, speed_ = 1; break;
    case LinkPartnerKind::Silent: linked_ = partner_.polls != 0, speed_ = 2; break;
    case LinkPartnerKind::None:
    case LinkPartnerKind::NoLink: break;
  }
  states_ = linked_ ? kStateLinkUp : 0;
  Poke(kLinkStatus, 2, linked_ ? speed_ | kLinkStatusWidthX1 | kLinkStatusActive : 0);
}

void GppRootPort::PresetRegisters() {
  for (uint16_t reg = 0; reg < kSize; reg += 4) Poke(reg, 4, 0);
  Poke(0x06, 2, kStatusCapabilityList);
  Poke(0x09, 3, kBridgeClass);
  Poke(0x0E, 1, port_ == 0 ? kMultiFunction | kHeaderTypeBridge : kHeaderTypeBridge);
  Poke(0x34, 1, kPciExpressCapability);
  Poke(kPciExpressCapability, 1, kPciExpressId);
  Poke(kPciExpressCapability + 2, 2, kRootPortCapabilities);
  Poke(kPciExpressCapability + 0x0C, 4, kLinkCapabilities | (uint32_t{port_} << 24));
  Poke(kLinkControl2, 1, 2);
}

void GppRootPort::LoseState() {
  PresetRegisters();
  trainingSinceNs_.reset();
  polls_ = 0;
  states_ = 0;
  linked_ = false;
  speed_ = 0;
  target_ = 2;
  if (endpoint_) {
    for (auto& function : endpoint_->functions) function->Reset();
  }
  PlaceEndpoint();
}

bool GppRootPort::LinkUp() {
  Advance();
  return linked_;
}

uint8_t GppRootPort::LinkSpeed() {
  Advance();
  return linked_ ? speed_ : 0;
}

uint32_t GppRootPort::Read(uint16_t reg, uint8_t bytes) {
  Advance();
  return ConfigSpace::Read(reg, bytes);
}

void GppRootPort::Write(uint16_t reg, uint8_t bytes, uint32_t value) {
  const uint32_t status = Peek(kLinkStatus, 2);
  ConfigSpace::Write(reg, bytes, value);
  Poke(kLinkStatus, 2, status);  // read-only
  if (Covers(reg, bytes, kLinkControl2)) StartTraining(Peek(kLinkControl2, 1) & 0x0F);
  if (Covers(reg, bytes, kSecondaryBus)) PlaceEndpoint();
}

uint32_t GppRootPort::ReadRegister(BridgeSpace::Register) {
  if (trainingSinceNs_) ++polls_;
  Advance();
  return states_;
}

void GppRootPort::Advance() {
  if (!trainingSinceNs_) return;
  const uint64_t elapsedSteps = (bus_.Now() - *trainingSinceNs_) / kNsPerTrainingStep;
  const bool turned = std::max<uint64_t>(polls_, elapsedSteps) >= partner_.polls;
  const uint8_t linkedSpeed = partner_.kind == LinkPartnerKind::Gen1 ? 1 : target_;
  switch (partner_.kind) {
    case LinkPartnerKind::None: break;
    case LinkPartnerKind::Gen2:
    case LinkPartnerKind::Gen1:
      if (!turned) {
        EnterState(kStateProgress);
      } else if (!linked_) {
        linked_ = true, speed_ = linkedSpeed;
      }
      break;
    case LinkPartnerKind::FailsGen2:
      if (!turned) {
        EnterState(kStateProgress);
      } else if (target_ >= 2) {
        if ((states_ & 0xFF00) >> 8 != partner_.fail_state) {
          EnterState(partner_.fail_state);
          EnterState(kStateProgress);
        }
      } else if (!linked_) {
        linked_ = true, speed_ = 1;
      }
      break;
    case LinkPartnerKind::NoLink: EnterState(kStateProgress); break;
    case LinkPartnerKind::Silent:
      if (partner_.polls == 0 || !turned) {
        EnterState(partner_.silent_state);
      } else if (!linked_) {
        linked_ = true, speed_ = target_;
      }
      break;
  }
  if (linked_ && (states_ & 0xFF) != kStateLinkUp) {
    EnterState(kStateLinkUp);
    Poke(kLinkStatus, 2, speed_ | kLinkStatusWidthX1 | kLinkStatusActive);
    PlaceEndpoint();
  }
}

// The state register is read-only.
void GppRootPort::WriteRegister(BridgeSpace::Register, uint32_t) {}

void GppRootPort::StartTraining(uint8_t target) {
  target_ = static_cast<uint8_t>(std::clamp<int>(target, 1, 2));
  trainingSinceNs_ = bus_.Now();
  polls_ = 0;
  states_ = 0;
  linked_ = false;
  speed_ = 0;
  Poke(kLinkStatus, 2, 0);
  PlaceEndpoint();
}

void GppRootPort::EnterState(uint8_t state) {
  if ((states_ & 0xFF) != state) states_ = (states_ << 8) | state;
}

void GppRootPort::PlaceEndpoint() {
  std::optional<uint8_t> wanted;
  const auto secondary = static_cast<uint8_t>(Peek(kSecondaryBus, 1));
  if (endpoint_ && linked_ && secondary != 0) wanted = secondary;
  if (wanted == placedBus_) return;
  if (placedBus_) {
    for (uint8_t function = 0; function < endpoint_->functions.size(); ++function) {
      bus_.RemovePciFunction({*placedBus_, 0, function});
    }
    placedBus_.reset();
  }
  if (!wanted) return;
  for (uint8_t function = 0; function < kFunctionsPerDevice; ++function) {
    if (bus_.PciFunction({*wanted, 0, function}) != nullptr) return;  // taken: stays unreachable
  }
  for (uint8_t function = 0; function < endpoint_->functions.size(); ++function) {
    bus_.AddPciFunction<EndpointWindow>({*wanted, 0, function}, *endpoint_->functions[function]);
  }
  placedBus_ = wanted;
}

}  // namespace sim
