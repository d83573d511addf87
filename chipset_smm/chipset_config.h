// ChipsetConfig: the 984-byte block of chipset settings published by the platform's chipset
// driver. ChipsetSmm copies it into SMRAM at entry and from then on works only on that copy; the
// resume phases read their settings from it and store a few derived values and state back
// ("written" below), which therefore persist from one resume to the next.
//
// The block is an exchanged binary format: every offset and width is fixed, multi-byte fields
// are little-endian and unaligned. Bytes not named here belong to the producer and are carried
// along unchanged (the Reserved arrays); the driver never looks at them.
//
// Values wider than their register field: where combining a setting with its neighbours (a sum,
// a shift into a register) would let an out-of-range byte carry into a neighbouring field, the
// driver masks the setting to its own field first (CfgDevice5Mode, AbOption90, AbOptionA8,
// NetPinMode, PmReg5BValue, FanPmB4Value, the SATA disable and keep flags and port speeds, the
// USB pair enables). Elsewhere the value is used as it stands: its stray bits fall outside the
// register, or a later write replaces them (BridgeReg50Value, HpetAddress, UsbSingleEnable).
#pragma once

#include "platform/uefi_types.h"

// Per general-purpose PCIe port.
struct __attribute__((packed)) GppPortRecord {
  UINT8 Enable;   // 1 = port wanted
  UINT8 LinkUp;   // written: 1 = link trained
  UINT8 Speed;    // written: 1 = first generation, 2 = second generation
  UINT8 HotPlug;  // 1 = hot-plug slot
};
static_assert(sizeof(GppPortRecord) == 4);
static_assert(offsetof(GppPortRecord, Enable) == 0);
static_assert(offsetof(GppPortRecord, LinkUp) == 1);
static_assert(offsetof(GppPortRecord, Speed) == 2);
static_assert(offsetof(GppPortRecord, HotPlug) == 3);

// Per temperature channel; a record whose Gain is 0 is replaced by built-in defaults (written).
struct __attribute__((packed)) TempChannelRecord {
  UINT16 Gain;
  UINT16 Offset;
  UINT8 Type;
};
static_assert(sizeof(TempChannelRecord) == 5);
static_assert(offsetof(TempChannelRecord, Gain) == 0);
static_assert(offsetof(TempChannelRecord, Offset) == 2);
static_assert(offsetof(TempChannelRecord, Type) == 4);

constexpr UINTN kGppPortCount = 4;
constexpr UINTN kSataPortCount = 8;
constexpr UINTN kTempChannelCount = 5;
constexpr UINTN kFanCount = 5;
constexpr UINTN kFanRecordBytes = 14;
constexpr UINTN kMcuParamsBytes = 172;

// The block as the producer lays it out, a field a line, its comments in one column.
// clang-format off
struct __attribute__((packed)) ChipsetConfig {
  // Header and pointers.
  UINT8 Header[0x20];          // producer's header; never read
  UINT64 PlatformCallback;     // overwritten by the 0xB3 handler with a ChipsetSmm callback
  UINT8 Reserved028[0x13];
  UINT8 AudioExtraEnable;      // flag: HD audio controller register bits
  UINT8 LpcOption78;           // flag: PCI 00:14.3 register 0x78 bit 1
  UINT8 BridgeOption40;        // flag: PCI 00:14.4 register 0x40 bit 3
  UINT8 AbOption94;            // flag: AB 0xC0000094 bit 20
  UINT8 Reserved03F[0x1];
  UINT16 SmbusIoBase;          // I/O base of the SMBus host for the thermal-sensor handshake
  UINT8 Reserved042[0xE];
  UINT32 NetImageAddress;      // receives the 256-byte network-controller image
  UINT8 Reserved054[0x12];
  UINT32 HpetAddress;          // merged into the HPET base register
  UINT32 SataSsidIde;          // SATA subsystem ID, IDE-type modes
  UINT32 SataSsidRaid;         // with RAID device ID 0x7802
  UINT32 SataSsidRaid5;        // with RAID device ID 0x7803
  UINT32 SataSsidAhci;         // AHCI modes
  UINT8 Reserved07A[0xC];
  UINT32 SmbusSsid;            // subsystem ID of 00:14.0; 0 = leave unchanged
  UINT32 IdeSsid;              // of 00:14.1; 0 = leave unchanged
  UINT32 AudioSsid;            // of 00:14.2; 0 = leave unchanged
  UINT32 LpcSsid;              // of 00:14.3; 0 = leave unchanged

  // SATA, resume state and chip variant.
  UINT8 Reserved096[0x5];
  UINT8 SataEnable;            // 0 = the SATA steps of the second and third phases do nothing
  UINT8 SataSixPorts;          // 1 = six-port configuration
  UINT8 Reserved09D[0x1];
  UINT8 SataEightPorts;        // non-zero = eight-port configuration
  UINT8 Reserved09F[0x1];
  UINT8 ResumeFlag;            // written: 1 at the start of the first and second resume phase
  UINT8 Reserved0A1[0x4];
  UINT8 GppGen2Enable;         // flag: allow second-generation speed on the GPP ports
  UINT8 GppCoreOption;         // 1 = two extra port-core settings
  UINT8 XhciLateOption;        // flag: late xHCI setting
  UINT8 ChipsetVariant;        // 7 = reduced chip
  UINT8 SataMode;              // 0..6
  UINT8 IdeCombined;           // 1 = 00:14.1 gets the IDE class code and routing value 0xF0
  UINT8 Reserved0AB[0x3];
  UINT8 SataRegOptA;           // flag: 00:11.0 register 0x4B bit 4 (IDE-type modes)
  UINT8 SataRegOptB;           // flag: 00:11.0 register 0x4B bit 5 (IDE-type modes)
  UINT8 IdeRegOptA;            // flag: 00:14.1 register 0x4B bit 4
  UINT8 IdeRegOptB;            // flag: 00:14.1 register 0x4B bit 5
  UINT8 SataKeepMask;          // written: bit i = SataKeepPort[i]
  UINT8 SataKeepPort[kSataPortCount];
  UINT8 SataDisableMask;       // written: bit i = SataDisablePort[i]
  UINT8 SataDisablePort[kSataPortCount];
  UINT16 SataSpeedWord;        // written: sum of SataPortSpeed[i] * 4^i
  UINT16 SataPortSpeed[kSataPortCount];  // 0 = unchanged, 1 = first, 2 = second generation
  UINT8 Reserved0D6[0x1];
  UINT8 SataVendorCap11;       // flag: ABAR+0xFC bit 11
  UINT8 SataVendorCap12;       // 0 = clear ABAR+0xFC bit 12
  UINT8 SataDisableEmptyPorts; // 1 = disable ports without a device
  UINT8 SataVendorCap1;        // flag: ABAR+0xFC bit 1
  UINT8 SataCap2Bit0;          // 1 = set ABAR+0x24 bit 0, else clear it
  UINT8 SataVendorCap10;       // flag: ABAR+0xFC bit 10 and ABAR+0xF8 bits 31:24
  UINT8 SataVendorCap19;       // flag: ABAR+0xFC bit 19; selects 00:11.0 register 0x52 values
  UINT8 SataVendorCap26;       // flag: ABAR+0xFC bit 26
  UINT8 SataCapPointerOption;  // flag: capability pointer 0x50 instead of 0x70
  UINT8 SataRaidAltId;         // 1 = RAID uses device ID 0x7802
  UINT8 Reserved0E1[0x1];
  UINT8 SataPmBit12;           // flag: 0xFED803DA bit 12
  UINT8 SataPmBit13;           // flag: 0xFED803DA bit 13
  UINT8 SataVendorCap27;       // flag: ABAR+0xFC bit 27
  UINT8 SataSgpioMode;         // flag: send the enclosure-management messages
  UINT8 SataSgpioRepeat;       // flag: send the messages (again)
  UINT8 SataReg87Option;       // flag: 00:11.0 register 0x87 bit 6 (bits 7:6 on revision 0x11)
  UINT8 SataRegA8Option;       // flag: 00:11.0 register 0xA8 bit 0

  // USB, network controller, HD audio.
  UINT8 Reserved0E9[0x9];
  UINT8 UsbEnableByte;         // written: value for 0xFED803EF
  UINT8 UsbPair1Enable;        // 0/1: bits 0 and 1
  UINT8 Reserved0F4[0x1];
  UINT8 UsbPair2Enable;        // 0/1: bits 2 and 3
  UINT8 Reserved0F6[0x1];
  UINT8 UsbPair3Enable;        // 0/1: bits 4 and 5
  UINT8 Reserved0F8[0x1];
  UINT8 UsbSingleEnable;       // 0/1: bit 6
  UINT8 NetDisable;            // flag: network controller off; written
  UINT8 CfgDevice5Mode;        // 0 = logical device 5 off, else merged into its register 0xAB; written
  UINT8 XhciEnable;            // 1 = xHCI controller enabled; written
  UINT8 AudioMode;             // 0 = enable if a codec answers, 1 = keep enabled, 2 = disabled
  UINT8 CodecInitEnable;       // 1 = send codec verb lists
  UINT8 FrontPanelMode;        // 1 = never send the front-panel list, 2 = always
  UINT8 FrontPanelPresent;     // 1 = send the front-panel list (other modes)
  UINT8 AudioReg42Option;      // 1 = set 00:14.2 register 0x42 bits 1:0
  UINT8 Reserved102[0x1];
  UINT8 AudioSdinConfig;       // four 2-bit fields; 2 = SDIN line i used for a codec
  UINT8 AudioSdinPin[4];       // written: the four fields of AudioSdinConfig
  UINT64 CodecTablePointer;    // 0 or 0x00000000FFFFFFFF = built-in table
  UINT64 FrontPanelTablePointer;  // 0 or 0x00000000FFFFFFFF = built-in list

  // Power management, bridges and timers.
  UINT8 PmTimingOverride;      // flag: the 10/0x28 pair of timing values
  UINT8 HpetEnable;            // 1 = program the HPET base register
  UINT8 PciClockEnableMask;    // bit i = clock output i of the PCI bridge enabled; written inverted
  UINT8 Reserved11B[0x3];
  UINT8 PmReg77Bit0;           // 1 = 0xFED80377 bit 0
  UINT8 Reserved11F[0x2];
  UINT16 BridgeReg50Value;     // bits 15:6 of 00:14.4 register 0x50
  UINT8 HpetMode;              // 0 = low HPET control bits 0x1F, non-zero = 0x03
  UINT8 AbOption50;            // flag: AB 0xC0010050 bit 2
  UINT8 Reserved125[0x1];
  UINT64 MmioTablePointer;     // optional chipset-register byte table; 0 = none

  // General-purpose PCIe ports.
  GppPortRecord GppPort[kGppPortCount];
  UINT8 GppLinkConfig;         // lane configuration 0, 2, 3 or 4; other values stored back as 0; written
  UINT8 GppDisplayMask;        // written: bit i = a display controller behind port i
  UINT8 GppGen2Capable;        // written: bit 0 of AB 0x600000A4
  UINT8 GppEnable;             // flag: run the port training at all
  UINT8 GppPortMaskFixed;      // flag: leave the port-present mask in AB 0xC00000C0 as trained
  UINT8 GppCoreLinkPm;         // 1 = link power management of the core link
  UINT8 GppAspm;               // ASPM bits (1:0) wanted on the ports
  UINT8 GppLaneReversal;       // flag: lanes reversed
  UINT8 GppPortLinkPm;         // 1 = link power management of the port core
  UINT8 GppLanePowerDown;      // flag: power down the lanes of ports without a link
  UINT8 GppOption310;          // flag: AB 0xC0000310 bit 7 group
  UINT8 GppOptionF4;           // flag: AB 0xC00000F4 bit 0
  UINT8 GppReservedPort;       // 1-based port that is not trained and counts as linked; 0 = none
  UINT8 GppResetPulseEnable;   // flag: pulse the port reset line before training
  UINT8 GppLanePowerDownInhibit;  // flag: suppress the lane power-down
  UINT32 SataAbarDefault;      // SATA AHCI base when the controller has none; 0 or all ones = 0xFEC01000

  // Miscellaneous chipset options.
  UINT8 Reserved151[0x2];
  UINT8 NetPinMode;            // bits 6:5 of 0xFED803F8
  UINT8 NetOption;             // 1 = 0xFED803F6 bit 3
  UINT8 AbPowerSaveMode;       // 0, 1 or 2
  UINT8 CpuCtlOption[6];       // flags for bits of 0xFED803A0
  UINT8 Reserved15C[0x1];
  UINT8 MiscClockOptionA;      // flag
  UINT8 MiscClockOptionB;      // flag
  UINT8 Reserved15F[0x1];
  UINT8 MiscE40Option;         // flag: 0xFED80E40 bit 1
  UINT8 PmOption7A;            // flag
  UINT64 NetImagePointer;      // the 256-byte network-controller image; 0 = none
  UINT8 AbOption54;            // flag
  UINT8 AbOption98;            // flag
  UINT8 AbOption90;            // 3-bit value, 0 = untouched
  UINT8 Reserved16D[0x1];
  UINT8 AbOptionA4;            // flag
  UINT8 Reserved16F[0x1];
  UINT8 AbOptionA8;            // 1..4, 0 = untouched
  UINT8 PmReg5BValue;          // bits 1:0 for 0xFED8035B
  UINT8 ResetRequest;          // 0 none, 1 keyboard controller, 2 0xCF9 := 0x06, 3 0x0E, 4 power cycle

  // Microcontroller, thermal sensor and fans.
  UINT8 McuParams[kMcuParamsBytes];  // four groups of mailbox parameter records
  UINT16 McuParamEnableMask;   // bits 4g+3:4g enable the four records of group g
  UINT8 FanControlEnable;      // flag: fan control and thermal sensor present; written
  UINT8 Reserved222[0x4];
  UINT8 FanPm2Reg63;           // value for second power-management register 0x63
  UINT8 ThermalSensorMode;     // 1 = sensor at SMBus 0x4C programmed; 0 = microcontroller parameters
  UINT8 ThermalSensorArmed;    // written: 1 after sensor programming, 0 after sleep entry
  UINT8 FanClockOption;        // flag
  UINT8 FanMiscBit20Off;       // flag
  UINT8 FanPmB4Value;          // 4-bit value
  UINT8 Reserved22C[0x1];
  UINT16 FanGain;              // written: scale derived from second power-management register 0xEA
  UINT8 Reserved22F[0x48];
  TempChannelRecord TempChannel[kTempChannelCount];
  UINT8 FanSetting[kFanCount][kFanRecordBytes];
  UINT8 FanRegisterImage[kFanCount][kFanRecordBytes];  // written: the register bytes sent per fan
  UINT8 Reserved31C[0x2];
  UINT8 McuAckFlag;            // written 0 after the late microcontroller message
  UINT8 NetForceDisable;       // 1 = force NetDisable := 1
  UINT8 BridgeReg4cEnable;     // flag: program 00:14.4 register 0x4C
  UINT8 Reserved321[0xB7];
};
// clang-format on

static_assert(sizeof(ChipsetConfig) == 0x3D8);
static_assert(alignof(ChipsetConfig) == 1);
static_assert(offsetof(ChipsetConfig, Header) == 0x000);
static_assert(offsetof(ChipsetConfig, PlatformCallback) == 0x020);
static_assert(offsetof(ChipsetConfig, AudioExtraEnable) == 0x03B);
static_assert(offsetof(ChipsetConfig, LpcOption78) == 0x03C);
static_assert(offsetof(ChipsetConfig, BridgeOption40) == 0x03D);
static_assert(offsetof(ChipsetConfig, AbOption94) == 0x03E);
static_assert(offsetof(ChipsetConfig, SmbusIoBase) == 0x040);
static_assert(offsetof(ChipsetConfig, NetImageAddress) == 0x050);
static_assert(offsetof(ChipsetConfig, HpetAddress) == 0x066);
static_assert(offsetof(ChipsetConfig, SataSsidIde) == 0x06A);
static_assert(offsetof(ChipsetConfig, SataSsidRaid) == 0x06E);
static_assert(offsetof(ChipsetConfig, SataSsidRaid5) == 0x072);
static_assert(offsetof(ChipsetConfig, SataSsidAhci) == 0x076);
static_assert(offsetof(ChipsetConfig, SmbusSsid) == 0x086);
static_assert(offsetof(ChipsetConfig, IdeSsid) == 0x08A);
static_assert(offsetof(ChipsetConfig, AudioSsid) == 0x08E);
static_assert(offsetof(ChipsetConfig, LpcSsid) == 0x092);
static_assert(offsetof(ChipsetConfig, SataEnable) == 0x09B);
static_assert(offsetof(ChipsetConfig, SataSixPorts) == 0x09C);
static_assert(offsetof(ChipsetConfig, SataEightPorts) == 0x09E);
static_assert(offsetof(ChipsetConfig, ResumeFlag) == 0x0A0);
static_assert(offsetof(ChipsetConfig, GppGen2Enable) == 0x0A5);
static_assert(offsetof(ChipsetConfig, GppCoreOption) == 0x0A6);
static_assert(offsetof(ChipsetConfig, XhciLateOption) == 0x0A7);
static_assert(offsetof(ChipsetConfig, ChipsetVariant) == 0x0A8);
static_assert(offsetof(ChipsetConfig, SataMode) == 0x0A9);
static_assert(offsetof(ChipsetConfig, IdeCombined) == 0x0AA);
static_assert(offsetof(ChipsetConfig, SataRegOptA) == 0x0AE);
static_assert(offsetof(ChipsetConfig, SataRegOptB) == 0x0AF);
static_assert(offsetof(ChipsetConfig, IdeRegOptA) == 0x0B0);
static_assert(offsetof(ChipsetConfig, IdeRegOptB) == 0x0B1);
static_assert(offsetof(ChipsetConfig, SataKeepMask) == 0x0B2);
static_assert(offsetof(ChipsetConfig, SataKeepPort) == 0x0B3);
static_assert(offsetof(ChipsetConfig, SataDisableMask) == 0x0BB);
static_assert(offsetof(ChipsetConfig, SataDisablePort) == 0x0BC);
static_assert(offsetof(ChipsetConfig, SataSpeedWord) == 0x0C4);
static_assert(offsetof(ChipsetConfig, SataPortSpeed) == 0x0C6);
static_assert(sizeof(ChipsetConfig::SataPortSpeed) == 16);
static_assert(offsetof(ChipsetConfig, SataVendorCap11) == 0x0D7);
static_assert(offsetof(ChipsetConfig, SataVendorCap12) == 0x0D8);
static_assert(offsetof(ChipsetConfig, SataDisableEmptyPorts) == 0x0D9);
static_assert(offsetof(ChipsetConfig, SataVendorCap1) == 0x0DA);
static_assert(offsetof(ChipsetConfig, SataCap2Bit0) == 0x0DB);
static_assert(offsetof(ChipsetConfig, SataVendorCap10) == 0x0DC);
static_assert(offsetof(ChipsetConfig, SataVendorCap19) == 0x0DD);
static_assert(offsetof(ChipsetConfig, SataVendorCap26) == 0x0DE);
static_assert(offsetof(ChipsetConfig, SataCapPointerOption) == 0x0DF);
static_assert(offsetof(ChipsetConfig, SataRaidAltId) == 0x0E0);
static_assert(offsetof(ChipsetConfig, SataPmBit12) == 0x0E2);
static_assert(offsetof(ChipsetConfig, SataPmBit13) == 0x0E3);
static_assert(offsetof(ChipsetConfig, SataVendorCap27) == 0x0E4);
static_assert(offsetof(ChipsetConfig, SataSgpioMode) == 0x0E5);
static_assert(offsetof(ChipsetConfig, SataSgpioRepeat) == 0x0E6);
static_assert(offsetof(ChipsetConfig, SataReg87Option) == 0x0E7);
static_assert(offsetof(ChipsetConfig, SataRegA8Option) == 0x0E8);
static_assert(offsetof(ChipsetConfig, UsbEnableByte) == 0x0F2);
static_assert(offsetof(ChipsetConfig, UsbPair1Enable) == 0x0F3);
static_assert(offsetof(ChipsetConfig, UsbPair2Enable) == 0x0F5);
static_assert(offsetof(ChipsetConfig, UsbPair3Enable) == 0x0F7);
static_assert(offsetof(ChipsetConfig, UsbSingleEnable) == 0x0F9);
static_assert(offsetof(ChipsetConfig, NetDisable) == 0x0FA);
static_assert(offsetof(ChipsetConfig, CfgDevice5Mode) == 0x0FB);
static_assert(offsetof(ChipsetConfig, XhciEnable) == 0x0FC);
static_assert(offsetof(ChipsetConfig, AudioMode) == 0x0FD);
static_assert(offsetof(ChipsetConfig, CodecInitEnable) == 0x0FE);
static_assert(offsetof(ChipsetConfig, FrontPanelMode) == 0x0FF);
static_assert(offsetof(ChipsetConfig, FrontPanelPresent) == 0x100);
static_assert(offsetof(ChipsetConfig, AudioReg42Option) == 0x101);
static_assert(offsetof(ChipsetConfig, AudioSdinConfig) == 0x103);
static_assert(offsetof(ChipsetConfig, AudioSdinPin) == 0x104);
static_assert(offsetof(ChipsetConfig, CodecTablePointer) == 0x108);
static_assert(offsetof(ChipsetConfig, FrontPanelTablePointer) == 0x110);
static_assert(offsetof(ChipsetConfig, PmTimingOverride) == 0x118);
static_assert(offsetof(ChipsetConfig, HpetEnable) == 0x119);
static_assert(offsetof(ChipsetConfig, PciClockEnableMask) == 0x11A);
static_assert(offsetof(ChipsetConfig, PmReg77Bit0) == 0x11E);
static_assert(offsetof(ChipsetConfig, BridgeReg50Value) == 0x121);
static_assert(offsetof(ChipsetConfig, HpetMode) == 0x123);
static_assert(offsetof(ChipsetConfig, AbOption50) == 0x124);
static_assert(offsetof(ChipsetConfig, MmioTablePointer) == 0x126);
static_assert(offsetof(ChipsetConfig, GppPort) == 0x12E);
static_assert(sizeof(ChipsetConfig::GppPort) == 16);
static_assert(offsetof(ChipsetConfig, GppLinkConfig) == 0x13E);
static_assert(offsetof(ChipsetConfig, GppDisplayMask) == 0x13F);
static_assert(offsetof(ChipsetConfig, GppGen2Capable) == 0x140);
static_assert(offsetof(ChipsetConfig, GppEnable) == 0x141);
static_assert(offsetof(ChipsetConfig, GppPortMaskFixed) == 0x142);
static_assert(offsetof(ChipsetConfig, GppCoreLinkPm) == 0x143);
static_assert(offsetof(ChipsetConfig, GppAspm) == 0x144);
static_assert(offsetof(ChipsetConfig, GppLaneReversal) == 0x145);
static_assert(offsetof(ChipsetConfig, GppPortLinkPm) == 0x146);
static_assert(offsetof(ChipsetConfig, GppLanePowerDown) == 0x147);
static_assert(offsetof(ChipsetConfig, GppOption310) == 0x148);
static_assert(offsetof(ChipsetConfig, GppOptionF4) == 0x149);
static_assert(offsetof(ChipsetConfig, GppReservedPort) == 0x14A);
static_assert(offsetof(ChipsetConfig, GppResetPulseEnable) == 0x14B);
static_assert(offsetof(ChipsetConfig, GppLanePowerDownInhibit) == 0x14C);
static_assert(offsetof(ChipsetConfig, SataAbarDefault) == 0x14D);
static_assert(offsetof(ChipsetConfig, NetPinMode) == 0x153);
static_assert(offsetof(ChipsetConfig, NetOption) == 0x154);
static_assert(offsetof(ChipsetConfig, AbPowerSaveMode) == 0x155);
static_assert(offsetof(ChipsetConfig, CpuCtlOption) == 0x156);
static_assert(offsetof(ChipsetConfig, MiscClockOptionA) == 0x15D);
static_assert(offsetof(ChipsetConfig, MiscClockOptionB) == 0x15E);
static_assert(offsetof(ChipsetConfig, MiscE40Option) == 0x160);
static_assert(offsetof(ChipsetConfig, PmOption7A) == 0x161);
static_assert(offsetof(ChipsetConfig, NetImagePointer) == 0x162);
static_assert(offsetof(ChipsetConfig, AbOption54) == 0x16A);
static_assert(offsetof(ChipsetConfig, AbOption98) == 0x16B);
static_assert(offsetof(ChipsetConfig, AbOption90) == 0x16C);
static_assert(offsetof(ChipsetConfig, AbOptionA4) == 0x16E);
static_assert(offsetof(ChipsetConfig, AbOptionA8) == 0x170);
static_assert(offsetof(ChipsetConfig, PmReg5BValue) == 0x171);
static_assert(offsetof(ChipsetConfig, ResetRequest) == 0x172);
static_assert(offsetof(ChipsetConfig, McuParams) == 0x173);
static_assert(offsetof(ChipsetConfig, McuParamEnableMask) == 0x21F);
static_assert(offsetof(ChipsetConfig, FanControlEnable) == 0x221);
static_assert(offsetof(ChipsetConfig, FanPm2Reg63) == 0x226);
static_assert(offsetof(ChipsetConfig, ThermalSensorMode) == 0x227);
static_assert(offsetof(ChipsetConfig, ThermalSensorArmed) == 0x228);
static_assert(offsetof(ChipsetConfig, FanClockOption) == 0x229);
static_assert(offsetof(ChipsetConfig, FanMiscBit20Off) == 0x22A);
static_assert(offsetof(ChipsetConfig, FanPmB4Value) == 0x22B);
static_assert(offsetof(ChipsetConfig, FanGain) == 0x22D);
static_assert(offsetof(ChipsetConfig, TempChannel) == 0x277);
static_assert(sizeof(ChipsetConfig::TempChannel) == 25);
static_assert(offsetof(ChipsetConfig, FanSetting) == 0x290);
static_assert(sizeof(ChipsetConfig::FanSetting) == 70);
static_assert(offsetof(ChipsetConfig, FanRegisterImage) == 0x2D6);
static_assert(sizeof(ChipsetConfig::FanRegisterImage) == 70);
static_assert(offsetof(ChipsetConfig, McuAckFlag) == 0x31E);
static_assert(offsetof(ChipsetConfig, NetForceDisable) == 0x31F);
static_assert(offsetof(ChipsetConfig, BridgeReg4cEnable) == 0x320);
