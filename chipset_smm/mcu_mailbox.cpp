#include "chipset_smm/mcu_mailbox.h"

#include "foundation/hw_access.h"

namespace {

constexpr UINT16 kMailboxIndexPort = 0x3E;
constexpr UINT16 kMailboxDataPort = 0x3F;
constexpr UINT8 kCommandRegister = 0x80;
constexpr UINT8 kFirstParameterRegister = 0x82;
constexpr UINT8 kAcknowledgeRegister = 0x82;
constexpr UINT8 kAcknowledged = 0xFA;
constexpr UINT32 kAcknowledgeReads = 501;
constexpr UINT32 kAcknowledgeStallUs = 1000;

constexpr UINT8 kResumeCommand = 0x96;
constexpr UINT8 kResumeDoneCommand = 0x94;
constexpr UINT8 kMcuParameterMode = 0;  // ThermalSensorMode: the microcontroller reads the sensor

// One group of parameter records in McuParams: four records each, record z of group g enabled
// by bit 4g + z of McuParamEnableMask.
struct McuParameterGroup {
  UINT8 Command;
  UINT8 RecordBytes;  // sent to registers 0x82 onwards
  UINT8 Offset;       // of record 0 in McuParams
};
constexpr McuParameterGroup kMcuParameterGroups[] = {
    {0x81, 10, 0},
    {0x83, 12, 40},
    {0x85, 10, 88},
    {0x89, 11, 128},
};
constexpr UINT8 kRecordsPerGroup = 4;
// The groups are sent in this order, group 0 last.
constexpr UINT8 kGroupOrder[] = {1, 2, 3, 0};

void MailboxWrite(UINT8 Register, UINT8 Value) {
  IoWrite(kMailboxIndexPort, kWidth8, &Register);
  IoWrite(kMailboxDataPort, kWidth8, &Value);
}

UINT8 MailboxRead(UINT8 Register) {
  IoWrite(kMailboxIndexPort, kWidth8, &Register);
  UINT8 value = 0;
  IoRead(kMailboxDataPort, kWidth8, &value);
  return value;
}

// Up to 501 reads 1 ms apart; a missing acknowledge is not reported.
void WaitForAcknowledge() {
  for (UINT32 read = 0; read < kAcknowledgeReads; ++read) {
    if (MailboxRead(kAcknowledgeRegister) == kAcknowledged) return;
    Stall(kAcknowledgeStallUs);
  }
}

void SendCommand(UINT8 Command) {
  MailboxWrite(kCommandRegister, Command);
  WaitForAcknowledge();
}

void SendMessage(UINT8 Command, UINT8 P0, UINT8 P1, UINT8 P2) {
  MailboxWrite(kFirstParameterRegister, P0);
  MailboxWrite(kFirstParameterRegister + 1, P1);
  MailboxWrite(kFirstParameterRegister + 2, P2);
  SendCommand(Command);
}

void DownloadMcuParameters(const ChipsetConfig* Config) {
  if (!IsMiscStatusBit2Set()) return;
  for (UINT8 g : kGroupOrder) {
    const McuParameterGroup& group = kMcuParameterGroups[g];
    for (UINT8 z = 0; z < kRecordsPerGroup; ++z) {
      if ((Config->McuParamEnableMask & (1u << (kRecordsPerGroup * g + z))) == 0) continue;
      const UINT8* record = &Config->McuParams[group.Offset + z * group.RecordBytes];
      for (UINT8 b = 0; b < group.RecordBytes; ++b) {
        MailboxWrite(static_cast<UINT8>(kFirstParameterRegister + b), record[b]);
      }
      SendCommand(group.Command);
    }
  }
}

}  // namespace

void SendEarlyMcuMessages(const ChipsetConfig* Config) {
  if (IsMiscStatusBit2Set()) SendMessage(kResumeCommand, 0x00, 0xB5, 0x00);
  if (Config->ThermalSensorMode == kMcuParameterMode) DownloadMcuParameters(Config);
}

void SendLateMcuMessage(ChipsetConfig* Config) {
  if (IsMiscStatusBit2Set()) SendMessage(kResumeDoneCommand, 0x00, 0x01, 0x00);
  Config->McuAckFlag = 0;
}
