/*
 * Turns the configured fan settings into monitor register values and writes them on resume. The
 * base rows and clock bits are restored in every case; the rest runs only with fan control
 * enabled. Each setting is first copied to its image, then converted using the gain read from the
 * monitor and the calibration of the fan's temperature channel, and finally written out byte by
 * byte. The conversion helpers work on plain numbers, and results that later steps need are kept
 * in the configuration copy.
 */
#include "chipset_smm/fan_control.h"

#include "chipset_smm/thermal_sensor.h"
#include "foundation/register_table.h"

namespace {

constexpr UINTN kFans = kFanCount;
constexpr UINTN kChannels = kTempChannelCount;

// Fan setting / register image bytes.
constexpr UINTN kChannelByte = 0;
// Bytes 6 to 11 hold three little-endian 16-bit temperatures. Bytes 1, 2, 12 and 13 have no name
// here because the conversion leaves them as copied.
constexpr UINTN kDutyAByte = 3;
constexpr UINTN kDutyBByte = 4;
constexpr UINTN kSlopeByte = 5;
constexpr UINTN kT0Bytes = 6;
constexpr UINTN kLowBytes = 8;
constexpr UINTN kHighBytes = 10;

constexpr UINT32 kFanClockRegister = 0xFED80E50;
constexpr UINT32 kFanClockBit = 0x800;
constexpr UINT32 kFanMiscBit20 = 0x100000;
constexpr UINT32 kFanPmB4Register = 0xFED803B4;

constexpr UINT8 kPm2GainRegister = 0xEA;
constexpr UINT8 kPm2Reg63 = 0x63;
constexpr UINT8 kPm2ChannelTypeA = 0xF8;  // bit c + 3: channel c is of type 1
constexpr UINT8 kPm2ChannelTypeB = 0xF9;  // bit c + 3: channel c is of type 2
constexpr UINT8 kDirectThermalSensor = 1;

// The monitor's base registers, restored on every resume whether or not fans are controlled.
constexpr RegisterRow kMonitorBaseRows[] = {
    ModifyRow(RegisterSpace::kMem, 0xFED804B2, kWidth8, 0x00, 0x55),
    ModifyRow(RegisterSpace::kMem, 0xFED804B3, kWidth8, 0x00, 0x55),
    ModifyRow(RegisterSpace::kMem, 0xFED80491, kWidth8, 0x00, 0x55),
    ModifyRow(RegisterSpace::kMem, 0xFED80492, kWidth8, 0x00, 0x55),
    ModifyRow(RegisterSpace::kMem, 0xFED80400, kWidth8, 0x00, 0x06),
    ModifyRow(RegisterSpace::kMem, 0xFED80410, kWidth8, 0x00, 0x06),
    ModifyRow(RegisterSpace::kMem, 0xFED80420, kWidth8, 0x00, 0x06),
    ModifyRow(RegisterSpace::kMem, 0xFED80430, kWidth8, 0x00, 0x06),
    ModifyRow(RegisterSpace::kMem, 0xFED80440, kWidth8, 0x00, 0x06),
    ModifyRow(RegisterSpace::kMem, 0xFED80466, kWidth8, 0x00, 0x01),
    ModifyRow(RegisterSpace::kMem, 0xFED8046B, kWidth8, 0x00, 0x01),
    ModifyRow(RegisterSpace::kMem, 0xFED80470, kWidth8, 0x00, 0x01),
    ModifyRow(RegisterSpace::kMem, 0xFED80475, kWidth8, 0x00, 0x01),
    ModifyRow(RegisterSpace::kMem, 0xFED8047A, kWidth8, 0x00, 0x01),
    ModifyRow(RegisterSpace::kMem, 0xFED804E6, kWidth8, 0xFF, 0x02),
    ModifyRow(RegisterSpace::kMem, 0xFED804F8, kWidth8, 0x00, 0x05),
    ModifyRow(RegisterSpace::kMem, 0xFED804F9, kWidth8, 0x00, 0x06),
    ModifyRow(RegisterSpace::kMem, 0xFED804FF, kWidth8, 0x00, 0x42),
    ModifyRow(RegisterSpace::kMem, 0xFED804E9, kWidth8, 0x00, 0xFF),
    ModifyRow(RegisterSpace::kMem, 0xFED804EB, kWidth8, 0x00, 0x1F),
    ModifyRow(RegisterSpace::kMem, 0xFED804EF, kWidth8, 0x00, 0x0A),
    ModifyRow(RegisterSpace::kMem, 0xFED804FB, kWidth8, 0x00, 0x00),
};

// Calibration of each temperature channel, for records the producer left with Gain 0.
// clang-format off
constexpr TempChannelRecord kDefaultTempChannels[kChannels] = {
    {0x1463, 0x6AE5, 0}, {0x1466, 0x6B2B, 0}, {0x1463, 0x6B7C, 1},
    {0x1465, 0x6BBC, 2}, {0x1403, 0x6CDA, 0},
};
// clang-format on

UINT16 LoadU16(const UINT8* Bytes) {
  // Words are assembled bytewise, low byte first, so a record needs no alignment: bytes 0x34, 0x12
  // give 0x1234.
  return static_cast<UINT16>(Bytes[0] | (static_cast<UINT16>(Bytes[1]) << 8));
}

void StoreU16(UINT8* Bytes, UINT16 Value) {
  Bytes[0] = static_cast<UINT8>(Value);
  Bytes[1] = static_cast<UINT8>(Value >> 8);
}

UINT8 Pm2ReadByte(UINT8 Index) {
  UINT8 value = 0;
  Pm2Read(Index, kWidth8, &value);
  return value;
}

void Pm2WriteByte(UINT8 Index, UINT8 Value) {
  Pm2Write(Index, kWidth8, &Value);
}

// The gain and channel records must be settled before the fan loop, which uses both. Filling in
// the defaults also guarantees a nonzero Gain, the divisor in the slope and temperature formulas.
void ConvertFanSettings(ChipsetConfig* Config) {
  Config->FanGain = FanGainFromRegister(Pm2ReadByte(kPm2GainRegister));
  for (UINTN c = 0; c < kChannels; ++c) {
    // The whole record is replaced, Offset and Type included. The stored default has a nonzero
    // Gain, so later resumes keep it.
    if (Config->TempChannel[c].Gain == 0) Config->TempChannel[c] = kDefaultTempChannels[c];
  }
  for (UINTN f = 0; f < kFans; ++f) {
    const UINT8* setting = Config->FanSetting[f];
    // A channel number outside the table uses channel 0's calibration. This affects only the
    // calculation; image byte 0 keeps the configured number.
    const UINT8 channel = setting[kChannelByte] < kChannels ? setting[kChannelByte] : 0;
    const TempChannelRecord& record = Config->TempChannel[channel];
    const bool direct = Config->ThermalSensorMode == kDirectThermalSensor && f == 0;
    ConvertFanSetting(setting, Config->FanRegisterImage[f], {record.Gain, record.Offset}, Config->FanGain, direct);
  }
}

// Channel 0 maps to bit 3 and channel 4 to bit 7, so bits 2:0 are preserved. Bits are only added:
// with the default records, channel 2 adds 0x20 to the first register and channel 3 adds 0x40 to
// the second.
void WriteChannelTypes(const ChipsetConfig* Config) {
  UINT8 typeA = Pm2ReadByte(kPm2ChannelTypeA);
  UINT8 typeB = Pm2ReadByte(kPm2ChannelTypeB);
  for (UINTN c = 0; c < kChannels; ++c) {
    const UINT8 bit = static_cast<UINT8>(1u << (c + 3));
    if (Config->TempChannel[c].Type == 1) typeA |= bit;
    if (Config->TempChannel[c].Type == 2) typeB |= bit;
  }
  Pm2WriteByte(kPm2ChannelTypeA, typeA);
  Pm2WriteByte(kPm2ChannelTypeB, typeB);
}

}  // namespace

// With bit 7 set, bits 6:0 act as a signed correction to 0x200: 0x85 gives 0x205 and 0xFF gives
// 0x1FF. With bit 7 clear there is no correction.
UINT16 FanGainFromRegister(UINT8 GainRegister) {
  if ((GainRegister & 0x80) == 0) return 0x200;
  if ((GainRegister & 0x40) != 0) return static_cast<UINT16>(GainRegister + 0x100);
  return static_cast<UINT16>((GainRegister & 0x3F) + 0x200);
}

// Scales percent to 256ths, so 50 becomes 128. 100 needs its own case because 256 would be
// truncated to 0 in a byte.
UINT8 FanDutyRegister(UINT8 Percent) {
  if (Percent == 100) return 0xFF;
  return static_cast<UINT8>((static_cast<UINT32>(Percent) * 256) / 100);
}

// Spreads the duty left up to 256 over the temperature span: duty 128 with limits 40 and 72 gives
// 128 / 32 = 4. When Low is not below High the span counts as 1, which avoids a zero or negative
// divisor.
UINT8 FanRawSlope(UINT8 DutyRegister, UINT16 Low, UINT16 High) {
  if (Low < High) {
    return static_cast<UINT8>((256 - static_cast<INT32>(DutyRegister)) /
                              (static_cast<INT32>(High) - static_cast<INT32>(Low)));
  }
  return static_cast<UINT8>(0 - DutyRegister);
}

// ChannelGain must not be 0. A raw slope of 4 with FanGain 0x200 and ChannelGain 0x1463 gives
// 20480000 / 5219 = 3924, then 3924 / 512 = 7; both divisions drop the fraction.
UINT8 FanScaledSlope(UINT8 RawSlope, UINT16 FanGain, UINT16 ChannelGain) {
  // Formed modulo 2^32 and taken as signed, like the temperatures; with a gain from register
  // 0xEA (at most 0x23F) the product stays below 2^31.
  const UINT32 product = static_cast<UINT32>(RawSlope) * 10000 * FanGain;
  return static_cast<UINT8>((static_cast<INT32>(product) / static_cast<INT32>(ChannelGain)) / 512);
}

// Direct mode puts the temperature in the high byte, so 40 becomes 0x2800. Otherwise, with Gain
// 0x1463, Offset 0x6AE5 and FanGain 0x200, 40 gives 31365 * 51200 / 5219 = 307700, and the shift
// by 3 yields 0x963E. With that calibration the product passes 2^31 from 146 upwards.
UINT16 FanTemperatureRegister(UINT16 Temperature, FanChannelCalibration Channel, UINT16 FanGain, bool Direct) {
  if (Direct) return static_cast<UINT16>(static_cast<UINT32>(Temperature) * 256);
  // The product may pass 2^31 for large temperatures: it is formed modulo 2^32 and then taken
  // as a signed value, as the monitor's firmware-side arithmetic has always done.
  const UINT32 product = (static_cast<UINT32>(Temperature) * 100 + Channel.Offset) * 100 * FanGain;
  const INT32 quotient = static_cast<INT32>(product) / static_cast<INT32>(Channel.Gain);
  return static_cast<UINT16>(quotient >> 3);
}

// The slope is computed from the converted duty in Image but from the unconverted temperatures in
// Setting, so duty A has to be converted first.
void ConvertFanSetting(const UINT8* Setting, UINT8* Image, FanChannelCalibration Channel, UINT16 FanGain, bool Direct) {
  Image[kDutyAByte] = FanDutyRegister(Setting[kDutyAByte]);
  Image[kDutyBByte] = FanDutyRegister(Setting[kDutyBByte]);
  const UINT16 low = LoadU16(&Setting[kLowBytes]);
  const UINT16 high = LoadU16(&Setting[kHighBytes]);
  UINT8 slope = FanRawSlope(Image[kDutyAByte], low, high);
  if (!Direct) slope = FanScaledSlope(slope, FanGain, Channel.Gain);
  StoreU16(&Image[kT0Bytes], FanTemperatureRegister(LoadU16(&Setting[kT0Bytes]), Channel, FanGain, Direct));
  // The slope field is six bits wide; bits 7:6 are written as 0.
  Image[kSlopeByte] = static_cast<UINT8>(slope & 0x3F);
  StoreU16(&Image[kLowBytes], FanTemperatureRegister(low, Channel, FanGain, Direct));
  StoreU16(&Image[kHighBytes], FanTemperatureRegister(high, Channel, FanGain, Direct));
}

void RestoreFanControl(ChipsetConfig* Config) {
  ApplyRegisterRows(kMonitorBaseRows);
  if (Config->FanClockOption != 0) {
    // A nonzero option clears bit 11 and leaves the 0xB4 register alone; only the other branch
    // programs that field.
    MemModify(kFanClockRegister, kWidth32, ~kFanClockBit, 0);
  } else {
    MemModify(kFanClockRegister, kWidth32, ~kFanClockBit, kFanClockBit);
    // The value fills bits 23:20 only: a producer's byte with higher bits set must not spill
    // into the neighbouring field.
    MemModify(kFanPmB4Register, kWidth32, 0xFF0FFFFF, static_cast<UINT32>(Config->FanPmB4Value & 0x0F) << 20);
  }
  MemModify(kFanClockRegister, kWidth32, ~kFanMiscBit20, Config->FanMiscBit20Off == 0 ? kFanMiscBit20 : 0);
  // With fan control off, the function ends here: no image is computed and the thermal sensor is
  // not programmed.
  if (Config->FanControlEnable == 0) return;

  // Starting again from the settings keeps a second resume from converting values already
  // converted, and supplies the bytes that the conversion does not replace.
  for (UINTN f = 0; f < kFans; ++f) {
    for (UINTN j = 0; j < kFanRecordBytes; ++j) {
      Config->FanRegisterImage[f][j] = Config->FanSetting[f][j];
    }
  }
  ConvertFanSettings(Config);
  // Fan f's registers start at 0x10 * f. A 14-byte record fills offsets 0 to 0x0D, so fan 4 ends
  // at 0x4D and the last two registers of each block are not written.
  for (UINTN f = 0; f < kFans; ++f) {
    for (UINTN j = 0; j < kFanRecordBytes; ++j) {
      Pm2WriteByte(static_cast<UINT8>(0x10 * f + j), Config->FanRegisterImage[f][j]);
    }
  }
  Pm2WriteByte(kPm2Reg63, Config->FanPm2Reg63);
  // This has to follow the conversion, which may have filled in the default channel types it
  // reads.
  WriteChannelTypes(Config);
  ProgramThermalSensor(Config);
}
