// The driver's ChipsetConfig layout and the simulator's own field table of the block (what
// --chipset-config and the board key fill) name the same fields at the same offsets and widths;
// and a step runs from a block the simulator built.
#include <map>
#include <string>

#include "chipset_fixture.h"
#include "chipset_smm/usb_restore.h"
#include "sim/board/chipset_config_block.h"

namespace chipset_test {
namespace {

// One row of the layout as the compiler sees it. The name is the key for the comparison; offset
// and size come from offsetof and sizeof, so a change to ChipsetConfig shows up here without an
// edit to any number.
struct DriverField {
  const char* name;
  size_t offset;
  size_t bytes;
};
// Turns a member name into its string, offset and size, so the three cannot drift apart. For an
// array member sizeof gives the whole array, which is why the test compares it with the
// simulator's bytes() for the field.
#define DRIVER_FIELD(name)                                            \
  DriverField {                                                       \
#name, offsetof(ChipsetConfig, name), sizeof(ChipsetConfig::name) \
  }
// C++ of this kind gives no way to list a struct's members, so a new field must be added here by
// hand. Row order has no effect, because rows are looked up by name. A name listed twice fails at
// its second lookup, as the first one has removed it from the map.
const DriverField kDriverFields[] = {
    DRIVER_FIELD(PlatformCallback),
    DRIVER_FIELD(AudioExtraEnable),
    DRIVER_FIELD(LpcOption78),
    DRIVER_FIELD(BridgeOption40),
    DRIVER_FIELD(AbOption94),
    DRIVER_FIELD(SmbusIoBase),
    DRIVER_FIELD(NetImageAddress),
    DRIVER_FIELD(HpetAddress),
    DRIVER_FIELD(SataSsidIde),
    DRIVER_FIELD(SataSsidRaid),
    DRIVER_FIELD(SataSsidRaid5),
    DRIVER_FIELD(SataSsidAhci),
    DRIVER_FIELD(SmbusSsid),
    DRIVER_FIELD(IdeSsid),
    DRIVER_FIELD(AudioSsid),
    DRIVER_FIELD(LpcSsid),
    DRIVER_FIELD(SataEnable),
    DRIVER_FIELD(SataSixPorts),
    DRIVER_FIELD(SataEightPorts),
    DRIVER_FIELD(ResumeFlag),
    DRIVER_FIELD(GppGen2Enable),
    DRIVER_FIELD(GppCoreOption),
    DRIVER_FIELD(XhciLateOption),
    DRIVER_FIELD(ChipsetVariant),
    DRIVER_FIELD(SataMode),
    DRIVER_FIELD(IdeCombined),
    DRIVER_FIELD(SataRegOptA),
    DRIVER_FIELD(SataRegOptB),
    DRIVER_FIELD(IdeRegOptA),
    DRIVER_FIELD(IdeRegOptB),
    DRIVER_FIELD(SataKeepMask),
    DRIVER_FIELD(SataKeepPort),
    DRIVER_FIELD(SataDisableMask),
    DRIVER_FIELD(SataDisablePort),
    DRIVER_FIELD(SataSpeedWord),
    DRIVER_FIELD(SataPortSpeed),
    DRIVER_FIELD(SataVendorCap11),
    DRIVER_FIELD(SataVendorCap12),
    DRIVER_FIELD(SataDisableEmptyPorts),
    DRIVER_FIELD(SataVendorCap1),
    DRIVER_FIELD(SataCap2Bit0),
    DRIVER_FIELD(SataVendorCap10),
    DRIVER_FIELD(SataVendorCap19),
    DRIVER_FIELD(SataVendorCap26),
    DRIVER_FIELD(SataCapPointerOption),
    DRIVER_FIELD(SataRaidAltId),
    DRIVER_FIELD(SataPmBit12),
    DRIVER_FIELD(SataPmBit13),
    DRIVER_FIELD(SataVendorCap27),
    DRIVER_FIELD(SataSgpioMode),
    DRIVER_FIELD(SataSgpioRepeat),
    DRIVER_FIELD(SataReg87Option),
    DRIVER_FIELD(SataRegA8Option),
    DRIVER_FIELD(UsbEnableByte),
    DRIVER_FIELD(UsbPair1Enable),
    DRIVER_FIELD(UsbPair2Enable),
    DRIVER_FIELD(UsbPair3Enable),
    DRIVER_FIELD(UsbSingleEnable),
    DRIVER_FIELD(NetDisable),
    DRIVER_FIELD(CfgDevice5Mode),
    DRIVER_FIELD(XhciEnable),
    DRIVER_FIELD(AudioMode),
    DRIVER_FIELD(CodecInitEnable),
    DRIVER_FIELD(FrontPanelMode),
    DRIVER_FIELD(FrontPanelPresent),
    DRIVER_FIELD(AudioReg42Option),
    DRIVER_FIELD(AudioSdinConfig),
    DRIVER_FIELD(AudioSdinPin),
    DRIVER_FIELD(CodecTablePointer),
    DRIVER_FIELD(FrontPanelTablePointer),
    DRIVER_FIELD(PmTimingOverride),
    DRIVER_FIELD(HpetEnable),
    DRIVER_FIELD(PciClockEnableMask),
    DRIVER_FIELD(PmReg77Bit0),
    DRIVER_FIELD(BridgeReg50Value),
    DRIVER_FIELD(HpetMode),
    DRIVER_FIELD(AbOption50),
    DRIVER_FIELD(MmioTablePointer),
    DRIVER_FIELD(GppPort),
    DRIVER_FIELD(GppLinkConfig),
    DRIVER_FIELD(GppDisplayMask),
    DRIVER_FIELD(GppGen2Capable),
    DRIVER_FIELD(GppEnable),
    DRIVER_FIELD(GppPortMaskFixed),
    DRIVER_FIELD(GppCoreLinkPm),
    DRIVER_FIELD(GppAspm),
    DRIVER_FIELD(GppLaneReversal),
    DRIVER_FIELD(GppPortLinkPm),
    DRIVER_FIELD(GppLanePowerDown),
    DRIVER_FIELD(GppOption310),
    DRIVER_FIELD(GppOptionF4),
    DRIVER_FIELD(GppReservedPort),
    DRIVER_FIELD(GppResetPulseEnable),
    DRIVER_FIELD(GppLanePowerDownInhibit),
    DRIVER_FIELD(SataAbarDefault),
    DRIVER_FIELD(NetPinMode),
    DRIVER_FIELD(NetOption),
    DRIVER_FIELD(AbPowerSaveMode),
    DRIVER_FIELD(CpuCtlOption),
    DRIVER_FIELD(MiscClockOptionA),
    DRIVER_FIELD(MiscClockOptionB),
    DRIVER_FIELD(MiscE40Option),
    DRIVER_FIELD(PmOption7A),
    DRIVER_FIELD(NetImagePointer),
    DRIVER_FIELD(AbOption54),
    DRIVER_FIELD(AbOption98),
    DRIVER_FIELD(AbOption90),
    DRIVER_FIELD(AbOptionA4),
    DRIVER_FIELD(AbOptionA8),
    DRIVER_FIELD(PmReg5BValue),
    DRIVER_FIELD(ResetRequest),
    DRIVER_FIELD(McuParams),
    DRIVER_FIELD(McuParamEnableMask),
    DRIVER_FIELD(FanControlEnable),
    DRIVER_FIELD(FanPm2Reg63),
    DRIVER_FIELD(ThermalSensorMode),
    DRIVER_FIELD(ThermalSensorArmed),
    DRIVER_FIELD(FanClockOption),
    DRIVER_FIELD(FanMiscBit20Off),
    DRIVER_FIELD(FanPmB4Value),
    DRIVER_FIELD(FanGain),
    DRIVER_FIELD(TempChannel),
    DRIVER_FIELD(FanSetting),
    DRIVER_FIELD(FanRegisterImage),
    DRIVER_FIELD(McuAckFlag),
    DRIVER_FIELD(NetForceDisable),
    DRIVER_FIELD(BridgeReg4cEnable),
};
#undef DRIVER_FIELD

// Compares in both directions with one map: each driver row must find its simulator field and then
// removes it, and whatever is left over at the end is a field that only the simulator has.
TEST(ChipsetConfigLayout, DriverAndSimulatorTablesAgreeOnEveryField) {
  // Checked at compile time. Equal sizes also keep the memcpy of a simulator block into a
  // ChipsetConfig, further down, within both objects.
  static_assert(sizeof(ChipsetConfig) == sim::kChipsetConfigBytes);
  std::map<std::string, const sim::ChipsetConfigField*> simulator;
  // The map holds pointers into the table and no copies, so the table has to outlive the loops
  // below.
  for (const sim::ChipsetConfigField& field : sim::ChipsetConfigFields()) simulator[field.name] = &field;
  for (const DriverField& field : kDriverFields) {
    auto it = simulator.find(field.name);
    // ASSERT leaves the test here, because the lines after it dereference the iterator, which must
    // not be end().
    ASSERT_NE(it, simulator.end()) << field.name << " is not in the simulator's table";
    EXPECT_EQ(it->second->offset, field.offset) << field.name;
    EXPECT_EQ(it->second->bytes(), field.bytes) << field.name;
    simulator.erase(it);
  }
  for (const auto& [name, field] : simulator) ADD_FAILURE() << name << " is not in the driver's layout";
}

class FromSimulatorBlock : public ChipsetFixture {};

// Runs a real step on a block the simulator filled, so a field at the wrong place would reach the
// registers as a wrong value. The pair 1 setting supplies 0x03 of the 0x83 expected at 0xFED803EF.
TEST_F(FromSimulatorBlock, UsbEnablesReadTheBlockTheBoardPublishes) {
  const sim::ChipsetConfigBlock block = sim::DefaultChipsetConfig();
  std::memcpy(&config, block.data(), sizeof(config));
  // A precondition rather than the thing under test: the expected rows below are for a block with
  // xHCI on, so the test stops here if the default changes.
  ASSERT_EQ(config.XhciEnable, 1);  // the typical board has xHCI on
  config.UsbPair1Enable = 1;
  // The trace starts after the block is ready, so the rows compared come from the step alone.
  StartTrace();
  EnableUsbControllers(&config);
  // clang-format off
  EXPECT_TRUE(ContainsRowsInOrder(Seen(), {MemMod(0xFED803F0, 16, 0xFFFB, 0x0384),
                                           MemMod(0xFED803EF, 8, 0x00, 0x83),
                                           MemMod(0xFED803EE, 8, 0xFB, 0x00),
                                           PciWr(0, 0x10, 0, 0x48, 32, 0x94)}));
  // clang-format on
}

}  // namespace
}  // namespace chipset_test
