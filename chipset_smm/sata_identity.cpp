// SATA identity and PHY (first resume phase): port disables, the class code and device ID of the
// configured mode, the subsystem IDs, the IDE interrupt routing and the PHY table.
#include "chipset_smm/register_reads.h"
#include "chipset_smm/sata_controller.h"
#include "foundation/register_table.h"

namespace {

// SataMode values.
constexpr UINT8 kModeNativeIde = 0;
constexpr UINT8 kModeRaid = 1;
constexpr UINT8 kModeAhci = 2;
constexpr UINT8 kModeLegacyIde = 3;
constexpr UINT8 kModeIdeThenAhci = 4;
constexpr UINT8 kModeAhci7804 = 5;
constexpr UINT8 kModeIdeThenAhci7804 = 6;

struct SataIdentity {
  UINT32 ClassCodeRevision;  // register 0x08
  UINT16 DeviceId;           // register 0x02
};
// By mode index: SataMode with 5 mapped to 2 and 6 mapped to 4.
// clang-format off
constexpr SataIdentity kSataIdentities[] = {
    {0x01018F40, 0x7800},
    {0x01040040, 0x7802},
    {0x01060140, 0x7801},
    {0x01018A40, 0x7800},
    {0x01018F40, 0x7800},
};
// clang-format on
constexpr UINT16 kRaid5DeviceId = 0x7803;
constexpr UINT16 kRaidDeviceId = 0x7802;
constexpr UINT8 kRaidStrapIndex = 0x10;
constexpr UINT8 kRaidStrapBit = 0x20;
constexpr UINT32 kIdeClassCodeRevision = 0x01018F40;

// PHY selector (register 0x80) and value (register 0x98) pairs.
struct PhyRow {
  UINT16 Selector;
  UINT32 Value;
};
// clang-format off
constexpr PhyRow kPhyTable[] = {
    {0x0030, 0x0057A607}, {0x0031, 0x0057A607}, {0x0032, 0x0057A407}, {0x0033, 0x0057A407},
    {0x0034, 0x0057A607}, {0x0035, 0x0057A607}, {0x0036, 0x0057A403}, {0x0037, 0x0057A403},
    {0x0120, 0x00071302}, {0x0110, 0x00174101},
};
// clang-format on
constexpr UINT32 kPhySelect = 0x80;
constexpr UINT32 kPhyData = 0x98;

// Interrupt routing index of the IDE controller, behind ports 0xC00/0xC01.
constexpr UINT16 kRouteIndexPort = 0xC00;
constexpr UINT16 kRouteDataPort = 0xC01;
constexpr UINT8 kIdeRouteIndex = 0x08;

constexpr RegisterRow PciRow(PciAddress Address, AccessWidth Width, UINT32 AndMask, UINT32 OrValue) {
  return ModifyRow(RegisterSpace::kPci, Address, Width, AndMask, OrValue);
}

constexpr RegisterRow kUnlockRows[] = {
    PciRow(SataPci(0x40), kWidth8, 0xFF, 0x11),
    PciRow(IdePci(0x40), kWidth8, 0xFF, 0x01),
    PciRow(SataPci(0x4B), kWidth8, 0xFF, 0x80),
};

constexpr RegisterRow kIdeCapabilityRows[] = {
    PciRow(IdePci(0x34), kWidth8, 0, 0),
    PciRow(IdePci(0x06), kWidth8, 0xEF, 0),
};

// clang-format off
constexpr RegisterRow kPhyCloseRows[] = {
    PciRow(SataPci(kPhySelect), kWidth16, 0, 0x0110),
    PciRow(SataPci(0x9C), kWidth32, 0xFFFFFF8F, 0x20),
    PciRow(SataPci(kPhySelect), kWidth16, 0, 0x0010),
    PciRow(IdePci(0x40), kWidth8, 0xFE, 0),
    PciRow(SataPci(0x40), kWidth8, 0xFE, 0),
};
// clang-format on

// Register 0x4B bits 5:4 from two option flags, written back whole.
void SetOptionBits(PciAddress Register, UINT8 OptionA, UINT8 OptionB) {
  UINT8 value = PciRead8(Register) & 0xCF;
  if (OptionA != 0) value |= 0x10;
  if (OptionB != 0) value |= 0x20;
  PciWrite8(Register, value);
}

bool IsIdeTypeMode(UINT8 Mode) {
  return Mode == kModeNativeIde || Mode == kModeLegacyIde;
}

// The identity of a mode, or null for a mode above 6. Such a mode has no identity in the
// tables: the step then leaves the class code, device ID and subsystem ID as they are rather
// than give the controller one the configuration never asked for.
const SataIdentity* IdentityOf(UINT8 Mode) {
  if (Mode == kModeAhci7804) return &kSataIdentities[kModeAhci];
  if (Mode == kModeIdeThenAhci7804) return &kSataIdentities[kModeIdeThenAhci];
  if (Mode < sizeof(kSataIdentities) / sizeof(kSataIdentities[0])) return &kSataIdentities[Mode];
  return nullptr;
}

void RouteIdeInterrupt(const ChipsetConfig* Config) {
  const UINT8 index = kIdeRouteIndex;
  IoWrite(kRouteIndexPort, kWidth8, &index);
  UINT8 value = 0;
  IoRead(kRouteDataPort, kWidth8, &value);
  value &= 0x0F;
  if (Config->SataMode == kModeLegacyIde) {
    value |= 0x50;
  } else if (Config->IdeCombined == 1) {
    value |= 0xF0;
  }
  IoWrite(kRouteDataPort, kWidth8, &value);
}

}  // namespace

void SataIdentityAndPhy(ChipsetConfig* Config) {
  Config->SataDisableMask = SataPortMask(Config->SataDisablePort);
  ApplyRegisterRows(kUnlockRows);
  PciModify(SataPci(kSataPortDisableRegister), kWidth8, 0, Config->SataDisableMask);
  ApplyRegisterRows(kIdeCapabilityRows);

  const UINT8 mode = Config->SataMode;
  if (IsIdeTypeMode(mode)) SetOptionBits(SataPci(0x4B), Config->SataRegOptA, Config->SataRegOptB);
  if (Config->SataEightPorts == 0) {
    SetOptionBits(IdePci(0x4B), Config->IdeRegOptA, Config->IdeRegOptB);
  }
  if (Config->IdeCombined == 1 && mode != kModeLegacyIde) {
    PciModify(IdePci(0x08), kWidth32, 0, kIdeClassCodeRevision);
  }
  const SataIdentity* identity = IdentityOf(mode);
  if (identity != nullptr) PciModify(SataPci(0x08), kWidth32, 0, identity->ClassCodeRevision);
  if (mode == kModeLegacyIde) PciModify(IdePci(0x09), kWidth8, 0, 0x8F);
  if (Config->IdeSsid != 0) PciModify(IdePci(0x2C), kWidth32, 0, Config->IdeSsid);

  if (identity != nullptr) {
    UINT32 ssid = Config->SataSsidIde;
    UINT16 deviceId = identity->DeviceId;
    if (mode == kModeRaid) {
      ssid = Config->SataSsidRaid5;
      deviceId = kRaid5DeviceId;
      UINT8 strap = kRaidStrapIndex;
      PmIndexedRead(&strap);
      if ((strap & kRaidStrapBit) != 0 || Config->SataRaidAltId == 1) {
        ssid = Config->SataSsidRaid;
        deviceId = kRaidDeviceId;
      }
    }
    if (mode == kModeAhci || mode == kModeIdeThenAhci || mode == kModeAhci7804 || mode == kModeIdeThenAhci7804) {
      ssid = Config->SataSsidAhci;
    }
    PciModify(SataPci(0x02), kWidth16, 0, deviceId);
    PciModify(SataPci(0x2C), kWidth32, 0, ssid);
  }

  RouteIdeInterrupt(Config);
  for (const PhyRow& row : kPhyTable) {
    PciModify(SataPci(kPhySelect), kWidth16, 0, row.Selector);
    PciModify(SataPci(kPhyData), kWidth32, 0, row.Value);
  }
  ApplyRegisterRows(kPhyCloseRows);
  if (IsChipsetRevisionAtLeast12()) ApplyRegisterRows(kSataRevision12Rows, kSataRevision12RowCount);
  PciModify(SataPci(0x4C), kWidth32, 0xFFCBFFFF, 0x340000);
}
