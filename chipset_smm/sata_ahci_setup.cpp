// SATA AHCI setup (second resume phase): the vendor capability bits, the ports kept without a
// device, the capability pointer, the port count, the per-port speed limits with their detection
// pulses, the enclosure-management messages and the disable of empty ports.
#include "chipset_smm/register_reads.h"
#include "chipset_smm/sata_controller.h"
#include "foundation/smram_ranges.h"

namespace {

constexpr UINT8 kModeNativeIde = 0;
constexpr UINT8 kModeLegacyIde = 3;

constexpr UINT8 kStrapIndex15 = 0x15;
constexpr UINT8 kStrapVendorCap10Blocked = 0x02;

// Vendor capability bits of ABAR + 0xFC, each driven by one configuration flag.
constexpr UINT32 kVendorCap12 = 0x1000;
constexpr UINT32 kVendorCap10 = 0x400;
struct VendorCapBit {
  UINT32 Bit;
  UINT8 ChipsetConfig::*Flag;
};
constexpr VendorCapBit kVendorCapBits[] = {
    {0x800, &ChipsetConfig::SataVendorCap11},     {0x2, &ChipsetConfig::SataVendorCap1},
    {0x4000000, &ChipsetConfig::SataVendorCap26}, {0x80000, &ChipsetConfig::SataVendorCap19},
    {0x8000000, &ChipsetConfig::SataVendorCap27},
};

constexpr UINT8 kCapabilityPointerShort = 0x50;
constexpr UINT8 kCapabilityPointerLong = 0x70;

constexpr UINT32 kPmSataOptions = 0xFED803DA;
constexpr UINT32 kSpeedPulseMicroseconds = 1000;

// Enclosure management: two SGPIO messages (type 3) in the transmit buffer EM_LOC names, each
// sent by the transmit bit of EM_CTL, which the controller clears once the message is out.
constexpr UINT32 kEmTransmit = 0x100;
constexpr UINT32 kEmMessageBytes = 0x14;
// The wait for the transmit bit is bounded at 1000 reads 100 us apart (about 100 ms of PM timer
// time): a controller that never clears the bit must not hold the resume inside SMM. When the
// bound runs out the step goes on as if the message had been sent.
constexpr UINT32 kEmWaitReads = 1000;
constexpr UINT32 kEmWaitStepMicroseconds = 100;

// The device detections PxSSTS reports for a port with a device (DET 3 with a speed of one or
// two, or DET 1 at speed one): any other port is empty.
constexpr UINT32 kDetectionMask = 0x0F0F;
constexpr UINT32 kOccupiedDetections[] = {0x0601, 0x0201, 0x0103};

bool IsIdeTypeMode(UINT8 Mode) {
  return Mode == kModeNativeIde || Mode == kModeLegacyIde;
}

UINT32 PortCount(const ChipsetConfig* Config) {
  if (Config->SataEightPorts != 0) return 8;
  return Config->SataSixPorts == 1 ? 6 : 4;
}

void SetVendorCapabilities(const ChipsetConfig* Config, UINT32 Abar, bool VendorCap10Allowed) {
  UINT32 clear = 0;
  UINT32 set = 0;
  if (Config->SataVendorCap12 == 0) clear |= kVendorCap12;
  for (const VendorCapBit& entry : kVendorCapBits) {
    if (Config->*entry.Flag != 0) {
      set |= entry.Bit;
    } else {
      clear |= entry.Bit;
    }
  }
  if (Config->SataVendorCap10 != 0 && VendorCap10Allowed) {
    set |= kVendorCap10;
  } else {
    clear |= kVendorCap10;
  }
  MemModify(Abar + kAhciVendorFC, kWidth32, ~clear, set);
}

void KeepPorts(const ChipsetConfig* Config, UINT32 Abar) {
  const UINT32 keep = Config->SataKeepMask;
  if (keep == 0) {
    MemModify(Abar + kAhciVendorF8, kWidth32, 0xFF00FF00, 0);
    MemModify(Abar + kAhciVendorFC, kWidth32, 0xFFEFFFFF, 0);
  } else {
    MemModify(Abar + kAhciVendorF8, kWidth32, ~keep, 0);
    MemModify(Abar + kAhciVendorF8, kWidth32, 0xFF00FF00, keep << 16);
    MemModify(Abar + kAhciVendorFC, kWidth32, 0xFFEFFFFF, 0x100000);
  }
}

// The port-count branches in the order the configuration is tested here: eight ports first.
void SetPortCount(const ChipsetConfig* Config, UINT32 Abar, bool AbarUsable) {
  const bool cap19 = Config->SataVendorCap19 != 0;
  if (Config->SataEightPorts != 0) {
    if (AbarUsable) {
      MemModify(Abar + kAhciCap, kWidth8, 0xF8, 0x07);
      MemModify(Abar + kAhciPi, kWidth8, 0, 0xFF);
    }
    PciModify(SataPci(0x52), kWidth8, 0xF1, cap19 ? 0x08 : 0x06);
  } else if (Config->SataSixPorts == 1) {
    if (AbarUsable) {
      MemModify(Abar + kAhciPi, kWidth8, 0, 0x3F);
      MemModify(Abar + kAhciCap, kWidth8, 0xF8, 0x05);
    }
    PciModify(SataPci(0x52), kWidth8, 0xF1, 0x06);
    if (AbarUsable) MemModify(Abar + kAhciVendorFC, kWidth8, 0x07, 0x30);
  } else {
    if (AbarUsable) MemModify(Abar + kAhciPi, kWidth8, 0, 0x0F);
    PciModify(SataPci(0x52), kWidth8, 0xF1, cap19 ? 0x06 : 0x04);
  }
}

// Speed limit per port (1 = first generation, 2 = second) in PxSCTL's speed field, with a pulse
// of the detection bit so the link renegotiates under the new limit.
void LimitPortSpeeds(const ChipsetConfig* Config, UINT32 Abar) {
  const UINT16 word = Config->SataSpeedWord;
  for (UINT32 port = 0; port < kSataPortCount; ++port) {
    const UINT32 limit = (word >> (2 * port)) & 3;
    if (limit != 1 && limit != 2) continue;
    const UINT32 control = Abar + AhciPortRegister(port, kPortSataControl);
    MemModify(control, kWidth8, 0x0F, limit == 1 ? 0x10 : 0x20);
    MemModify(control, kWidth8, 0xFF, 0x01);
    Stall(kSpeedPulseMicroseconds);
    MemModify(control, kWidth8, 0xFE, 0);
  }
  Stall(kSpeedPulseMicroseconds);
  for (UINT32 port = 0; port < kSataPortCount; ++port) {
    const UINT32 limit = (word >> (2 * port)) & 3;
    if (limit != 1 && limit != 2) continue;
    MemModify(Abar + AhciPortRegister(port, kPortSataControl), kWidth8, 0xFE, 0);
  }
}

void TransmitEnclosureMessage(UINT32 Abar) {
  MemModify(Abar + kAhciEmCtl, kWidth16, 0xFEFF, kEmTransmit);
  for (UINT32 reads = 0; reads < kEmWaitReads; ++reads) {
    if ((MemRead32(Abar + kAhciEmCtl) & kEmTransmit) == 0) return;
    Stall(kEmWaitStepMicroseconds);
  }
  NoteWaitExpired("SATA enclosure message sent", Abar + kAhciEmCtl);
}

// The transmit buffer lies where EM_LOC says, up to 256 KiB past ABAR; it is written only when
// it too lies outside SMRAM.
void SendEnclosureMessages(const ChipsetConfig* Config, UINT32 Abar) {
  const UINT32 location = MemRead32(Abar + kAhciEmLoc);
  const UINT32 buffer = Abar + 4 * (location >> 16);
  if (buffer == 0 || !IsBufferOutsideSmram(buffer, kEmMessageBytes)) return;
  MemWrite32(buffer + 0x00, 0x03040C00);
  MemWrite32(buffer + 0x04, 0x00C08240);
  MemWrite32(buffer + 0x08, 0x00000001);
  MemWrite32(buffer + 0x0C, Config->SataSgpioMode != 0 ? 0x60 : 0x61);
  TransmitEnclosureMessage(Abar);
  MemWrite32(buffer + 0x00, 0x03040F00);
  MemWrite32(buffer + 0x04, 0x00008240);
  MemWrite32(buffer + 0x08, 0x00000002);
  MemWrite32(buffer + 0x0C, 0x00800000);
  MemWrite32(buffer + 0x10, 0x0F003700);
  TransmitEnclosureMessage(Abar);
}

bool IsOccupied(UINT32 Detection) {
  for (UINT32 occupied : kOccupiedDetections) {
    if (Detection == occupied) return true;
  }
  return false;
}

void DisableEmptyPorts(const ChipsetConfig* Config, UINT32 Abar) {
  if (Config->SataDisableEmptyPorts != 1) return;
  for (UINT32 port = 0; port < kSataPortCount; ++port) {
    const UINT32 detection = MemRead32(Abar + AhciPortRegister(port, kPortSataStatus)) & kDetectionMask;
    if (IsOccupied(detection) || (Config->SataKeepMask & (1u << port)) != 0) continue;
    PciModify(SataPci(kSataPortDisableRegister), kWidth8, 0xFF, 1u << port);
  }
}

}  // namespace

// Every access through ABAR is skipped when the register block does not lie wholly outside
// SMRAM; the configuration-space writes still happen.
void SataAhciSetup(ChipsetConfig* Config) {
  if (Config->SataEnable == 0) return;
  UINT8 command = 0;
  const UINT32 abar = OpenSataController(Config, &command);
  const bool abarUsable = SataAbarUsable(abar);
  UINT8 strap = kStrapIndex15;
  PmIndexedRead(&strap);
  const bool vendorCap10Allowed = (strap & kStrapVendorCap10Blocked) == 0;

  if (abarUsable) SetVendorCapabilities(Config, abar, vendorCap10Allowed);
  Config->SataKeepMask = SataPortMask(Config->SataKeepPort);
  if (abarUsable) {
    KeepPorts(Config, abar);
    const bool cap10 = Config->SataVendorCap10 != 0 && vendorCap10Allowed;
    MemModify(abar + kAhciVendorF8, kWidth32, 0x00FFFFFF, cap10 ? 0xFF000000 : 0);
  }

  const UINT8 mode = Config->SataMode;
  const bool shortPointer = IsChipsetRevisionAtLeast12() && Config->SataCapPointerOption != 0 && !IsIdeTypeMode(mode);
  PciModify(SataPci(0x34), kWidth8, 0, shortPointer ? kCapabilityPointerShort : kCapabilityPointerLong);
  if (!IsIdeTypeMode(mode)) SetPortCount(Config, abar, abarUsable);
  if (abarUsable) MemModify(abar + kAhciCap2, kWidth8, 0xFE, Config->SataCap2Bit0 == 1 ? 1 : 0);

  // Each speed is masked to its port's two bits so that a stray value cannot carry into the next.
  UINT16 speedWord = 0;
  for (UINT32 port = 0; port < kSataPortCount; ++port) {
    speedWord = static_cast<UINT16>(speedWord + ((Config->SataPortSpeed[port] & 3u) << (2 * port)));
  }
  Config->SataSpeedWord = speedWord;
  if (abarUsable) LimitPortSpeeds(Config, abar);

  MemModify(kPmSataOptions, kWidth16, 0xEFFF, Config->SataPmBit12 != 0 ? 0x1000 : 0);
  MemModify(kPmSataOptions, kWidth16, 0xDFFF, Config->SataPmBit13 != 0 ? 0x2000 : 0);
  if (Config->SataRegA8Option != 0) {
    PciModify(SataPci(0x80), kWidth16, 0xFEFF, 0x100);
    PciModify(SataPci(0xA8), kWidth16, 0xFFFE, 0x1);
    PciModify(SataPci(0x80), kWidth16, 0xFEFF, 0);
  }
  if (abarUsable) {
    if (Config->SataSgpioMode != 0) SendEnclosureMessages(Config, abar);
    if (Config->SataSgpioRepeat != 0) SendEnclosureMessages(Config, abar);
  }
  const bool reg87 = Config->SataReg87Option != 0;
  if (IsChipsetRevision11()) {
    PciModify(SataPci(0x87), kWidth8, 0x3F, reg87 ? 0xC0 : 0);
  } else {
    PciModify(SataPci(0x87), kWidth8, 0xBF, reg87 ? 0x40 : 0);
  }
  if (IsChipsetRevisionAtLeast12()) ApplyRegisterRows(kSataRevision12Rows, kSataRevision12RowCount);
  if (abarUsable) {
    MemModify(abar + kAhciVendorFC, kWidth8, 0x07, PortCount(Config) * 8);
    DisableEmptyPorts(Config, abar);
  }
  PciWrite8(SataPci(kSataCommand), command);
  PciModify(SataPci(0x70), kWidth32, 0xFFFF00FF, 0);
  PciModify(SataPci(kSataOptions), kWidth8, 0xFE, 0);
}
