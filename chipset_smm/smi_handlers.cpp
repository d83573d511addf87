#include "chipset_smm/smi_handlers.h"

#include "chipset_smm/chipset_registers.h"
#include "chipset_smm/register_reads.h"
#include "chipset_smm/resume_phases.h"
#include "chipset_smm/sata_controller.h"
#include "foundation/register_table.h"
#include "foundation/smram_ranges.h"

ChipsetConfig gChipsetConfig;
UINT8* gIrqRouteSave;

namespace {

void WriteRoutingByte(UINT8 Index, UINT8 Value) {
  IoWrite8(kRoutingIndexPort, Index);
  IoWrite8(kRoutingDataPort, Value);
}

UINT8 ReadRoutingByte(UINT8 Index) {
  IoWrite8(kRoutingIndexPort, Index);
  return IoRead8(kRoutingDataPort);
}

// One index write serves the read and the write back: the index port keeps it between them.
void ModifyRoutingByte(UINT8 Index, UINT8 AndMask, UINT8 OrValue) {
  IoWrite8(kRoutingIndexPort, Index);
  const UINT8 value = IoRead8(kRoutingDataPort);
  IoWrite8(kRoutingDataPort, static_cast<UINT8>((value & AndMask) | OrValue));
}

// PM1 block, from the base Pm1EventBase reads (ACPI fixed-hardware layout).
constexpr UINT16 kPm1Status = 0x00;
constexpr UINT16 kPm1Control = 0x04;
constexpr UINT16 kPm1Block20 = 0x20;
constexpr UINT16 kPm1Block24 = 0x24;
constexpr UINT16 kPm1PowerButtonStatus = 0x0100;
constexpr UINT32 kPm1SciEnable = 0x00000001;
constexpr UINT16 kPm1SleepTypeMask = 0x1C00;
constexpr UINT16 kPm1SleepTypeS5 = 0x1400;
constexpr UINT16 kPm1SleepEnable = 0x2000;

// ACPI enable: routing index 9 loses bits 1, 2, 5 and 6 and gains bit 4; indices 0x10 and 0x90
// are set to 0x09.
constexpr UINT8 kAcpiRoutingIndex = 0x09;
constexpr UINT8 kAcpiRoutingAnd = 0x99;
constexpr UINT8 kAcpiRoutingOr = 0x10;
constexpr UINT8 kAcpiSciRoutingIndices[] = {0x10, 0x90};
constexpr UINT8 kAcpiSciRoutingValue = 0x09;
constexpr UINT32 kAcpiModeControl = ChipsetMmio(0x2AC);

// Power button.
constexpr UINT32 kPowerButtonStatusRegister = ChipsetMmio(0xE1C);
constexpr UINT8 kPowerButtonStatusBit6 = 0x40;
constexpr UINT32 kPowerButtonControl = ChipsetMmio(0xE41);
constexpr UINT32 kAcpiMmioSmiControl = 0x2B0;

// S5 entry.
constexpr UINT32 kS5EntryControl = ChipsetMmio(0x206);

// SMI source of revision 0x11 parts.
constexpr UINT16 kSmbusHostStatusPort = 0xB00;
constexpr UINT16 kSmbusHostSlaveStatusPort = 0xB04;
constexpr UINT32 kSmiStatusByte = ChipsetMmio(0x285);  // SMI status register 0x84, bit 0x8000
constexpr UINT8 kSmiStatusBit = 0x80;

// Reset port.
constexpr UINT8 kResetPortPostCode = 0x99;
constexpr UINT8 kPmResetControl = 0xF3;
constexpr UINT8 kPmResetControlPulse = 0x87;
constexpr UINT32 kResetPulseMicroseconds = 5;
constexpr UINT8 kPmIndexD2 = 0xD2;
constexpr UINT16 kResetControlPort = 0xCF9;
constexpr UINT8 kResetControlSystemReset = 0x04;

// The platform callback's nine SATA writes, in order.
constexpr RegisterRow kPlatformCallbackRows[] = {
    ModifyRow(RegisterSpace::kPci, SataPci(0x88), kWidth32, 0, 0x01B4A05A),
    ModifyRow(RegisterSpace::kPci, SataPci(0x8C), kWidth32, 0, 0x01B4A05A),
    ModifyRow(RegisterSpace::kPci, SataPci(0x90), kWidth32, 0, 0x01B4A05A),
    ModifyRow(RegisterSpace::kPci, SataPci(0x94), kWidth32, 0, 0x01B4A05A),
    ModifyRow(RegisterSpace::kPci, SataPci(0x98), kWidth32, 0, 0x01B4A05A),
    ModifyRow(RegisterSpace::kPci, SataPci(0x9C), kWidth32, 0, 0x01B4A05A),
    ModifyRow(RegisterSpace::kPci, SataPci(0xA0), kWidth32, 0, 0xA0DAA0DA),
    ModifyRow(RegisterSpace::kPci, SataPci(0xA4), kWidth32, 0, 0xA0DAA0DA),
    ModifyRow(RegisterSpace::kPci, SataPci(0xA8), kWidth32, 0, 0xA0DAA0DA),
};

}  // namespace

EfiStatus EFIAPI S3EntryHandler(EFI_HANDLE, ChipsetSxDispatchContext*) {
  NotePhase("S3EntryHandler");
  NoteStep("interrupt-routing save");
  for (UINTN index = 0; index < kIrqRouteSaveBytes; ++index) {
    gIrqRouteSave[index] = ReadRoutingByte(static_cast<UINT8>(index));
  }
  SleepEntryStep(&gChipsetConfig);
  return 0;
}

EfiStatus EFIAPI S4EntryHandler(EFI_HANDLE, ChipsetSxDispatchContext*) {
  NotePhase("S4EntryHandler");
  SleepEntryStep(&gChipsetConfig);
  return 0;
}

EfiStatus EFIAPI S5EntryHandler(EFI_HANDLE, ChipsetSxDispatchContext*) {
  NotePhase("S5EntryHandler");
  MemModify(kS5EntryControl, kWidth8, 0xF7, 0x08);
  return 0;
}

EfiStatus EFIAPI ResumeRestoreHandler(EFI_HANDLE, ChipsetSwDispatchContext*) {
  NotePhase("ResumeRestoreHandler");
  // Whatever the pool holds is written back, also when no S3 entry has filled it since boot.
  NoteStep("interrupt-routing restore");
  for (UINTN index = 0; index < kIrqRouteSaveBytes; ++index) {
    WriteRoutingByte(static_cast<UINT8>(index), gIrqRouteSave[index]);
  }
  // For the platform's other code; no phase calls it.
  gChipsetConfig.PlatformCallback = reinterpret_cast<UINTN>(&ChipsetPlatformCallback);
  ResumeEarlyPhase(&gChipsetConfig);
  return 0;
}

EfiStatus EFIAPI ResumeCompleteHandler(EFI_HANDLE, ChipsetSwDispatchContext*) {
  NotePhase("ResumeCompleteHandler");
  ResumeMidPhase(&gChipsetConfig);
  ResumeLatePhase(&gChipsetConfig);
  return 0;
}

EfiStatus EFIAPI AcpiEnableHandler(EFI_HANDLE, ChipsetSwDispatchContext*) {
  NotePhase("AcpiEnableHandler");
  const UINT16 pm1 = Pm1EventBase();
  ModifyRoutingByte(kAcpiRoutingIndex, kAcpiRoutingAnd, kAcpiRoutingOr);
  MemModify(kAcpiModeControl, kWidth8, 0xBF, 0x00);
  IoModify(pm1 + kPm1Block24, kWidth32, 0, 0);
  IoModify(pm1 + kPm1Block20, kWidth32, 0, 0);
  for (UINT8 index : kAcpiSciRoutingIndices) WriteRoutingByte(index, kAcpiSciRoutingValue);
  IoModify(pm1 + kPm1Control, kWidth32, 0xFFFFFFFF, kPm1SciEnable);
  return 0;
}

EfiStatus EFIAPI AcpiDisableHandler(EFI_HANDLE, ChipsetSwDispatchContext*) {
  NotePhase("AcpiDisableHandler");
  IoModify(Pm1EventBase() + kPm1Control, kWidth32, ~kPm1SciEnable, 0);
  return 0;
}

EfiStatus EFIAPI PowerButtonHandler(EFI_HANDLE, ChipsetPowerButtonDispatchContext*) {
  NotePhase("PowerButtonHandler");
  PmModify(0xBE, kWidth8, 0xFF, 0x20);
  PmModify(0x0B, kWidth8, 0xFC, 0x01);
  const UINT32 acpiMmio = AcpiMmioBase();
  const UINT16 pm1 = Pm1EventBase();
  if ((MemRead8(kPowerButtonStatusRegister) & kPowerButtonStatusBit6) != 0) {
    MemModify(kPowerButtonControl, kWidth8, 0xBF, 0x00);
  }
  // The ACPI MMIO base is a chipset register the operating system can reprogram: the register
  // it names is written only where it lies wholly outside SMRAM.
  const UINT32 smiControl = acpiMmio + kAcpiMmioSmiControl;
  if (IsBufferOutsideSmram(smiControl, sizeof(UINT32))) MemModify(smiControl, kWidth32, 0xFFFFFFF3, 0);
  // The status word goes back with bit 8 set: the power-button status and every other status
  // bit that was set are cleared.
  IoModify(pm1 + kPm1Status, kWidth16, 0xFFFF, kPm1PowerButtonStatus);
  // Sleep type S5 first, then sleep enable: the platform turns off at the second write.
  UINT16 control = static_cast<UINT16>((IoRead16(pm1 + kPm1Control) & ~kPm1SleepTypeMask) | kPm1SleepTypeS5);
  IoWrite16(pm1 + kPm1Control, control);
  control |= kPm1SleepEnable;
  IoWrite16(pm1 + kPm1Control, control);
  return 0;
}

EfiStatus EFIAPI AuxHandler(EFI_HANDLE, ChipsetAuxDispatchContext*) {
  return 0;
}

EfiStatus EFIAPI SmiSourceHandler(EFI_HANDLE, ChipsetSmiSourceDispatchContext*) {
  NotePhase("SmiSourceHandler");
  if (!IsChipsetRevision11()) return 0;
  IoWrite8(kSmbusHostStatusPort, 0xFF);
  IoWrite8(kSmbusHostSlaveStatusPort, IoRead8(kSmbusHostSlaveStatusPort));
  // Writing the bit back clears it. A bit that never clears is given up after
  // kSmiSourceClearTries writes, so it cannot hold the processor in SMM for ever; the
  // dispatcher then sees the source still pending and may enter the handler again.
  UINT32 tries = 0;
  for (;;) {
    const UINT8 status = MemRead8(kSmiStatusByte);
    if ((status & kSmiStatusBit) == 0) break;
    if (tries == kSmiSourceClearTries) {
      NoteWaitExpired("SMI status bit clear", kSmiStatusByte);
      break;
    }
    MemWrite8(kSmiStatusByte, status | kSmiStatusBit);
    ++tries;
  }
  IoWrite8(kSmbusHostStatusPort, 0xFF);
  return 0;
}

EfiStatus EFIAPI ResetPortHandler(EFI_HANDLE, ChipsetIoTrapDispatchContext*, void*, UINTN*) {
  NotePhase("ResetPortHandler");
  PostCode(kResetPortPostCode);
  const UINT8 pulse = kPmResetControlPulse;
  const UINT8 released = 0x00;
  PmWrite(kPmResetControl, kWidth8, &pulse);
  Stall(kResetPulseMicroseconds);
  PmWrite(kPmResetControl, kWidth8, &released);
  PmModify(kPmIndexD2, kWidth8, 0xBF, 0x00);
  // The reset starts from the register's present contents plus the reset bit; the value the
  // trapped write carried is not used.
  IoWrite8(kResetControlPort, IoRead8(kResetControlPort) | kResetControlSystemReset);
  return 0;
}

UINTN EFIAPI ChipsetPlatformCallback(UINTN Function) {
  if (Function == kPlatformCallbackSataTuning) ApplyRegisterRows(kPlatformCallbackRows);
  return 0;
}
