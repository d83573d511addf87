#include "chipset_smm/thermal_sensor.h"

#include "chipset_smm/bounded_wait.h"

namespace {

constexpr UINT8 kDirectThermalSensor = 1;

// SMBus host registers, offsets from SmbusIoBase.
constexpr UINT16 kSmbusStatus = 0x00;
constexpr UINT16 kSmbusControl = 0x02;
constexpr UINT16 kSmbusCommand = 0x03;
constexpr UINT16 kSmbusAddress = 0x04;
constexpr UINT16 kSmbusData0 = 0x05;
constexpr UINT16 kSmbusControl14 = 0x14;
constexpr UINT16 kSmbusSemaphore = 0x16;
constexpr UINT16 kSmbusControl17 = 0x17;
constexpr UINT8 kSmbusBusy = 0x01;

// Chipset bits that hand the sensor's readings to the hardware monitor.
constexpr UINT32 kSensorRouteRegister = 0xFED8032E;   // bits 2:1
constexpr UINT32 kSensorEnableRegister = 0xFED80492;  // bit 3

// One SMBus host register write of the sensor sequence, whose value depends on the chip.
struct SensorWrite {
  UINT16 Offset;
  UINT8 OnRevision11;
  UINT8 OnOtherRevisions;
};

// Sensor register 9 (configuration) written through address 0x4C.
// clang-format off
constexpr SensorWrite kSensorConfigWrite[] = {
    {kSmbusStatus, 0xFF, 0xFF},   // clear the status
    {kSmbusControl, 0x08, 0x08},
    {kSmbusCommand, 0x09, 0x09},  // sensor register 9
    {kSmbusAddress, 0x98, 0x98},  // address 0x4C, write
    {kSmbusData0, 0x00, 0x20},
    {kSmbusControl, 0x48, 0x48},  // start
};
// clang-format on

// The read the hardware monitor repeats on its own once the sensor is handed to it.
// clang-format off
constexpr SensorWrite kSensorReadSetup[] = {
    {kSmbusControl, 0x09, 0x08},
    {kSmbusCommand, 0x01, 0x10},
    {kSmbusAddress, 0x99, 0x99},  // address 0x4C, read
};
// clang-format on

void SmbusWrite(const ChipsetConfig* Config, UINT16 Offset, UINT8 Value) {
  IoWrite(static_cast<UINT16>(Config->SmbusIoBase + Offset), kWidth8, &Value);
}

UINT8 SmbusRead(const ChipsetConfig* Config, UINT16 Offset) {
  UINT8 value = 0;
  IoRead(static_cast<UINT16>(Config->SmbusIoBase + Offset), kWidth8, &value);
  return value;
}

template <UINTN N>
void WriteSensorSequence(const ChipsetConfig* Config, const SensorWrite (&Writes)[N]) {
  const bool revision11 = IsChipsetRevision11();
  for (const SensorWrite& write : Writes) {
    SmbusWrite(Config, write.Offset, revision11 ? write.OnRevision11 : write.OnOtherRevisions);
  }
}

// Asks for the SMBus host, which the microcontroller may be using, when fan control drives the
// sensor directly. Returns false only when it was asked for and not granted within the wait
// bound: the microcontroller still owns the bus then.
bool TakeSmbusSemaphore(const ChipsetConfig* Config) {
  if (Config->FanControlEnable == 0 || Config->ThermalSensorMode != kDirectThermalSensor) {
    return true;
  }
  SmbusWrite(Config, kSmbusSemaphore, 0x01);
  const bool granted = WaitUntil([Config] { return SmbusRead(Config, kSmbusSemaphore) != 0; }, kDeviceWaitBoundUs);
  if (!granted) NoteWaitExpired("SMBus semaphore granted", Config->SmbusIoBase + kSmbusSemaphore);
  return granted;
}

}  // namespace

void ProgramThermalSensor(ChipsetConfig* Config) {
  if (Config->ThermalSensorMode != kDirectThermalSensor) {
    ReleaseThermalSensor(Config);
    return;
  }
  // Without the semaphore the bus belongs to the microcontroller: nothing of the handshake is
  // done and the sensor stays unarmed (ThermalSensorArmed keeps its value, 0 after the first
  // resume phase).
  if (!TakeSmbusSemaphore(Config)) return;
  MemModify(kSensorRouteRegister, kWidth8, 0xF9, 0x04);
  WriteSensorSequence(Config, kSensorConfigWrite);
  // A transaction the host never finishes is given up after the wait bound.
  if (!WaitUntil([Config] { return (SmbusRead(Config, kSmbusStatus) & kSmbusBusy) == 0; }, kDeviceWaitBoundUs)) {
    NoteWaitExpired("SMBus transaction done", Config->SmbusIoBase + kSmbusStatus);
  }
  WriteSensorSequence(Config, kSensorReadSetup);
  if (IsChipsetRevision11()) SmbusWrite(Config, kSmbusControl14, 0x0F);
  if (IsChipsetRevisionAtLeast12()) {
    SmbusWrite(Config, kSmbusControl14, 0x80);
    SmbusWrite(Config, kSmbusControl17, 0x01);
    SmbusWrite(Config, kSmbusControl14, 0x81);
  }
  MemModify(kSensorEnableRegister, kWidth8, 0xF7, 0x08);
  SmbusWrite(Config, kSmbusSemaphore, 0x00);  // release
  Config->ThermalSensorArmed = 1;
}

void ReleaseThermalSensor(ChipsetConfig* Config) {
  if (Config->FanControlEnable == 0) return;
  SmbusWrite(Config, kSmbusControl14, 0x00);
  // Taken and kept over the sleep (the next resume's programming takes it again). Not being
  // granted changes nothing here: the steps below reach no SMBus register.
  TakeSmbusSemaphore(Config);
  MemModify(kSensorRouteRegister, kWidth8, 0xF9, 0x00);
  MemModify(kSensorEnableRegister, kWidth8, 0xF7, 0x00);
  Config->ThermalSensorArmed = 0;
}
