#include "chipset_smm/gpp_port_training.h"

#include "chipset_smm/gpp_port.h"
#include "chipset_smm/register_reads.h"
#include "chipset_smm/support_routines.h"
#include "foundation/register_table.h"

namespace {

constexpr UINT8 kTrainingStartCode = 0x90;
constexpr UINT8 kTrainingEndCode = 0x9F;

// Training states of port register 0xA5: four 6-bit state numbers, one a byte.
constexpr UINT32 kTrainingStateRegister = 0xA5;
constexpr UINT32 kTrainingStateBits = 0x3F3F3F3F;
constexpr UINT32 kStateLinkUp = 0x10;
constexpr UINT32 kStateLastSilent = 0x04;  // states up to this one show no progress
constexpr UINT32 kStateGen2FailedA = 0x29;
constexpr UINT32 kStateGen2FailedB = 0x2A;

// At most 0x4000 passes of 1000 us; from the 201st pass on, ports that never went beyond state 4
// are given up.
constexpr UINT32 kPollPasses = 0x4000;
constexpr UINT32 kSilentGiveUpBelow = 0x3F38;
constexpr UINT32 kPollPassMicroseconds = 1000;
constexpr UINT32 kTrainingSettleMicroseconds = 5000;

constexpr UINT8 kSpeedGen1 = 1;
constexpr UINT8 kSpeedGen2 = 2;
constexpr UINT32 kLinkControl2 = 0x88;  // target link speed in bits 3:0

// The endpoint probe gives the port buses 0/8/8 for a moment and reads the class code there.
constexpr UINT32 kProbeBusNumbers = 0x00080800;
constexpr UINT32 kProbeBus = 8;
constexpr UINT8 kDisplayClass = 0x03;

constexpr RegisterRow AbRow(UINT32 Address, UINT32 AndMask, UINT32 OrValue, RegisterRowCondition Condition = nullptr) {
  return ModifyRow(RegisterSpace::kAb, Address, kWidth32, AndMask, OrValue, Condition);
}

const ChipsetConfig* ConfigOf(const void* Context) {
  return static_cast<const ChipsetConfig*>(Context);
}

bool CoreLinkPmIsOne(const void* Context) {
  return ConfigOf(Context)->GppCoreLinkPm == 1;
}

// Core link power management, then the window-B bit. The first row stands for AbWrite(0x30,
// 0x40) followed by AbWrite(0x34, (AbRead(0x34) OR 0x1009) AND 0xFFFFFDEF): exactly the accesses
// of a windowed modify of register 0x40 (the OR bits lie outside the AND's cleared bits).
constexpr RegisterRow kPreludeRows[] = {
    AbRow(0x00000040, 0xFFFFFDEF, 0x1009, CoreLinkPmIsOne),
    AbRow(0x00000002, 0xFFFFFEFF, 0x100, CoreLinkPmIsOne),
    AbRow(0x00000002, 0xFFFFFFF7, 0x8, CoreLinkPmIsOne),
    AbRow(0x400000A4, 0xFFFFFFFF, 0x40000),
};

constexpr RegisterRow kCoreOptionRows[] = {
    AbRow(0xC0000054, 0xFBFFFFFF, 0x4000000),
    AbRow(0x20000010, 0xFFFFE3FF, 0x1000),
};

constexpr RegisterRow kPortConfigurationRows[] = {
    AbRow(0x200000C0, 0xFFFFFFFF, 0x400),
    AbRow(0x400000A0, 0xFFFFFF0F, 0x30),
    AbRow(0x400000B1, 0xFFFFFFFF, 0x80000),
    AbRow(0x400000B1, 0xFFFFFFFF, 0x10000000),
};

constexpr RegisterRow kOption310CoreRows[] = {
    AbRow(0xC0000310, 0xFFFFFF6F, 0x1C000002),
    AbRow(0xC0000314, 0xF8007FFF, 0),
};

// clang-format off
constexpr RegisterRow kOption310TailRows[] = {
    AbRow(0x20000010, 0xFF9BFFFF, 0),  AbRow(0xC00000F0, 0xFFFFFFFF, 0xC000),
    AbRow(0xC00000F4, 0xFFFFFFFF, 0x8), AbRow(0xC0000310, 0xFFFFFF7F, 0x80),
    AbRow(0x200000C0, 0xFFFFFDFF, 0x200),
};
// clang-format on

bool CoreLinkPmAndPortLinkPm(const void* Context) {
  return ConfigOf(Context)->GppCoreLinkPm != 0 && ConfigOf(Context)->GppPortLinkPm != 0;
}

// Lane configuration: the ports present and the value of the port-present register.
struct LaneConfiguration {
  UINT8 Config;
  UINT8 PresentMask;
  UINT32 PresentRegister;  // configuration, present ports << 4, absent ports << 12
};
constexpr LaneConfiguration kLaneConfigurations[] = {
    {0, 0x1, 0xE010},
    {2, 0x3, 0xC032},
    {3, 0x7, 0x8073},
    {4, 0xF, 0x00F4},
};

const LaneConfiguration& LaneConfigurationOf(UINT8 Config) {
  for (const LaneConfiguration& entry : kLaneConfigurations) {
    if (entry.Config == Config) return entry;
  }
  return kLaneConfigurations[0];
}

// Lanes to power down for a port without a link, by lane configuration and port, in normal and
// reversed lane order, and the port's bit for the port-present register.
struct LanePowerDown {
  UINT16 Lanes;
  UINT16 ReversedLanes;
  UINT16 PortBit;
};
constexpr LanePowerDown kNoLanes = {0, 0, 0};
// clang-format off
constexpr LanePowerDown kLanePowerDown[5][kGppPortCount] = {
    /* 0 */ {{0x0F0F, 0x0F0F, 0x1000}, kNoLanes, kNoLanes, kNoLanes},
    /* 1 */ {kNoLanes, kNoLanes, kNoLanes, kNoLanes},
    /* 2 */ {{0x0303, 0x0C0C, 0x1000}, {0x0C0C, 0x0303, 0x2000}, kNoLanes, kNoLanes},
    /* 3 */ {{0x0303, 0x0C0C, 0x1000}, {0x0404, 0x0202, 0x2000}, {0x0808, 0x0101, 0x4000}, kNoLanes},
    /* 4 */
    {{0x0101, 0x0808, 0x1000}, {0x0202, 0x0404, 0x2000}, {0x0404, 0x0202, 0x4000},
     {0x0808, 0x0101, 0x8000}},
};
// clang-format on

// The port that GppReservedPort names (1-based), or kGppPortCount when it names none of the four.
UINT32 ReservedPortIndex(const ChipsetConfig* Config) {
  UINT32 reserved = Config->GppReservedPort;
  return reserved >= 1 && reserved <= kGppPortCount ? reserved - 1 : kGppPortCount;
}

bool InMask(UINT32 Mask, UINT32 Port) {
  return (Mask & (1u << Port)) != 0;
}

void ApplySecondGenerationSettings(ChipsetConfig* Config, UINT32 Mask) {
  for (UINT32 port = 0; port < kGppPortCount; ++port) {
    if (!InMask(Mask, port)) continue;
    AbModify(GppPortRegister(port, 0xA4), 0xFFFFFFFF, 0x20000001);
    AbModify(0xC0000340 + 4 * port, 0xFFFFFFFF, 0x200000);
    AbModify(GppPortRegister(port, 0xA2), 0xFFFFDFFF, 0);
    AbModify(GppPortRegister(port, 0xC0), 0xFFFF7FFF, 0);
    PciModify(GppPortPci(port, kLinkControl2), kWidth8, 0xF0, kSpeedGen2);
    Config->GppPort[port].Speed = kSpeedGen2;
  }
}

// The reserved port keeps whatever speed it has: it is never set to the first generation.
void ApplyFirstGenerationSettings(ChipsetConfig* Config, UINT32 Mask) {
  const UINT32 reserved = ReservedPortIndex(Config);
  for (UINT32 port = 0; port < kGppPortCount; ++port) {
    if (!InMask(Mask, port) || port == reserved) continue;
    AbModify(0xC0000340 + 4 * port, 0xFFDFFFFF, 0);
    AbModify(GppPortRegister(port, 0xA4), 0xFFFFFFFE, 0x20000000);
    AbModify(GppPortRegister(port, 0xA2), 0xFFFFFFFF, 0x2000);
    AbModify(GppPortRegister(port, 0xC0), 0xFFFF7FFF, 0);
    PciModify(GppPortPci(port, kLinkControl2), kWidth8, 0xF0, kSpeedGen1);
    Config->GppPort[port].Speed = kSpeedGen1;
  }
}

void ConfigurePorts(ChipsetConfig* Config) {
  if (Config->GppLinkConfig == 1 || Config->GppLinkConfig > 4) Config->GppLinkConfig = 0;
  const LaneConfiguration& lanes = LaneConfigurationOf(Config->GppLinkConfig);
  for (UINT32 port = 0; port < kGppPortCount; ++port) {
    Config->GppPort[port].Enable &= static_cast<UINT8>((lanes.PresentMask >> port) & 1);
  }
  AbWrite(kGppPresentRegister, lanes.PresentRegister);
  ApplyRegisterRows(kPortConfigurationRows);
  for (UINT32 port = 0; port < kGppPortCount; ++port) {
    AbModify(GppPortRegister(port, 0xA0), 0xFFFF000F, 0x6910);
    AbModify(GppPortRegister(port, 0x6A), 0xFFFFFFFD, 0);
  }
  // Re-apply the speed each port trained at before sleep; hot-plug ports train afresh.
  for (UINT32 port = 0; port < kGppPortCount; ++port) {
    GppPortRecord& record = Config->GppPort[port];
    if (record.HotPlug == 1) {
      record.LinkUp = 0;
    } else if (record.Speed == kSpeedGen1) {
      ApplyFirstGenerationSettings(Config, 1u << port);
    } else {
      ApplySecondGenerationSettings(Config, 1u << port);
    }
  }
  Config->GppGen2Capable = static_cast<UINT8>(AbRead(GppPortRegister(0, 0xA4)) & 1);
}

// A port whose state bytes name a failed second-generation attempt, looking from the lowest byte.
bool ShowsGen2Failure(UINT32 States) {
  for (UINT32 byte = 0; byte < 4; ++byte) {
    UINT32 state = (States >> (8 * byte)) & 0xFF;
    if (state == kStateGen2FailedA || state == kStateGen2FailedB) return true;
  }
  return false;
}

// Polls the ports in Mask and returns those that failed (only looked for when CheckFailure) or
// never finished. Only one port can complete per pass: the pass ends at the first port found
// linked, and the later ports are looked at in the next pass.
UINT32 PollLinkTraining(ChipsetConfig* Config, UINT32 Mask, bool CheckFailure) {
  UINT32 pending = Mask;
  UINT32 silent = Mask;
  UINT32 failed = 0;
  for (UINT32 passes = kPollPasses; passes != 0 && pending != 0; --passes) {
    for (UINT32 port = 0; port < kGppPortCount; ++port) {
      if (!InMask(pending, port)) continue;
      const UINT32 states = AbRead(GppPortRegister(port, kTrainingStateRegister)) & kTrainingStateBits;
      const UINT32 current = states & 0xFF;
      if (current > kStateLastSilent) silent &= ~(1u << port);
      if (current == kStateLinkUp) {
        pending &= ~(1u << port);
        Config->GppPort[port].LinkUp = 1;
        break;
      }
      if (CheckFailure && ShowsGen2Failure(states)) {
        pending &= ~(1u << port);
        failed |= 1u << port;
      }
    }
    if (silent != 0 && passes - 1 < kSilentGiveUpBelow) pending &= ~silent;
    Stall(kPollPassMicroseconds);
  }
  // Only the pass limit leaves a port pending; named by the first one's training-state register.
  if (pending != 0) {
    NoteWaitExpired("GPP link training", GppPortRegister(__builtin_ctz(pending), kTrainingStateRegister));
  }
  return failed | pending;
}

void TrainLinks(ChipsetConfig* Config) {
  UINT32 mask = 0;
  for (UINT32 port = 0; port < kGppPortCount; ++port) {
    if (Config->GppPort[port].Enable == 1 && Config->GppPort[port].LinkUp == 0) mask |= 1u << port;
  }
  const UINT32 reserved = ReservedPortIndex(Config);
  if (reserved < kGppPortCount) mask &= ~(1u << reserved);
  Stall(kTrainingSettleMicroseconds);
  if (Config->GppGen2Enable != 0 && Config->GppGen2Capable != 0) {
    ApplySecondGenerationSettings(Config, mask);
    mask = PollLinkTraining(Config, mask, true);
    if (mask == 0) return;
  }
  ApplyFirstGenerationSettings(Config, mask);
  PollLinkTraining(Config, mask, false);
}

void SetUpTrainedPorts(ChipsetConfig* Config) {
  Config->GppDisplayMask = 0;
  UINT32 present = AbRead(kGppPresentRegister);
  AbModify(0x200000C1, 0xFFFFFFFF, 0x1);
  for (UINT32 port = 0; port < kGppPortCount; ++port) {
    const GppPortRecord& record = Config->GppPort[port];
    AbWrite(GppPortRegister(port, 0x21), 0xA8 + port);
    PciModify(GppPortPci(port, 0x68), kWidth16, 0xF3FF, 0);
    if (record.LinkUp == 1) {
      PciWrite32(GppPortPci(port, 0x18), kProbeBusNumbers);
      if (PciRead8(MakePciAddress(kProbeBus, 0, 0, 0x0B)) == kDisplayClass) {
        Config->GppDisplayMask |= static_cast<UINT8>(1u << port);
      }
      PciWrite32(GppPortPci(port, 0x18), 0);
    } else if (record.Enable == 0 || record.HotPlug == 0) {
      present &= ~(1u << (port + 4));
    }
    if (record.HotPlug == 1) {
      AbModify(GppPortRegister(port, 0x10), 0xFFFFFFFF, 0x8);
      PciModify(GppPortPci(port, 0x5B), kWidth8, 0xFF, 0x01);  // slot implemented
      PciModify(GppPortPci(port, 0x6C), kWidth8, 0xFF, 0x40);  // hot-plug capable
      AbModify(GppPortRegister(port, 0x20), 0xFFF7FFFF, 0);
    }
  }
  // With no port left present the register says "no port in use" and loses its configuration.
  if (Config->GppPortMaskFixed == 0) {
    if ((present & kGppPresentPortsMask) == 0) {
      present = kGppNoPortInUse;
    } else if ((present & 0xE0) != 0 && (present & 0x10) == 0) {
      present |= 0x10;
    }
    AbWrite(kGppPresentRegister, present);
  }
  for (UINT32 port = 0; port < kGppPortCount; ++port) {
    const UINT8 value = PciRead8(GppPortPci(port, 0x80));
    if (value == 0xFF) continue;
    PciWrite8(GppPortPci(port, 0x80), static_cast<UINT8>((value & 0xF0) | 0x06));
    AbModify(GppPortRegister(port, 0x70), 0xFFFFFFFF, 0x80000);
    AbModify(GppPortRegister(port, 0x20), ~0x80000u, 0);
  }
}

void ApplyCoreSettings(const ChipsetConfig* Config) {
  if (Config->GppOption310 != 0) {
    ApplyRegisterRows(kOption310CoreRows);
    for (UINT32 port = 0; port < kGppPortCount; ++port) {
      if (PciRead32(GppPortPci(port, 0x00)) == 0xFFFFFFFF) continue;
      AbModify(GppPortRegister(port, 0x6A), 0xFFFFFFFD, 0);
      AbModify(GppPortRegister(port, 0x70), 0xFFFFE000, 0);
    }
    ApplyRegisterRows(kOption310TailRows);
  } else {
    AbModify(0xC00000F0, 0xFFFFFFFD, 0);
  }
  AbModify(0xC00000B8, 0xE8FFFEFF, 0x15000100);
}

// Runs whether or not the ports were trained. When the training was skipped GppLinkConfig may
// still hold a value outside 0, 2, 3 and 4: such a configuration names no lanes, so nothing is
// powered down. A reserved port outside 1..4 names no port and marks none as linked.
void PowerDownUnusedLanes(ChipsetConfig* Config) {
  if (Config->GppLanePowerDown == 0 || Config->GppLanePowerDownInhibit != 0) return;
  const UINT32 reserved = ReservedPortIndex(Config);
  if (reserved < kGppPortCount) Config->GppPort[reserved].LinkUp = 1;
  const bool reversed = Config->GppLaneReversal != 0;
  UINT32 lanes = 0;
  UINT32 ports = 0;
  if (Config->GppLinkConfig <= 4) {
    for (UINT32 port = 0; port < kGppPortCount; ++port) {
      if (Config->GppPort[port].LinkUp != 0) continue;
      const LanePowerDown& entry = kLanePowerDown[Config->GppLinkConfig][port];
      lanes |= reversed ? entry.ReversedLanes : entry.Lanes;
      ports |= entry.PortBit;
    }
  }
  if (!CoreLinkPmAndPortLinkPm(Config)) return;
  AbModify(kGppPresentRegister, 0xFFFFFEFF, ports);
  AbModify(0x00000040, 0xFFFFFDEF, 0x1009);
  AbModify(0xC0000090, 0xFFFFFFFF, 0x80040);
  AbModify(0x20000065, 0xFFFFFFFF, (lanes & 0xF) == 0xF ? lanes | 0x0CFF0000 : lanes);
  AbModify(0x20000040, 0xFFFFFDEF, 0x1009);
}

}  // namespace

void GppPortTraining(ChipsetConfig* Config) {
  PostCode(kTrainingStartCode);
  ApplyRegisterRows(kPreludeRows, Config);
  AbModify(0xC000031C, 0xFFFFFFFF, Config->GppLaneReversal != 0 ? 1 : 0);
  AbModify(0xC0000090, 0xFFFFFFFF, 0x100000);
  if (Config->GppEnable != 0) {
    GppResetPulse(Config);
    ConfigurePorts(Config);
    if (Config->GppCoreOption == 1) ApplyRegisterRows(kCoreOptionRows);
    TrainLinks(Config);
    SetUpTrainedPorts(Config);
    ApplyCoreSettings(Config);
    if (Config->GppOptionF4 != 0) AbModify(0xC00000F4, 0xFFFFFFFF, 0x1);
  }
  PowerDownUnusedLanes(Config);
  PostCode(kTrainingEndCode);
}
