// Hardware monitor and fan control across an S3 resume: the monitor's base registers, and when
// fan control is configured the five fans' register images computed from the platform's fan
// settings, then the thermal sensor.
#pragma once

#include "chipset_smm/chipset_config.h"

// The fan step of the second resume phase. Stores FanGain, FanRegisterImage[5] and the defaults
// of TempChannel records whose Gain is 0; ends with the thermal-sensor programming.
void RestoreFanControl(ChipsetConfig* Config);

// The conversion of one fan's settings into its register image, free of hardware access.
//
// Setting and Image are the 14-byte records; Image starts as a copy of Setting and gets bytes
// 3 to 11 replaced. ChannelGain and ChannelOffset are those of the temperature channel feeding
// the fan; Direct (ThermalSensorMode 1, fan 0) keeps the raw slope and stores temperatures in
// the sensor's own units.
struct FanChannelCalibration {
  UINT16 Gain;
  UINT16 Offset;
};
void ConvertFanSetting(const UINT8* Setting, UINT8* Image, FanChannelCalibration Channel, UINT16 FanGain, bool Direct);

// The pieces of the conversion, in 32-bit arithmetic exactly as the monitor's registers expect.
UINT16 FanGainFromRegister(UINT8 GainRegister);  // from second PM register 0xEA
UINT8 FanDutyRegister(UINT8 Percent);
UINT8 FanRawSlope(UINT8 DutyRegister, UINT16 Low, UINT16 High);
UINT8 FanScaledSlope(UINT8 RawSlope, UINT16 FanGain, UINT16 ChannelGain);
UINT16 FanTemperatureRegister(UINT16 Temperature, FanChannelCalibration Channel, UINT16 FanGain, bool Direct);
