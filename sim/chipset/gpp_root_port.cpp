/*
 * Models a PCI Express root port whose link trains in simulated time without a timer. A write to
 * kLinkControl2 makes StartTraining drop the link and choose a course from the target speed, the
 * bridge settings, the reset line and the partner. Advance, run by configuration reads, state
 * register reads and link queries, then moves along that course. PlaceEndpoint matches the
 * endpoint's presence on the bus to the link and the secondary bus number, so it must run after a
 * change to either.
 */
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
constexpr uint16_t kLinkStatusWidthShift = 4;
constexpr uint16_t kLinkStatusActive = 0x2000;
constexpr uint32_t kTrainingStateRegister = 0xA5;
constexpr uint32_t kDeEmphasisRegister = 0xA2;
constexpr uint32_t kRatesRegister = 0xA4;
constexpr uint32_t kHoldRegister = 0xC0;
constexpr uint32_t kLaneRateBase = 0xC0000340;
constexpr uint32_t kDeEmphasis3p5Db = 0x2000;
constexpr uint32_t kRatesFromRegister = 0x20000000;
constexpr uint32_t kRates5GtOffered = 0x00000001;
constexpr uint32_t kTrainingHeld = 0x8000;
constexpr uint32_t kLanes5Gt = 0x00200000;
constexpr uint8_t kSpeedChangeFailed = 0x2A;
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
  // Not owned: the bus gets this forwarder, so taking it off the bus leaves the endpoint function
  // and its registers intact.
  ConfigSpace& function_;
};

}  // namespace

GppRootPort& GppRootPort::Attach(ChipsetCore& core, uint8_t port, const LinkPartner& partner,
                                 const GppSlotResetLine* resetLine) {
  GppRootPort& model = core.bus().AddPciFunction<GppRootPort>({0, kDevice, port}, core, port, partner, resetLine);
  for (uint32_t reg : {kTrainingStateRegister, kDeEmphasisRegister, kRatesRegister, kHoldRegister}) {
    core.Bridge().Claim({BridgeSpace::Bank::Direct, PortRegister(port, reg)}, model);
  }
  // The lane rate registers lie 4 apart, one per port: port 2 claims 0xC0000348.
  core.Bridge().Claim({BridgeSpace::Bank::Direct, kLaneRateBase + 4u * port}, model);
  return model;
}

// The bridge's lane configuration must be in place before construction, because Lanes reads it for
// the width that ComeUp puts into the link status.
GppRootPort::GppRootPort(ChipsetCore& core, uint8_t port, const LinkPartner& partner, const GppSlotResetLine* resetLine)
    : bus_(core.bus()), bridge_(core.Bridge()), resetLine_(resetLine), port_(port), partner_(partner) {
  if (partner_.kind != LinkPartnerKind::None && partner_.endpoint) {
    endpoint_ = std::make_unique<PcieEndpoint>(*partner_.endpoint);
  }
  PresetRegisters();

  // What the platform's training at power-on left: the link, and the settings of its speed.
  switch (partner_.kind) {
    case LinkPartnerKind::Gen2: linked_ = true, speed_ = 2; break;
    case LinkPartnerKind::FailsGen2:
    case LinkPartnerKind::Gen1: linked_ = true, speed_ = 1; break;
    // A silent partner with polls 0 starts without a link. Its speed_ of 2 still selects the 5
    // GT/s settings below, while LinkSpeed reports 0.
    case LinkPartnerKind::Silent: linked_ = partner_.polls != 0, speed_ = 2; break;
    case LinkPartnerKind::None:
    case LinkPartnerKind::NoLink: break;
  }
  settings_.hold = 0;
  if (speed_ == 1) {
    settings_ = {kDeEmphasis3p5Db, kRatesFromRegister, 0, 0};
    Poke(kLinkControl2, 1, 1);
  } else if (speed_ == 2) {
    settings_ = {0, kRatesFromRegister | kRates5GtOffered, 0, kLanes5Gt};
  }
  states_ = linked_ ? kStateLinkUp : 0;
  width_ = Lanes();
  if (linked_) ComeUp(speed_);
}

void GppRootPort::PresetRegisters() {
  Clear();
  Poke(0x06, 2, kStatusCapabilityList);
  Poke(0x09, 3, kBridgeClass);
  // Only function 0 carries the multi-function bit (0x81 for port 0), which tells enumeration to
  // look for the other functions of the device.
  Poke(0x0E, 1, port_ == 0 ? kMultiFunction | kHeaderTypeBridge : kHeaderTypeBridge);
  Poke(0x34, 1, kPciExpressCapability);
  Poke(kPciExpressCapability, 1, kPciExpressId);
  Poke(kPciExpressCapability + 2, 2, kRootPortCapabilities);
  Poke(kPciExpressCapability + 0x0C, 4, kLinkCapabilities | (uint32_t{port_} << 24));
  Poke(kLinkControl2, 1, 2);
}

void GppRootPort::LoseState() {
  PresetRegisters();
  settings_ = {};
  course_ = Course::Detect;
  trainingSinceNs_.reset();
  polls_ = 0;
  states_ = 0;
  linked_ = false;
  speed_ = 0;
  width_ = 0;
  if (endpoint_) {
    for (auto& function : endpoint_->functions) function->Reset();
  }
  // Comes last: with linked_ false and the bus number cleared, this takes the endpoint's functions
  // off the bus.
  PlaceEndpoint();
}

bool GppRootPort::LinkUp() {
  Advance();
  return linked_;
}

uint8_t GppRootPort::LinkSpeed() {
  Advance();
  // speed_ can outlive the link, for example after a lane power-down, so linked_ decides.
  return linked_ ? speed_ : 0;
}

uint8_t GppRootPort::LinkWidth() {
  Advance();
  return linked_ ? width_ : 0;
}

uint32_t GppRootPort::Read(uint16_t reg, uint8_t bytes) {
  Advance();
  return ConfigSpace::Read(reg, bytes);
}

void GppRootPort::Write(uint16_t reg, uint8_t bytes, uint32_t value) {
  const uint32_t status = Peek(kLinkStatus, 2);
  ConfigSpace::Write(reg, bytes, value);
  Poke(kLinkStatus, 2, status);  // read-only
  // The target is read back from the stored byte, so a wider write that covers it works too. Such
  // a write restarts training even if the value is unchanged. This follows the status restore,
  // since StartTraining clears the status itself.
  if (Covers(reg, bytes, kLinkControl2)) StartTraining(Peek(kLinkControl2, 1) & 0x0F);
  if (Covers(reg, bytes, kSecondaryBus)) PlaceEndpoint();
}

uint32_t* GppRootPort::SettingsRegister(BridgeSpace::Register reg) {
  if (reg.number == PortRegister(port_, kDeEmphasisRegister)) return &settings_.deEmphasis;
  if (reg.number == PortRegister(port_, kRatesRegister)) return &settings_.rates;
  if (reg.number == PortRegister(port_, kHoldRegister)) return &settings_.hold;
  if (reg.number == kLaneRateBase + 4u * port_) return &settings_.laneRate;
  return nullptr;
}

uint32_t GppRootPort::ReadRegister(BridgeSpace::Register reg) {
  if (const uint32_t* setting = SettingsRegister(reg)) return *setting;
  // Counted before Advance so that this read can be the one that turns the course: with polls = 3,
  // the third read already shows the result.
  if (trainingSinceNs_) ++polls_;
  Advance();
  return states_;
}

// The settings registers take what is written; the state register is read-only.
void GppRootPort::WriteRegister(BridgeSpace::Register reg, uint32_t value) {
  // Settings take effect at the next StartTraining; a course already under way keeps the choice it
  // began with.
  if (uint32_t* setting = SettingsRegister(reg)) *setting = value;
}

// The low four bits of the lane configuration split four lanes among the ports. The power-on value
// 0xF4 gives 4, one lane per port; the reset value 0xE010 gives 0, all four on port 0. A width of
// 0 means the port is absent and cannot train.
uint8_t GppRootPort::Lanes() const {
  switch (bridge_.Peek({BridgeSpace::Bank::Direct, kLaneConfiguration}) & 0x0F) {
    case 0: return port_ == 0 ? 4 : 0;
    case 2: return port_ <= 1 ? 2 : 0;
    case 3: return port_ == 0 ? 2 : port_ <= 2 ? 1 : 0;
    case 4: return 1;
    default: return 0;
  }
}

uint8_t GppRootPort::LaneMask() const {
  const uint8_t lanes = Lanes();
  uint8_t first = 0;
  switch (bridge_.Peek({BridgeSpace::Bank::Direct, kLaneConfiguration}) & 0x0F) {
    case 2: first = 2 * port_; break;
    // In this split port 0 has lanes 0-1, so port 1 starts at lane 2 and port 2 at lane 3. For
    // port 2 the mask is 0b1000, or 0b0001 with lane reversal.
    case 3: first = port_ == 0 ? 0 : port_ + 1; break;
    case 4: first = port_; break;
    default: break;
  }
  uint8_t mask = static_cast<uint8_t>(((1u << lanes) - 1) << first);
  if ((bridge_.Peek({BridgeSpace::Bank::Direct, kLaneReversal}) & 1) != 0) {
    uint8_t reversed = 0;
    for (uint8_t lane = 0; lane < 4; ++lane) {
      if ((mask & (1u << lane)) != 0) reversed |= static_cast<uint8_t>(1u << (3 - lane));
    }
    mask = reversed;
  }
  return mask;
}

bool GppRootPort::LanesPoweredDown() const {
  const uint32_t powerDown = bridge_.Peek({BridgeSpace::Bank::Direct, kLanePowerDown});
  // A lane counts as down if its bit is set in either bits 3:0 or bits 11:8: 0x0200 takes down
  // lane 1. One such lane is enough to drop a wider link.
  const uint8_t down = static_cast<uint8_t>((powerDown | powerDown >> 8) & 0x0F);
  return (down & LaneMask()) != 0;
}

bool GppRootPort::PartnerHeldInReset() const {
  if (resetLine_ == nullptr) return false;
  return resetLine_->Asserted() || (partner_.needs_reset_pulse && !resetLine_->PulsedSincePowerUp());
}

// The old link goes first, and with it the endpoint's place on the bus. The course is then fixed
// once, so releasing the reset line or the hold bit later does not revive a port stuck in Detect;
// that takes another write to kLinkControl2.
void GppRootPort::StartTraining(uint8_t target) {
  trainingSinceNs_ = bus_.Now();
  polls_ = 0;
  states_ = 0;
  linked_ = false;
  speed_ = 0;
  width_ = Lanes();
  Poke(kLinkStatus, 2, 0);
  PlaceEndpoint();

  const bool gen2Partner = partner_.kind == LinkPartnerKind::Gen2 || partner_.kind == LinkPartnerKind::FailsGen2 ||
                           partner_.kind == LinkPartnerKind::Silent;
  const bool targets5Gt = target >= 2;
  // With kRatesFromRegister set, the rates setting decides what is offered; otherwise the offer
  // follows the target speed.
  const bool offers5Gt =
      (settings_.rates & kRatesFromRegister) != 0 ? (settings_.rates & kRates5GtOffered) != 0 : targets5Gt;
  courseSpeed_ = offers5Gt && targets5Gt && gen2Partner ? 2 : 1;
  failState_ = partner_.fail_state;
  // The order of the cases is their priority: conditions that prevent training altogether come
  // before those that let it start and then fail.
  if (target == 0 || width_ == 0 || PartnerHeldInReset() || (settings_.hold & kTrainingHeld) != 0 ||
      partner_.kind == LinkPartnerKind::None) {
    course_ = Course::Detect;
  } else if (partner_.kind == LinkPartnerKind::NoLink || (offers5Gt && !targets5Gt && gen2Partner)) {
    course_ = Course::Retrain;
  } else if (courseSpeed_ == 2 && (settings_.laneRate & kLanes5Gt) == 0) {
    course_ = Course::FailsSpeedChange;
    // Replaces the partner's own fail state, because here the port's lane setting is the cause.
    failState_ = kSpeedChangeFailed;
  } else if (courseSpeed_ == 2 && partner_.kind == LinkPartnerKind::FailsGen2) {
    course_ = Course::FailsSpeedChange;
  } else if ((settings_.rates & kRatesFromRegister) != 0 && !offers5Gt &&
             (settings_.deEmphasis & kDeEmphasis3p5Db) == 0) {
    course_ = Course::Retrain;
  } else {
    course_ = partner_.kind == LinkPartnerKind::Silent ? Course::Silent : Course::Links;
  }
}

void GppRootPort::Advance() {
  if (linked_ && LanesPoweredDown()) {
    linked_ = false;
    // Ends the training too, so powering the lanes up again does not bring the link back by
    // itself.
    trainingSinceNs_.reset();
    states_ = 0;
    Poke(kLinkStatus, 2, 0);
    PlaceEndpoint();
  }
  if (!trainingSinceNs_) return;
  const uint64_t elapsedSteps = (bus_.Now() - *trainingSinceNs_) / kNsPerTrainingStep;
  // Either reads or time can turn the course, whichever is further along: polls = 3 is reached
  // after three state reads or 3 ms.
  const bool turned = std::max<uint64_t>(polls_, elapsedSteps) >= partner_.polls;
  switch (course_) {
    case Course::Detect: break;
    case Course::Retrain: EnterState(kStateProgress); break;
    case Course::Links:
      if (!turned) {
        EnterState(kStateProgress);
      } else if (!linked_) {
        ComeUp(courseSpeed_);
      }
      break;
    case Course::FailsSpeedChange:
      if (!turned) {
        // After the failure is recorded, the fail state sits in bits 15:8 beneath the progress
        // state. Testing that byte keeps later calls from recording it again.
        EnterState(kStateProgress);
      } else if ((states_ & 0xFF00) >> 8 != failState_) {
        EnterState(failState_);
        EnterState(kStateProgress);
      }
      break;
    case Course::Silent:
      // With polls 0 the course counts as turned at once, so this test is what keeps such a
      // partner from ever linking.
      if (partner_.polls == 0 || !turned) {
        EnterState(partner_.silent_state);
      } else if (!linked_) {
        ComeUp(courseSpeed_);
      }
      break;
  }
}

void GppRootPort::ComeUp(uint8_t speed) {
  linked_ = true;
  speed_ = speed;
  EnterState(kStateLinkUp);
  // Needs width_ set beforehand: second generation at x1 gives 2 | 1 << 4 | 0x2000 = 0x2012.
  Poke(kLinkStatus, 2, speed_ | uint32_t{width_} << kLinkStatusWidthShift | kLinkStatusActive);
  PlaceEndpoint();
}

void GppRootPort::EnterState(uint8_t state) {
  // The newest state is in bits 7:0 with up to three earlier ones above it. Skipping repeats keeps
  // frequent polling from pushing the history out.
  if ((states_ & 0xFF) != state) states_ = (states_ << 8) | state;
}

void GppRootPort::PlaceEndpoint() {
  std::optional<uint8_t> wanted;
  const auto secondary = static_cast<uint8_t>(Peek(kSecondaryBus, 1));
  if (endpoint_ && linked_ && secondary != 0) wanted = secondary;
  // Makes repeated calls harmless: nothing moves unless the wanted bus differs from the current
  // one.
  if (wanted == placedBus_) return;
  if (placedBus_) {
    for (uint8_t function = 0; function < endpoint_->functions.size(); ++function) {
      bus_.RemovePciFunction({*placedBus_, 0, function});
    }
    placedBus_.reset();
  }
  if (!wanted) return;
  for (uint8_t function = 0; function < kFunctionsPerDevice; ++function) {
    // Checked after the port's own windows are gone, so they cannot block a move. placedBus_ stays
    // empty here, and a later call tries again.
    if (bus_.PciFunction({*wanted, 0, function}) != nullptr) return;  // taken: stays unreachable
  }
  for (uint8_t function = 0; function < endpoint_->functions.size(); ++function) {
    bus_.AddPciFunction<EndpointWindow>({*wanted, 0, function}, *endpoint_->functions[function]);
  }
  placedBus_ = wanted;
}

}  // namespace sim
