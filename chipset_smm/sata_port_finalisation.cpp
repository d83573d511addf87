// SATA port finalisation (second and third resume phases): the switch to the AHCI identity for
// the modes that present IDE during enumeration, the error and status clears, and the update of
// the implemented ports and the port count after the disables.
#include "chipset_smm/register_reads.h"
#include "chipset_smm/sata_controller.h"

namespace {

constexpr UINT8 kModeIdeThenAhci = 4;
constexpr UINT8 kModeAhci7804 = 5;
constexpr UINT8 kModeIdeThenAhci7804 = 6;

constexpr UINT32 kAhciClassCodeRevision = 0x01060100;
constexpr UINT16 kAhciDeviceId = 0x7801;
constexpr UINT16 kAhci7804DeviceId = 0x7804;
constexpr UINT8 kGhcInterruptEnable = 0x02;
constexpr UINT32 kStatusClearedPorts = 6;

UINT32 CountBits(UINT32 Value) {
  UINT32 count = 0;
  for (; Value != 0; Value &= Value - 1) ++count;
  return count;
}

// Ports the controller has (here six ports are tested before eight), less the disabled ones; PI
// never ends empty, and CAP.NP follows the ports left.
void UpdateImplementedPorts(const ChipsetConfig* Config, UINT32 Abar) {
  UINT32 count = 4;
  if (Config->SataSixPorts == 1) {
    count = 6;
  } else if (Config->SataEightPorts == 1) {
    count = 8;
  }
  const UINT8 disabled = PciRead8(SataPci(kSataPortDisableRegister));
  for (UINT32 port = 0; port < count; ++port) {
    if ((disabled & (1u << port)) != 0) MemModify(Abar + kAhciPi, kWidth8, ~(1u << port), 0);
  }
  if (MemRead8(Abar + kAhciPi) == 0) MemModify(Abar + kAhciPi, kWidth8, 0x00, 0x01);
  const UINT32 implemented = CountBits(MemRead8(Abar + kAhciPi) & ((1u << count) - 1));
  MemModify(Abar + kAhciCap, kWidth8, 0xE0, (implemented != 0 ? implemented : 1) - 1);
}

}  // namespace

// As in the AHCI setup, every access through ABAR is skipped when the register block does not
// lie wholly outside SMRAM.
void SataPortFinalisation(const ChipsetConfig* Config) {
  if (Config->SataEnable == 0) return;
  UINT8 command = 0;
  const UINT32 abar = OpenSataController(Config, &command);
  const bool abarUsable = SataAbarUsable(abar);
  const UINT8 mode = Config->SataMode;
  if (mode == kModeIdeThenAhci || mode == kModeIdeThenAhci7804) {
    PciModify(SataPci(0x08), kWidth32, 0, kAhciClassCodeRevision);
    if (abarUsable) MemModify(abar + kAhciGhc, kWidth8, 0xFF, kGhcInterruptEnable);
    PciModify(SataPci(0x02), kWidth16, 0, kAhciDeviceId);
  }
  if (mode == kModeAhci7804 || mode == kModeIdeThenAhci7804) {
    PciModify(SataPci(0x02), kWidth16, 0, kAhci7804DeviceId);
  }
  if (abarUsable) {
    for (UINT32 port = 0; port < kSataPortCount; ++port) {
      MemModify(abar + AhciPortRegister(port, kPortSataError), kWidth32, 0xFFFFFFFF, 0xFFFFFFFF);
    }
    UpdateImplementedPorts(Config, abar);
  }
  PciWrite8(SataPci(kSataCommand), command);
  PciModify(SataPci(kSataOptions), kWidth8, 0xFE, 0);
  if (abarUsable) {
    // PxIS read and written back: its set status bits are cleared.
    for (UINT32 port = 0; port < kStatusClearedPorts; ++port) {
      MemModify(abar + AhciPortRegister(port, kPortInterruptStatus), kWidth32, 0xFFFFFFFF, 0);
    }
  }
}
