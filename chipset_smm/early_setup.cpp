/*
 * Reprograms the chipset's basic registers on resume, steered by the configuration copy. The
 * gating function edits that copy and the setup function reads it, so gating has to run first for
 * its limits to reach the hardware. The setup mixes fixed register rows and tables with single
 * modifies chosen by configuration fields, chipset revision and processor signature. Its order
 * matters where steps share a register or depend on a temporary state, such as an open
 * configuration port or a cleared clock bit.
 */
#include "chipset_smm/early_setup.h"

#include "chipset_smm/bridge_space_settings.h"
#include "chipset_smm/chipset_registers.h"
#include "chipset_smm/support_routines.h"
#include "foundation/register_table.h"

namespace {

// The built-in PCI register table, walked for 29 units. Header units are bus,
// device << 3 | function, ignored; 0xA0..0xA4 are functions 0..4 of device 0x14 and 0x88 is
// 00:11.0. The last separator and the null header after it are both consumed by the walk, so
// the bytes hold one unit more than the count.
constexpr UINT16 kEarlyPciTableUnits = 29;
// clang-format off
constexpr UINT8 kEarlyPciTable[(kEarlyPciTableUnits + 1) * kPciTableUnitBytes] = {
    0x00, 0xA0, 0x00,  0x10, 0x00, 0x01,  0x11, 0x00, 0x10,  0xFF, 0xFF, 0xFF,
    0x00, 0xA1, 0x00,  0x63, 0xFE, 0x20,  0xFF, 0xFF, 0xFF,
    0x00, 0xA2, 0x00,  0x4C, 0xFE, 0x01,  0xFF, 0xFF, 0xFF,
    0x00, 0xA3, 0x00,  0x40, 0xFB, 0x04,  0x48, 0x00, 0x07,  0x78, 0xFC, 0x00,  0xBB, 0xFE, 0x39,
    0xFF, 0xFF, 0xFF,
    0x00, 0xA4, 0x00,  0x40, 0xFF, 0x20,  0x4B, 0xFF, 0x80,  0x66, 0xFF, 0x10,  0x65, 0xFF, 0x80,
    0x0D, 0x00, 0x40,  0x1B, 0x00, 0x40,  0x67, 0xFF, 0x02,  0xFF, 0xFF, 0xFF,
    0x00, 0x88, 0x00,  0x44, 0xFF, 0x01,  0x46, 0x00, 0x20,  0xFF, 0xFF, 0xFF,
    0x00, 0x00, 0x00,
};
// clang-format on
static_assert(sizeof(kEarlyPciTable) == 90);

constexpr UINT8 kReducedChipVariant = 7;
constexpr UINT8 kXhciStrapIndex = 0x18;
constexpr UINT8 kXhciStrapDisabled = 0x03;  // bits 1:0 both set: no xHCI controller
constexpr UINT8 kGppStrapIndex = 0x14;
constexpr UINT8 kGppStrapGen1Only = 0x01;

// Logical device 5 of the configuration port and its I/O window.
constexpr UINT8 kCfgLogicalDevice = 0x07;
constexpr UINT8 kDevice5 = 0x05;
constexpr UINT8 kCfgActivate = 0x30;
constexpr UINT16 kDevice5IndexPort = 0x0550;
constexpr UINT16 kDevice5DataPort = 0x0551;
constexpr UINT8 kDevice5ModeRegister = 0xAB;
// The I/O base and register 0x70 are set before 0x30 activates the device, so it never becomes
// active at a stale address. Register 0x70 keeps its high nibble and takes 5 in the low one.
constexpr RegisterRow kDevice5OnRows[] = {
    ModifyRow(RegisterSpace::kCfgPort, 0x60, kWidth8, 0x00, 0x05),  // I/O base 0x0550
    ModifyRow(RegisterSpace::kCfgPort, 0x61, kWidth8, 0x00, 0x50),
    ModifyRow(RegisterSpace::kCfgPort, 0x70, kWidth8, 0xF0, 0x05),
    ModifyRow(RegisterSpace::kCfgPort, kCfgActivate, kWidth8, 0x00, 0x01),
};
// Index and data port pair: the entry number goes to 0x0C00, then its value to 0x0C01.
constexpr UINT16 kRouteIndexPort = 0x0C00;
constexpr UINT16 kRouteDataPort = 0x0C01;
constexpr UINT8 kRouteDevice5 = 0xA0;

constexpr UINT32 kClockGate = ChipsetMmio(0x3C9);
constexpr UINT32 kMiscE40 = ChipsetMmio(0xE40);
constexpr UINT32 kPortToClear = ChipsetMmio(0x36C);  // 16-bit: the port written with 0
constexpr UINT32 kPmReg3BB = ChipsetMmio(0x3BB);
constexpr UINT32 kPmReg377 = ChipsetMmio(0x377);
constexpr UINT32 kTimingCount = ChipsetMmio(0x394);
constexpr UINT32 kTimingControl = ChipsetMmio(0x383);
constexpr UINT32 kClockOption306 = ChipsetMmio(0x306);
constexpr UINT32 kClockOptionE2D = ChipsetMmio(0xE2D);
constexpr UINT32 kClockOptionE2E = ChipsetMmio(0xE2E);
constexpr UINT32 kClockOptionE13 = ChipsetMmio(0xE13);
constexpr UINT32 kPmReg3D2 = ChipsetMmio(0x3D2);

constexpr UINT32 kSubsystemIdRegister = 0x2C;
constexpr UINT32 kAbOption94Register = 0xC0000094;
constexpr UINT32 kAbOption94Bit = 0x100000;

// In these rows the AND mask clears a field and the OR value fills it. Masks 0xF3 and 0x04, for
// example, make bits 3:2 equal 01 and leave the other six bits alone.
constexpr RegisterRow kPmRows19[] = {
    ModifyRow(RegisterSpace::kMem, ChipsetMmio(0x2B0), kWidth8, 0xF3, 0x04),
    ModifyRow(RegisterSpace::kMem, ChipsetMmio(0x3BE), kWidth8, 0xDF, 0x00),
    ModifyRow(RegisterSpace::kMem, ChipsetMmio(0x30B), kWidth8, 0xFC, 0x02),
    ModifyRow(RegisterSpace::kMem, ChipsetMmio(0x29B), kWidth8, 0x7F, 0x00),
    ModifyRow(RegisterSpace::kMem, ChipsetMmio(0x381), kWidth8, 0xE7, 0x18),
};
// The two modify rows change one bit each, while the two write rows replace the whole byte and
// keep nothing of its old value.
constexpr RegisterRow kPmRows26To27[] = {
    ModifyRow(RegisterSpace::kMem, ChipsetMmio(0x3BF), kWidth8, 0xFE, 0x00),
    ModifyRow(RegisterSpace::kMem, ChipsetMmio(0xE50), kWidth32, 0xDFFFFFFF, 0x20000000),
    WriteRow(RegisterSpace::kMem, ChipsetMmio(0x23C), kWidth8, 0x40),
    WriteRow(RegisterSpace::kMem, ChipsetMmio(0x286), kWidth8, 0x80),
};
constexpr RegisterRow kRevision13Rows[] = {
    ModifyRow(RegisterSpace::kMem, ChipsetMmio(0x3C1), kWidth8, 0xFF, 0x04),
    ModifyRow(RegisterSpace::kMem, ChipsetMmio(0x3BE), kWidth8, 0xFE, 0x01),
    ModifyRow(RegisterSpace::kMem, ChipsetMmio(0xE50), kWidth32, 0xFFF7FFFF, 0x80000),
};

// Processors whose CPUID leaf 1 signature (EAX AND 0x00FF00F0) is one of these take the long
// timing pair as if PmTimingOverride were set.
constexpr UINT32 kTimingSignatureMask = 0x00FF00F0;
// The mask drops the stepping in bits 3:0 and the family in bits 11:8, so an EAX of 0x00100F82
// reduces to 0x00100080 and matches the first entry.
constexpr UINT32 kLongTimingSignatures[] = {0x00100080, 0x00100090, 0x001000A0};

bool NeedsLongTiming(const ChipsetConfig* Config, UINT32 CpuSignature) {
  if (Config->PmTimingOverride != 0) return true;
  for (UINT32 signature : kLongTimingSignatures) {
    if ((CpuSignature & kTimingSignatureMask) == signature) return true;
  }
  return false;
}

// Logical device 5 is selected first because registers 0x30, 0x60, 0x61 and 0x70 then refer to
// that device. Mode 0 deactivates it and returns without touching its I/O window or the route
// entry. Both paths leave the configuration port closed again.
void SetUpConfigPortDevice5(const ChipsetConfig* Config) {
  CfgPortEnter();
  CfgPortModify(kCfgLogicalDevice, 0x00, kDevice5);
  if (Config->CfgDevice5Mode == 0) {
    CfgPortModify(kCfgActivate, 0x00, 0x00);
    CfgPortExit();
    return;
  }
  ApplyRegisterRows(kDevice5OnRows);
  const UINT8 index = kDevice5ModeRegister;
  // The window answers at 0x0550 only after the rows above have set the base and activated the
  // device. The index written here also serves the write-back below. With mode 2, a register value
  // of 0x41 becomes 0x40 | 0x20 | 0x02 = 0x62.
  IoWrite(kDevice5IndexPort, kWidth8, &index);
  UINT8 mode = 0;
  IoRead(kDevice5DataPort, kWidth8, &mode);
  // The mode is confined to bits 1:0, the field it selects.
  mode = static_cast<UINT8>((mode & 0xFC) | 0x20 | (Config->CfgDevice5Mode & 0x03));
  IoWrite(kDevice5DataPort, kWidth8, &mode);
  CfgPortExit();
  // Route entry 0xA0 receives 5, the same number the rows put in the low nibble of register 0x70;
  // the two have to agree.
  const UINT8 route[2] = {kRouteDevice5, 0x05};
  IoWrite(kRouteIndexPort, kWidth8, &route[0]);
  IoWrite(kRouteDataPort, kWidth8, &route[1]);
}

// An ID of 0 means none is configured and leaves the register as it is. Otherwise the AND mask of
// 0 replaces all 32 bits.
void SetSubsystemId(PciAddress Function, UINT32 SubsystemId) {
  if (SubsystemId != 0) PciModify(PciRegister(Function, kSubsystemIdRegister), kWidth32, 0, SubsystemId);
}

}  // namespace

// Fields are only forced to their limited values here, never turned back on. Clearing
// CfgDevice5Mode makes the later setup take its deactivation path for device 5.
void ApplyVariantAndStrapGating(ChipsetConfig* Config) {
  if (Config->ChipsetVariant == kReducedChipVariant) {
    Config->NetDisable = 1;
    Config->FanControlEnable = 0;
    Config->CfgDevice5Mode = 0;
  }
  // The same byte carries the index into PmIndexedRead and the strap value out, so it must be
  // reloaded before the second read.
  UINT8 strap = kXhciStrapIndex;
  PmIndexedRead(&strap);
  if ((strap & kXhciStrapDisabled) == kXhciStrapDisabled) Config->XhciEnable = 0;
  strap = kGppStrapIndex;
  PmIndexedRead(&strap);
  if ((strap & kGppStrapGen1Only) != 0) Config->GppGen2Enable = 0;
}

void RunEarlyChipsetSetup(ChipsetConfig* Config) {
  Config->ThermalSensorArmed = 0;
  SetPmReg5B(Config->PmReg5BValue);
  SetUpConfigPortDevice5(Config);

  UINT32 cpuSignature = 0, ebx = 0, ecx = 0, edx = 0;
  CpuId(1, &cpuSignature, &ebx, &ecx, &edx);

  // The device 0x14 functions are reprogrammed with bit 6 of 0xFED803C9 clear.
  MemModify(kClockGate, kWidth8, 0xBF, 0x00);
  ApplyPciRegisterTable(kEarlyPciTable, kEarlyPciTableUnits);
  SetSubsystemId(kSmbusFunction, Config->SmbusSsid);
  // Bit 6 is set here whatever it was on entry. The SMBus subsystem ID is written before this
  // point, the LPC one after it.
  MemModify(kClockGate, kWidth8, 0xBF, 0x40);
  SetSubsystemId(kLpcFunction, Config->LpcSsid);
  if (Config->LpcOption78) PciModify(PciRegister(kLpcFunction, 0x78), kWidth32, 0xFFFFFFFD, 0x2);

  // The block keeps the enabled clock outputs; the bridge takes the disabled ones.
  const UINT8 disabledClocks = static_cast<UINT8>(~Config->PciClockEnableMask);
  // Clocks 3:0 land in bits 5:2 of register 0x42 and clocks 7:4 in bits 3:0 of 0x4A. An enable
  // mask of 0xF5 gives disabled clocks 0x0A, hence 0x28 in the first field and 0 in the second.
  PciModify(PciRegister(kPciBridgeFunction, 0x42), kWidth8, 0xC3, (disabledClocks & 0x0F) << 2);
  PciModify(PciRegister(kPciBridgeFunction, 0x4A), kWidth8, 0xF0, disabledClocks >> 4);
  if (Config->BridgeOption40) PciModify(PciRegister(kPciBridgeFunction, 0x40), kWidth8, 0xF7, 0x08);

  MemModify(kMiscE40, kWidth8, 0xFD, Config->MiscE40Option ? 0x02 : 0x00);

  // The port number is not fixed: it is read from the chipset register, and that port is then
  // written with 0.
  UINT16 port = 0;
  MemRead(kPortToClear, kWidth16, &port);
  IoModify(port, kWidth8, 0, 0);

  ApplyBridgeSpaceSettings(Config);
  if (Config->AbOption94) AbWrite(kAbOption94Register, AbRead(kAbOption94Register) | kAbOption94Bit);

  MemModify(kPmReg3BB, kWidth8, 0xFFFFBFFF, 0);  // a read and an unchanged write-back
  // Bits 3 and 2 end up set and bit 1 clear; bit 0 is set only when PmReg77Bit0 is exactly 1.
  MemModify(kPmReg377, kWidth8, 0xF4, Config->PmReg77Bit0 == 1 ? 0x0D : 0x0C);
  ApplyRegisterRows(kPmRows19);

  // The count is replaced whole, 10 for the long pair and 1 for the short one. Both control values
  // clear bit 0 and set bit 5; the long one sets bit 3 as well.
  if (NeedsLongTiming(Config, cpuSignature)) {
    MemModify(kTimingCount, kWidth8, 0, 10);
    MemModify(kTimingControl, kWidth8, 0xFE, 0x28);
  } else {
    MemModify(kTimingCount, kWidth8, 0, 1);
    MemModify(kTimingControl, kWidth8, 0xFE, 0x20);
  }

  // Either option sets bit 0 of 0x306, but only from revision 12 on. In 0xE2E, bit 0 follows
  // option A and bit 1 follows option B on every revision.
  if (IsChipsetRevisionAtLeast12() && (Config->MiscClockOptionA || Config->MiscClockOptionB)) {
    MemModify(kClockOption306, kWidth8, 0xFE, 0x01);
  }
  MemModify(kClockOptionE2E, kWidth8, 0xFE, Config->MiscClockOptionA ? 1 : 0);
  if (Config->MiscClockOptionB) {
    if (IsChipsetRevision11()) MemModify(kClockOptionE2D, kWidth8, 0xEF, 0x10);
    MemModify(kClockOptionE2E, kWidth8, 0xFD, 0x02);
  } else {
    MemModify(kClockOptionE2E, kWidth8, 0xFD, 0);
  }
  MemModify(kClockOptionE13, kWidth8, 0xFC, 0x01);

  // The configured table runs after the fixed values above, so it can override them where it names
  // the same registers; the rows that follow still win over it.
  ApplyMmioRegisterTable(Config->MmioTablePointer);

  ApplyRegisterRows(kPmRows26To27);
  // These rows reuse 0x3BE and 0xE50, but change bits other than those set by the earlier rows, so
  // both sets of values survive.
  if (IsChipsetRevisionAtLeast13()) ApplyRegisterRows(kRevision13Rows);
  if (!IsMiscStatusBit2Set() && IsChipsetRevisionAtLeast13()) {
    MemModify(kPmReg3D2, kWidth8, 0xFF, 0x08);
  }
}
