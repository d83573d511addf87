#include "chipset_smm/gpp_power_management.h"

#include "chipset_smm/gpp_port.h"
#include "chipset_smm/register_reads.h"

namespace {

constexpr UINT32 kCapabilityPointer = 0x34;
// The configuration header and 48 four-byte capabilities fill the 256-byte space; a walk that has
// gone further is looping.
constexpr UINT32 kMaxCapabilities = 48;

// PCI Express capability: byte 0x0D holds bits 15:8 of Link Capabilities, whose bits 11:10 (bits
// 3:2 of the byte) are the ASPM support (bit 10 L0s, bit 11 L1); Link Control is at 0x10.
constexpr UINT32 kLinkCapabilitiesHigh = 0x0D;
constexpr UINT32 kLinkControl = 0x10;
constexpr UINT8 kL0sSupported = 0x04;

constexpr UINT32 kHeaderType = 0x0E;
constexpr UINT8 kMultiFunction = 0x80;
constexpr UINT32 kFunctionStride = 0x10000;  // one function in a PciAddress

constexpr UINT32 kSecondaryBus = 0x19;
constexpr UINT8 kNoSecondaryBus = 0xFF;

// The ASPM bits a function supports, or 0 when it has no PCI Express capability or does not
// support L0s (such a function neither limits nor receives ASPM bits). Sets Capability.
bool AspmSupport(PciAddress Function, UINT8* Capability, UINT8* Support) {
  *Capability = FindCapability(Function, kPciExpressCapabilityId);
  if (*Capability == 0) return false;
  const UINT8 high = PciRead8(Function + *Capability + kLinkCapabilitiesHigh);
  if ((high & kL0sSupported) == 0) return false;
  *Support = static_cast<UINT8>((high >> 2) & 3);
  return true;
}

// Sets the wanted ASPM bits that the function supports in its Link Control; never clears one.
void ApplyAspm(PciAddress Function, UINT8 Wanted) {
  UINT8 capability = 0;
  UINT8 support = 0;
  if (!AspmSupport(Function, &capability, &support)) return;
  PciModify(Function + capability + kLinkControl, kWidth8, 0xFF, support & Wanted);
}

UINT32 FunctionCount(PciAddress Device) {
  return (PciRead8(Device + kHeaderType) & kMultiFunction) != 0 ? 8 : 1;
}

// Narrows Wanted to what every function of the device supports, from the last function down.
UINT8 LimitAspm(PciAddress Device, UINT8 Wanted) {
  for (UINT32 function = FunctionCount(Device); function-- > 0;) {
    UINT8 capability = 0;
    UINT8 support = 0;
    if (AspmSupport(Device + function * kFunctionStride, &capability, &support)) Wanted &= support;
  }
  return Wanted;
}

void ApplyAspmToDevice(PciAddress Device, UINT8 Wanted) {
  for (UINT32 function = FunctionCount(Device); function-- > 0;) {
    ApplyAspm(Device + function * kFunctionStride, Wanted);
  }
}

}  // namespace

UINT8 FindCapability(PciAddress Function, UINT8 CapabilityId) {
  UINT32 location = kCapabilityPointer;
  for (UINT32 visited = 0; visited < kMaxCapabilities && location != 0; ++visited) {
    const UINT8 pointer = PciRead8(Function + location);
    if (pointer == 0xFF || pointer == 0) return 0;
    if (PciRead8(Function + pointer) == CapabilityId) return pointer;
    location = pointer + 1u;
  }
  return 0;
}

void GppPortPowerManagement(const ChipsetConfig* Config) {
  AbModify(0xC0000330, 0xFBFFFBFF, 0);
  if ((AbRead(kGppPresentRegister) & kGppNoPortInUse) != 0) return;
  for (UINT32 port = 0; port < kGppPortCount; ++port) {
    if (Config->GppPort[port].HotPlug != 0) {
      PciModify(GppPortPci(port, 0x04), kWidth8, 0xFE, 0);  // I/O decoding off
    }
    PciWrite8(GppPortPci(port, 0x3D), 0x01);  // interrupt pin A
    const UINT8 secondary = PciRead8(GppPortPci(port, kSecondaryBus));
    // A secondary bus of 0 means the port was never given one; bus 0 device 0 is then the host
    // bridge, not a device behind this port, so it is left alone like an unassigned 0xFF.
    if (secondary != kNoSecondaryBus && secondary != 0) {
      const PciAddress device = MakePciAddress(secondary, 0, 0, 0);
      if (PciRead32(device) != 0xFFFFFFFF) {
        const UINT8 wanted = LimitAspm(device, Config->GppAspm);
        ApplyAspmToDevice(device, wanted);
        ApplyAspm(GppPortPci(port, 0), wanted);
      }
    }
    AbModify(GppPortRegister(port, 0x02), 0xFFFF7FFF, 0x8000);
  }
  AbModify(0x20000002, 0xFFFFFFFE, 0x1);
  if ((AbRead(kGppPresentRegister) & kGppPresentPortsMask) != 0) {
    AbModify(0x20000010, 0xFFFFFFFF, 1);
    if (Config->GppPortLinkPm == 1) {
      AbModify(0x20000040, 0xFFFFFDEF, 0x1009);
      AbModify(0x20000002, 0xFFFFFEFF, 0x100);
      AbModify(0x20000002, 0xFFFFFFF7, 0x8);
    }
  }
  if (Config->GppOption310 != 0) {
    AbModify(0xC0000310, 0xFFFFFFFF, 0x80);
    AbModify(0x200000C0, 0xFFFFFFFF, 0x200);
  }
}
