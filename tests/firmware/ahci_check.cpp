// The AHCI check application: AhciSmm's port engine and service operations, linked with the
// metal access layer and built for this machine's PM timer port, run against the machine's own
// AHCI controller while the firmware's AHCI driver owns it. On the disk of port kAhciDiskPort
// it runs IDENTIFY DEVICE, a write of the pattern, FLUSH CACHE EXT, a COMRESET and a read-back,
// and after each operation compares the controller's registers with what the firmware left in
// them; on the ATAPI drive of kAhciCdromPort, IDENTIFY PACKET DEVICE.
// Every check is one "CHECK" line on COM1; the host checks the disk image afterwards.
#include "ahci_smm/ahci_engine.h"
#include "ahci_smm/ahci_smm.h"
#include "foundation/driver_tables.h"
#include "foundation/hw_access.h"
#include "foundation/smram_ranges.h"
#include "platform/framework_smm.h"
#include "platform/guids.h"
#include "platform/pci.h"
#include "tests/firmware/check_data.h"
#include "tests/firmware/serial_log.h"

namespace {

constexpr UINT32 kPciCommandRegister = 0x04;
constexpr UINT16 kPciCommandMemorySpace = 0x0002;
constexpr UINT32 kPciClassRegister = 0x08;  // revision, programming interface, sub-class, class
constexpr UINT32 kAhciClass = 0x010601;     // mass storage, SATA, AHCI 1.0 interface
constexpr UINT32 kPciBar5Register = 0x24;

// The LPC bridge 00:1F.0: PMBASE (bits 15:7, I/O) and the ACPI decode enable. The PM timer is
// the dword at PMBASE + 8.
constexpr UINTN kLpcDevice = 0x1F;
constexpr UINTN kLpcFunction = 0;
constexpr UINTN kAhciFunction = 2;
constexpr UINT32 kLpcPmBaseRegister = 0x40;
constexpr UINT32 kLpcAcpiControlRegister = 0x44;
constexpr UINT8 kLpcAcpiEnable = 0x80;
constexpr UINT16 kPmBaseMask = 0xFF80;
constexpr UINT16 kPmTimerOffset = 8;

// HBA registers the engine does not name.
constexpr UINT32 kHbaGhc = 0x04;
constexpr UINT32 kHbaPortsImplemented = 0x0C;
constexpr UINT32 kPxIe = 0x14;
constexpr UINT32 kPxSig = 0x24;
constexpr UINT32 kAtaDiskSignature = 0x00000101;
constexpr UINT32 kAtapiSignature = 0xEB140101;
constexpr UINT32 kPxCmdCcsMask = 0x1F00;  // current command slot: the HBA's, not the owner's
constexpr UINT32 kTfdBsyOrErr = 0x81;
constexpr UINT8 kFisRegisterD2H = 0x34;

// The chipset's compatible SMRAM window at 0xA0000, as the board's SMM access protocol
// describes it; nothing the engine is given may lie inside it.
constexpr EFI_PHYSICAL_ADDRESS kSmramBase = 0xA0000;
constexpr UINT64 kSmramSize = 0x20000;

constexpr UINT8 kAtaIdentifyDevice = 0xEC;
constexpr UINT8 kAtaIdentifyPacketDevice = 0xA1;
constexpr UINT8 kAtaPacket = 0xA0;
constexpr UINT8 kScsiInquiry = 0x12;
constexpr UINT32 kInquiryBytes = 36;
constexpr UINT32 kDeviceTypeLongLimit = 2;  // non-zero: the long limit, and not ATAPI: no A bit
constexpr UINT8 kAtaReadDmaExt = 0x25;
constexpr UINT8 kAtaWriteDmaExt = 0x35;
constexpr UINT8 kAtaFlushCacheExt = 0xEA;
constexpr UINT8 kAtaDeviceLba = 0x40;

constexpr UINTN kPageBytes = 4096;
constexpr UINT32 kTransferSectors = kAhciWriteSectors + 2;  // the written run and a neighbour each side

EFI_BOOT_SERVICES* Bs() {
  return gDriverTables.BootServices;
}

// ---- the machine ------------------------------------------------------------------------------

EFI_PCI_IO_PROTOCOL* FindPciFunction(UINTN Device, UINTN Function) {
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  Bs()->LocateHandleBuffer(ByProtocol, &kPciIoProtocolGuid, nullptr, &count, &handles);
  EFI_PCI_IO_PROTOCOL* found = nullptr;
  for (UINTN i = 0; i < count && found == nullptr; ++i) {
    EFI_PCI_IO_PROTOCOL* pciIo = nullptr;
    if (EfiError(Bs()->HandleProtocol(handles[i], &kPciIoProtocolGuid, reinterpret_cast<void**>(&pciIo)))) {
      continue;
    }
    UINTN segment = 0, bus = 0, device = 0, function = 0;
    pciIo->GetLocation(pciIo, &segment, &bus, &device, &function);
    if (segment == 0 && bus == 0 && device == Device && function == Function) found = pciIo;
  }
  if (handles != nullptr) Bs()->FreePool(handles);
  return found;
}

UINT32 PciConfig32(EFI_PCI_IO_PROTOCOL* PciIo, UINT32 Offset) {
  UINT32 value = 0;
  PciIo->Pci.Read(PciIo, EfiPciIoWidthUint32, Offset, 1, &value);
  return value;
}

// The engine's delays read the PM timer at the build-time port; the machine says where its
// timer is. A port that disagrees fails here rather than let every wait run on a dead port.
bool CheckPmTimerPort() {
  EFI_PCI_IO_PROTOCOL* lpc = FindPciFunction(kLpcDevice, kLpcFunction);
  const UINT32 pmBase = lpc != nullptr ? PciConfig32(lpc, kLpcPmBaseRegister) : 0;
  const UINT32 acpiControl = lpc != nullptr ? PciConfig32(lpc, kLpcAcpiControlRegister) : 0;
  const UINT16 timerPort = static_cast<UINT16>((pmBase & kPmBaseMask) + kPmTimerOffset);
  const UINT32 first = IoIn32(timerPort);
  Bs()->Stall(100);
  const UINT32 second = IoIn32(timerPort);
  const bool passed = timerPort == kAhciPmTimerPort && (acpiControl & kLpcAcpiEnable) != 0 && first != second;
  LogText(passed ? "CHECK pm-timer-port PASS " : "CHECK pm-timer-port FAIL ");
  LogText("PMBASE of 00:1F.0 gives the timer at ");
  LogHex(timerPort);
  LogText(", built for ");
  LogHex(kAhciPmTimerPort);
  LogText(first != second ? ", counting\n" : ", not counting\n");
  return passed;
}

// QEMU's AHCI controller 00:1F.2 as the firmware configured it: its class, memory decoding on,
// and BAR 5 below 4 GiB.
bool FindAhciController(UINT32* Abar) {
  EFI_PCI_IO_PROTOCOL* ahci = FindPciFunction(kLpcDevice, kAhciFunction);
  const UINT32 classCode = ahci != nullptr ? PciConfig32(ahci, kPciClassRegister) >> 8 : 0;
  const UINT32 command = ahci != nullptr ? PciConfig32(ahci, kPciCommandRegister) : 0;
  const UINT32 bar5 = ahci != nullptr ? PciConfig32(ahci, kPciBar5Register) : 0;
  *Abar = bar5 & 0xFFFFFFF0;
  const bool passed = classCode == kAhciClass && (command & kPciCommandMemorySpace) != 0 && *Abar != 0;
  LogText(passed ? "CHECK ahci-controller PASS " : "CHECK ahci-controller FAIL ");
  LogText("00:1F.2 class ");
  LogHex(classCode);
  LogText(", ABAR ");
  LogHex(*Abar);
  LogText("\n");
  return passed;
}

// ---- what the board's firmware supplies ------------------------------------------------------

EfiStatus EFIAPI SmramWindowUnsupported(EFI_SMM_ACCESS_PROTOCOL*, UINTN) {
  return EFI_UNSUPPORTED;
}

EfiStatus EFIAPI GetSmramMap(EFI_SMM_ACCESS_PROTOCOL*, UINTN* SmramMapSize, EFI_SMRAM_DESCRIPTOR* SmramMap) {
  const UINTN needed = sizeof(EFI_SMRAM_DESCRIPTOR);
  const bool fits = *SmramMapSize >= needed;
  *SmramMapSize = needed;
  if (!fits) return EFI_BUFFER_TOO_SMALL;
  SmramMap[0] = {kSmramBase, kSmramBase, kSmramSize, EFI_SMRAM_CLOSED | EFI_CACHEABLE};
  return EFI_SUCCESS;
}

EFI_SMM_ACCESS_PROTOCOL gSmramAccess = {
    SmramWindowUnsupported, SmramWindowUnsupported, SmramWindowUnsupported, GetSmramMap, FALSE, FALSE};

// The engine tests every address it is given against the SMRAM map; OVMF has no Framework SMM
// access protocol, so the application installs one for the chipset's SMRAM window.
bool SupplySmramMap() {
  void* present = nullptr;
  EfiStatus status = EFI_SUCCESS;
  if (EfiError(Bs()->LocateProtocol(&kSmmAccessProtocolGuid, nullptr, &present))) {
    EFI_HANDLE handle = nullptr;
    status = Bs()->InstallProtocolInterface(&handle, &kSmmAccessProtocolGuid, EFI_NATIVE_INTERFACE, &gSmramAccess);
  }
  if (!EfiError(status)) status = CaptureSmramRanges();
  LogStatusLine("supply-smram-map", "SMRAM map captured from the SMM access protocol", status);
  return status == EFI_SUCCESS;
}

// ---- the service record ------------------------------------------------------------------------

AhciSmmService gRecord;
UINT8* gData;  // the transfer buffer, below 4 GiB

bool AllocateBelow4GiB(UINTN Pages, UINT32* Address) {
  EFI_PHYSICAL_ADDRESS at = 0xFFFFFFFF;
  if (EfiError(Bs()->AllocatePages(AllocateMaxAddress, EfiBootServicesData, Pages, &at))) return false;
  FillBytes(reinterpret_cast<void*>(static_cast<UINTN>(at)), 0, Pages * kPageBytes);
  *Address = static_cast<UINT32>(at);
  return true;
}

// The record as AhciSmm's initialisation fills it, from blocks carved the same way, with the
// ABAR of this machine's controller: the initialisation itself reads the board's SATA function,
// which this machine does not have, and a caller may set AhciBase before the first StartPort.
bool PrepareRecord(UINT32 Abar) {
  UINT32 blockA = 0, blockB = 0, data = 0;
  const UINTN dataPages = (kTransferSectors * kAhciSectorBytes + kPageBytes - 1) / kPageBytes;
  const bool allocated =
      AllocateBelow4GiB(1, &blockA) && AllocateBelow4GiB(1, &blockB) && AllocateBelow4GiB(dataPages, &data);
  if (allocated) {
    gRecord.AhciBase = Abar;
    gRecord.ReceivedFis = ReceivedFisIn(blockA);
    gRecord.CommandList = CommandListIn(blockB);
    gRecord.CommandTable = CommandTableIn(blockB);
    gRecord.StartPort = AhciStartPort;
    gRecord.ExecuteDataCommand = AhciExecuteDataCommand;
    gRecord.ExecuteNonDataCommand = AhciExecuteNonDataCommand;
    gData = reinterpret_cast<UINT8*>(static_cast<UINTN>(data));
  }
  const bool passed = allocated && AhciBaseUsable(Abar);
  LogText(passed ? "CHECK ahci-record PASS " : "CHECK ahci-record FAIL ");
  LogText("command list ");
  LogHex(gRecord.CommandList);
  LogText(", command table ");
  LogHex(gRecord.CommandTable);
  LogText(", received FIS ");
  LogHex(gRecord.ReceivedFis);
  LogText(AhciBaseUsable(Abar) ? ", ABAR usable\n" : ", ABAR not usable\n");
  return passed;
}

UINT32 HbaRegister(UINT32 Offset) {
  UINT32 value = 0;
  MemRead(static_cast<UINT32>(gRecord.AhciBase) + Offset, kWidth32, &value);
  return value;
}

UINT32 DiskPortRegister(UINT32 Offset) {
  UINT32 value = 0;
  MemRead(PortRegister(&gRecord, kAhciDiskPort, Offset), kWidth32, &value);
  return value;
}

UINT32 CdromPortRegister(UINT32 Offset) {
  UINT32 value = 0;
  MemRead(PortRegister(&gRecord, kAhciCdromPort, Offset), kWidth32, &value);
  return value;
}

// PRDTL of the service's command header: the entries the last command's data went through.
UINT32 LastPrdEntryCount() {
  return *reinterpret_cast<const UINT32*>(static_cast<UINTN>(gRecord.CommandList)) >> 16;
}

// A D2H Register FIS with a clean status left in the service's received-FIS area, as an earlier
// command leaves one: the engine must clear the area before it issues, or this FIS would end the
// wait while the HBA still works on the command.
void PlantStaleD2hFis() {
  UINT8* d2h = reinterpret_cast<UINT8*>(static_cast<UINTN>(gRecord.ReceivedFis)) + kD2hOffset;
  d2h[0] = kFisRegisterD2H;
  d2h[2] = 0x50;
}

bool CheckDiskPort() {
  const UINT32 implemented = HbaRegister(kHbaPortsImplemented);
  const UINT32 status = DiskPortRegister(kPxSsts);
  const UINT32 signature = DiskPortRegister(kPxSig);
  const bool passed =
      (implemented & (1u << kAhciDiskPort)) != 0 && (status & 0xF) == 3 && signature == kAtaDiskSignature;
  LogText(passed ? "CHECK ahci-port PASS " : "CHECK ahci-port FAIL ");
  LogText("port ");
  LogHex(kAhciDiskPort);
  LogText(": PI ");
  LogHex(implemented);
  LogText(", PxSSTS ");
  LogHex(status);
  LogText(", PxSIG ");
  LogHex(signature);
  LogText("\n");
  return passed;
}

// ---- the owner's registers ---------------------------------------------------------------------

struct OwnerRegister {
  const char* Name;
  UINT32 Offset;  // within the port block; kHbaGhc is global
  bool Global;
  UINT32 Mask;
};
// clang-format off
constexpr OwnerRegister kOwnerRegisters[] = {
    {"GHC", kHbaGhc, true, 0xFFFFFFFF},
    {"PxCLB", kPxClb, false, 0xFFFFFFFF},
    {"PxCLBU", kPxClbu, false, 0xFFFFFFFF},
    {"PxFB", kPxFb, false, 0xFFFFFFFF},
    {"PxFBU", kPxFbu, false, 0xFFFFFFFF},
    {"PxCMD", kPxCmd, false, ~kPxCmdCcsMask},
    {"PxIE", kPxIe, false, 0xFFFFFFFF},
    {"PxSCTL", kPxSctl, false, 0xFFFFFFFF},
};
// clang-format on
constexpr UINTN kOwnerRegisterCount = sizeof(kOwnerRegisters) / sizeof(kOwnerRegisters[0]);

struct OwnerState {
  UINT32 Values[kOwnerRegisterCount];
};

OwnerState ReadOwnerState() {
  OwnerState state;
  for (UINTN i = 0; i < kOwnerRegisterCount; ++i) {
    const OwnerRegister& r = kOwnerRegisters[i];
    state.Values[i] = (r.Global ? HbaRegister(r.Offset) : DiskPortRegister(r.Offset)) & r.Mask;
  }
  return state;
}

OwnerState gOwner;  // as the firmware left the controller, before the first operation

UINT32 OwnerValue(const OwnerState& State, UINT32 PortOffset) {
  for (UINTN i = 0; i < kOwnerRegisterCount; ++i) {
    if (!kOwnerRegisters[i].Global && kOwnerRegisters[i].Offset == PortOffset) return State.Values[i];
  }
  return 0;
}

void LogOwnerState(const char* Check, const OwnerState& After) {
  bool same = true;
  for (UINTN i = 0; i < kOwnerRegisterCount; ++i) same &= After.Values[i] == gOwner.Values[i];
  LogText("CHECK ");
  LogText(Check);
  LogText(same ? " PASS as the firmware left them:" : " FAIL changed:");
  for (UINTN i = 0; i < kOwnerRegisterCount; ++i) {
    if (!same && After.Values[i] == gOwner.Values[i]) continue;
    LogText(" ");
    LogText(kOwnerRegisters[i].Name);
    LogText(" ");
    LogHex(gOwner.Values[i]);
    if (After.Values[i] != gOwner.Values[i]) {
      LogText(" -> ");
      LogHex(After.Values[i]);
    }
  }
  LogText("\n");
}

// ---- the operations ----------------------------------------------------------------------------

AhciCommand DiskCommand(UINT8 Code, UINT32 Lba, UINT16 Sectors) {
  AhciCommand command;
  FillBytes(&command, 0, sizeof command);
  command.Buffer = reinterpret_cast<UINTN>(gData);
  command.ByteCount = UINT32{Sectors} * kAhciSectorBytes;
  command.Command = Code;
  command.SectorCount = Sectors;
  command.Device = kAtaDeviceLba;
  command.LbaLow = static_cast<UINT8>(Lba);
  command.LbaMid = static_cast<UINT8>(Lba >> 8);
  command.LbaHigh = static_cast<UINT8>(Lba >> 16);
  command.LbaLowExp = static_cast<UINT8>(Lba >> 24);
  return command;
}

// One operation as SMM code would run it: nothing else of the firmware runs meanwhile (no
// interrupt, no event), and afterwards the port is handed back to its owner: started again
// when the firmware had left it running, as the service's callers do.
EfiStatus RunOperation(AhciCommand* Command, bool DataPhase, bool Write, const char* OwnerCheck) {
  const EFI_TPL previous = Bs()->RaiseTPL(TPL_HIGH_LEVEL);
  const EfiStatus status =
      DataPhase ? gRecord.ExecuteDataCommand(&gRecord, Command, kAhciDiskPort, kAhciDirectPort, 0, Write ? 1 : 0)
                : gRecord.ExecuteNonDataCommand(&gRecord, Command, kAhciDiskPort, kAhciDirectPort, 0);
  if ((OwnerValue(gOwner, kPxCmd) & kPxCmdSt) != 0) gRecord.StartPort(&gRecord, kAhciDiskPort);
  const OwnerState after = ReadOwnerState();
  Bs()->RestoreTPL(previous);
  LogOwnerState(OwnerCheck, after);
  return status;
}

void LogOperation(const char* Check, bool Passed, EfiStatus Status, const AhciCommand& Command, const char* What) {
  LogText("CHECK ");
  LogText(Check);
  LogText(Passed ? " PASS " : " FAIL ");
  LogText(What);
  LogText(", status ");
  LogHex(Status);
  LogText(", bytes ");
  LogHex(Command.ByteCount);
  LogText("\n");
}

// StartPort runs the port on the owner's command list and gives the owner's FIS base back.
void CheckStartPort() {
  const EFI_TPL previous = Bs()->RaiseTPL(TPL_HIGH_LEVEL);
  const EfiStatus status = gRecord.StartPort(&gRecord, kAhciDiskPort);
  const OwnerState after = ReadOwnerState();
  Bs()->RestoreTPL(previous);
  constexpr UINT32 kRunning = kPxCmdSt | kPxCmdFre | kPxCmdFr | kPxCmdCr;
  const UINT32 command = OwnerValue(after, kPxCmd);
  const bool passed = status == EFI_SUCCESS && (command & kRunning) == kRunning &&
                      OwnerValue(after, kPxClb) == OwnerValue(gOwner, kPxClb) &&
                      OwnerValue(after, kPxFb) == OwnerValue(gOwner, kPxFb);
  LogText(passed ? "CHECK ahci-start PASS " : "CHECK ahci-start FAIL ");
  LogText("StartPort: PxCMD ");
  LogHex(OwnerValue(gOwner, kPxCmd));
  LogText(" -> ");
  LogHex(command);
  LogText(" (ST, FRE, FR, CR wanted), PxCLB ");
  LogHex(OwnerValue(after, kPxClb));
  LogText(", PxFB ");
  LogHex(OwnerValue(after, kPxFb));
  LogText(" the owner's, status ");
  LogHex(status);
  LogText("\n");
}

// An ATA string of IDENTIFY data: two characters a word, the first in the high byte; trailing
// spaces dropped.
void AtaString(const UINT8* Identify, UINTN FirstWord, UINTN Words, char* Out) {
  UINTN n = 0;
  for (UINTN w = 0; w < Words; ++w) {
    Out[n++] = static_cast<char>(Identify[2 * (FirstWord + w) + 1]);
    Out[n++] = static_cast<char>(Identify[2 * (FirstWord + w)]);
  }
  while (n > 0 && Out[n - 1] == ' ') --n;
  Out[n] = '\0';
}

UINT64 IdentifyWords(const UINT8* Identify, UINTN FirstWord, UINTN Words) {
  UINT64 value = 0;
  for (UINTN w = Words; w-- > 0;) {
    value = (value << 16) | Identify[2 * (FirstWord + w)] | (UINT64{Identify[2 * (FirstWord + w) + 1]} << 8);
  }
  return value;
}

void CheckIdentify() {
  FillBytes(gData, 0, kAhciSectorBytes);
  AhciCommand command = DiskCommand(kAtaIdentifyDevice, 0, 0);
  command.Device = 0;
  command.ByteCount = kAhciSectorBytes;
  const EfiStatus status = RunOperation(&command, true, false, "ahci-owner-identify");
  char model[41], serial[21];
  AtaString(gData, 27, 20, model);
  AtaString(gData, 10, 10, serial);
  const UINT64 lba28 = IdentifyWords(gData, 60, 2);
  const UINT64 lba48 = IdentifyWords(gData, 100, 4);
  const bool passed = status == EFI_SUCCESS && command.ByteCount == kAhciSectorBytes && model[0] != '\0' &&
                      lba28 == kAhciDiskSectors && lba48 == kAhciDiskSectors;
  LogText("CHECK ahci-identify ");
  LogText(passed ? "PASS model \"" : "FAIL model \"");
  LogText(model);
  LogText("\" serial \"");
  LogText(serial);
  LogText("\", sectors ");
  LogHex(lba48);
  LogText(" (28-bit ");
  LogHex(lba28);
  LogText("), image ");
  LogHex(kAhciDiskSectors);
  LogText(", status ");
  LogHex(status);
  LogText(", bytes ");
  LogHex(command.ByteCount);
  LogText("\n");
}

void CheckWrite() {
  for (UINT32 s = 0; s < kAhciWriteSectors; ++s) {
    for (UINT32 offset = 0; offset < kAhciSectorBytes; ++offset) {
      gData[s * kAhciSectorBytes + offset] = AhciPatternByte(kAhciWriteLba + s, offset);
    }
  }
  AhciCommand command = DiskCommand(kAtaWriteDmaExt, kAhciWriteLba, kAhciWriteSectors);
  PlantStaleD2hFis();
  const EfiStatus status = RunOperation(&command, true, true, "ahci-owner-write");
  LogOperation(
      "ahci-write",
      status == EFI_SUCCESS && command.ByteCount == kAhciWriteSectors * kAhciSectorBytes && LastPrdEntryCount() == 2,
      status, command, "WRITE DMA EXT of the pattern through 2 PRD entries, a stale D2H FIS planted first");
}

void CheckFlush() {
  AhciCommand command = DiskCommand(kAtaFlushCacheExt, 0, 0);
  command.Buffer = 0;
  command.ByteCount = 0;
  const EfiStatus status = RunOperation(&command, false, false, "ahci-owner-flush");
  LogOperation("ahci-flush", status == EFI_SUCCESS, status, command, "FLUSH CACHE EXT, no data phase");
}

// The engine's recovery of a hung link, as ResetPortIfBusy starts it inside a take-over: a
// COMRESET keeping the port's speed and power-management limits, the wait for the link, COMINIT,
// the signature FIS and BSY clear. QEMU's HBA brings the link back and sends the signature but
// never reports COMINIT in PxSERR.DIAG.X: that is a reset whose COMINIT never shows, and the
// engine must wait out its 16 s COMINIT limit and return EFI_DEVICE_ERROR, which the check wants,
// along with the link up, the signature in the service's area and the owner's registers back (the
// read-back after it shows the disk still answers).
void CheckReset() {
  const EFI_TPL previous = Bs()->RaiseTPL(TPL_HIGH_LEVEL);
  gRecord.Port = kAhciDiskPort;
  gRecord.PmPort = kAhciDirectPort;
  gRecord.DeviceType = 0;
  const EfiStatus takenOver = TakeOverPort(&gRecord);
  const UINT32 limits = DiskPortRegister(kPxSctl);
  const EfiStatus reset =
      EfiError(takenOver) ? takenOver
                          : ResetPort(&gRecord, kAhciDiskPort, kAhciDirectPort, static_cast<UINT8>((limits >> 4) & 0xF),
                                      static_cast<UINT8>((limits >> 8) & 0xF));
  const UINT32 linkStatus = DiskPortRegister(kPxSsts);
  const UINT32 taskFile = DiskPortRegister(kPxTfd);
  const UINT8* d2h = reinterpret_cast<const UINT8*>(static_cast<UINTN>(gRecord.ReceivedFis)) + kD2hOffset;
  const UINT32 signature = (UINT32{d2h[6]} << 24) | (UINT32{d2h[5]} << 16) | (UINT32{d2h[4]} << 8) | d2h[12];
  const bool signatureSeen = d2h[0] == kFisRegisterD2H && signature == kAtaDiskSignature;
  const EfiStatus released = EfiError(takenOver) ? takenOver : ReleasePort(&gRecord);
  const OwnerState after = ReadOwnerState();
  Bs()->RestoreTPL(previous);
  LogOwnerState("ahci-owner-reset", after);
  const bool passed = !EfiError(takenOver) && !EfiError(released) && reset == EFI_DEVICE_ERROR &&
                      (linkStatus & 0xF) == 3 && (taskFile & kTfdBsyOrErr) == 0 && signatureSeen;
  LogText(passed ? "CHECK ahci-reset PASS " : "CHECK ahci-reset FAIL ");
  LogText("COMRESET: PxSSTS ");
  LogHex(linkStatus);
  LogText(", PxTFD ");
  LogHex(taskFile);
  LogText(signatureSeen ? ", signature FIS in the service's area" : ", no signature FIS");
  LogText(", reset status ");
  LogHex(reset);
  LogText(" (EFI_DEVICE_ERROR wanted: no COMINIT)\n");
}

// Reads the written run with one sector more on each side: the pattern in the middle, the
// host's background around it.
void CheckReadBack() {
  FillBytes(gData, 0, kTransferSectors * kAhciSectorBytes);
  const UINT32 firstLba = kAhciWriteLba - 1;
  AhciCommand command = DiskCommand(kAtaReadDmaExt, firstLba, kTransferSectors);
  PlantStaleD2hFis();
  const EfiStatus status = RunOperation(&command, true, false, "ahci-owner-read");
  bool same = true;
  for (UINT32 s = 0; s < kTransferSectors; ++s) {
    const UINT32 lba = firstLba + s;
    const bool written = s >= 1 && s <= kAhciWriteSectors;
    for (UINT32 offset = 0; offset < kAhciSectorBytes; ++offset) {
      const UINT8 expected = written ? AhciPatternByte(lba, offset) : AhciBackgroundByte(lba, offset);
      same &= gData[s * kAhciSectorBytes + offset] == expected;
    }
  }
  LogOperation("ahci-read",
               status == EFI_SUCCESS && command.ByteCount == kTransferSectors * kAhciSectorBytes && same &&
                   LastPrdEntryCount() == 2,
               status, command,
               same ? "READ DMA EXT through 2 PRD entries after a stale D2H FIS: the pattern back, the neighbours as "
                      "the image had them"
                    : "READ DMA EXT: the data differ");
}

// One data command to the ATAPI drive inside a raised TPL, the port handed back to its owner
// afterwards; tells whether the port's base registers are the owner's again.
EfiStatus RunOnCdrom(AhciCommand* Command, UINT32 DeviceType, bool* OwnerBack) {
  const EFI_TPL previous = Bs()->RaiseTPL(TPL_HIGH_LEVEL);
  const UINT32 ownerClb = CdromPortRegister(kPxClb), ownerFb = CdromPortRegister(kPxFb);
  const bool ownerRunning = (CdromPortRegister(kPxCmd) & kPxCmdSt) != 0;
  const EfiStatus status =
      gRecord.ExecuteDataCommand(&gRecord, Command, kAhciCdromPort, kAhciDirectPort, DeviceType, 0);
  if (ownerRunning) gRecord.StartPort(&gRecord, kAhciCdromPort);
  *OwnerBack = CdromPortRegister(kPxClb) == ownerClb && CdromPortRegister(kPxFb) == ownerFb;
  Bs()->RestoreTPL(previous);
  return status;
}

// The end of a CD check's line: the owner's registers, the status and the bytes moved.
void LogCdromOutcome(bool OwnerBack, EfiStatus Status, const AhciCommand& Command) {
  LogText(OwnerBack ? ", PxCLB and PxFB the owner's" : ", PxCLB or PxFB changed");
  LogText(", status ");
  LogHex(Status);
  LogText(", bytes ");
  LogHex(Command.ByteCount);
  LogText("\n");
}

// IDENTIFY PACKET DEVICE to the ATAPI drive: 512 bytes whose word 0 says a packet device of the
// CD-ROM type. It is an ATA command, not a packet, so it goes with device type 2 (non-zero: the
// long limit) and the A bit clear: QEMU's HBA takes the first PIO transfer of any command whose
// header has A set for the sending of the packet and moves no data for it, where an HBA as AHCI
// defines it sends the packet only when the device asks for one.
void CheckIdentifyPacket() {
  FillBytes(gData, 0, kAhciSectorBytes);
  AhciCommand command = DiskCommand(kAtaIdentifyPacketDevice, 0, 0);
  command.Device = 0;
  command.ByteCount = kAhciSectorBytes;
  const UINT32 signature = CdromPortRegister(kPxSig);
  bool ownerBack = false;
  const EfiStatus status = RunOnCdrom(&command, kDeviceTypeLongLimit, &ownerBack);
  const UINT32 general = static_cast<UINT32>(IdentifyWords(gData, 0, 1));
  char model[41];
  AtaString(gData, 27, 20, model);
  // Word 0: bits 15-14 = 10b (ATAPI), bits 12-8 = 5 (CD-ROM).
  const bool passed = status == EFI_SUCCESS && command.ByteCount == kAhciSectorBytes && signature == kAtapiSignature &&
                      (general & 0xDF00) == 0x8500 && model[0] != '\0' && ownerBack;
  LogText(passed ? "CHECK ahci-identify-packet PASS " : "CHECK ahci-identify-packet FAIL ");
  LogText("IDENTIFY PACKET DEVICE, device type 2, port ");
  LogHex(kAhciCdromPort);
  LogText(": PxSIG ");
  LogHex(signature);
  LogText(", word 0 ");
  LogHex(general);
  LogText(", model \"");
  LogText(model);
  LogText("\"");
  LogCdromOutcome(ownerBack, status, command);
}

// A PACKET command as the drive's callers send one, device type 1 (the A bit set): INQUIRY,
// which an empty drive answers too, with 36 bytes whose first says a CD/DVD device (type 5).
void CheckPacketInquiry() {
  FillBytes(gData, 0, kAhciSectorBytes);
  AhciCommand command = DiskCommand(kAtaPacket, 0, 0);
  command.Device = 0;
  command.ByteCount = kInquiryBytes;
  command.LbaMid = static_cast<UINT8>(kInquiryBytes);  // byte count limit for the PIO transfer
  command.AtapiPacket[0] = kScsiInquiry;
  command.AtapiPacket[4] = kInquiryBytes;
  bool ownerBack = false;
  const EfiStatus status = RunOnCdrom(&command, kAhciDeviceTypeAtapi, &ownerBack);
  const bool passed =
      status == EFI_SUCCESS && command.ByteCount == kInquiryBytes && (gData[0] & 0x1F) == 5 && ownerBack;
  LogText(passed ? "CHECK ahci-packet-inquiry PASS " : "CHECK ahci-packet-inquiry FAIL ");
  LogText("PACKET INQUIRY, device type 1, peripheral type ");
  LogHex(gData[0] & 0x1F);
  LogCdromOutcome(ownerBack, status, command);
}

}  // namespace

extern "C" EfiStatus EFIAPI AhciCheckEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  CaptureDriverTables(ImageHandle, SystemTable);
  LogText("FIRMWARE-CHECK BEGIN\n");
  UINT32 abar = 0;
  if (CheckPmTimerPort() && FindAhciController(&abar) && SupplySmramMap() && PrepareRecord(abar) && CheckDiskPort()) {
    gOwner = ReadOwnerState();
    CheckStartPort();
    CheckIdentify();
    CheckWrite();
    CheckFlush();
    CheckReset();
    CheckReadBack();
    CheckIdentifyPacket();
    CheckPacketInquiry();
  }
  LogText("FIRMWARE-CHECK END\n");
  SystemTable->RuntimeServices->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
  return EFI_SUCCESS;
}
