#include "ahci_smm/ahci_smm.h"

#include "ahci_smm/ahci_engine.h"
#include "foundation/driver_tables.h"
#include "foundation/hw_access.h"
#include "foundation/smm_loader.h"
#include "foundation/smram_ranges.h"
#include "platform/guids.h"

AhciSmmService gAhciSmmService;

namespace {

constexpr UINT8 kSubClassRaid = 0x04;
constexpr UINT8 kSubClassAhci = 0x06;
constexpr UINTN kBlockABytes = 512;
constexpr UINTN kBlockBBytes = 4096;
constexpr UINT64 k4GiB = 0x100000000ull;
constexpr UINT8 kAtaPacket = 0xA0;
constexpr UINT32 kHeaderAtapi = 1u << 5;
constexpr UINT32 kHeaderWrite = 1u << 6;
constexpr UINT8 kFisCommandBit = 0x80;

UINT32* HeaderDword0(const AhciSmmService* Record) {
  return reinterpret_cast<UINT32*>(static_cast<UINTN>(Record->CommandList));
}
UINT8* CommandFis(const AhciSmmService* Record) {
  return reinterpret_cast<UINT8*>(static_cast<UINTN>(Record->CommandTable));
}

// What every command operation needs before it may touch a register or a buffer: a usable
// AhciBase (learned by StartPort, or set by the caller), a port the register block has, a
// multiplier port the 4-bit field can carry, and a transfer the 32-bit PRD entries and the
// command block's PRD room can carry into a buffer wholly outside SMRAM (a caller passing on an
// outside request could otherwise have SMRAM written to disk, or overwritten from it).
bool CommandAcceptable(const AhciSmmService* Record, const AhciCommand* Command, UINT8 Port, UINT8 PmPort,
                       bool DataPhase) {
  if (Command == nullptr || !AhciBaseUsable(Record->AhciBase) || Port >= kAhciMaxPorts) return false;
  if (PmPort != kAhciDirectPort && PmPort > 0x0F) return false;
  if (!DataPhase || Command->ByteCount == 0) return true;
  return Command->ByteCount <= UINT64{kMaxPrdEntries} * kPrdMaxBytes && Command->Buffer < k4GiB &&
         Command->ByteCount <= k4GiB - Command->Buffer && IsBufferOutsideSmram(Command->Buffer, Command->ByteCount);
}

// Steps 1 to 5 shared by both command operations; on failure the port is given back already.
EfiStatus PrepareCommand(AhciSmmService* Record, const AhciCommand* Command, UINT8 Port, UINT8 PmPort,
                         UINT32 DeviceType) {
  Record->DeviceType = DeviceType;
  Record->Port = Port;
  Record->PmPort = PmPort;
  EfiStatus status = TakeOverPort(Record);
  if (EfiError(status)) return status;
  status = ResetPortIfBusy(Record);
  if (EfiError(status)) {
    (void)ReleasePort(Record);
    return status;
  }
  BuildCommandHeader(Record, Record->CommandList, Record->CommandTable);
  AhciCommand copy = *Command;
  BuildRegisterFis(Record, &copy, Record->CommandList, Record->CommandTable);
  return EFI_SUCCESS;
}

// Takes a zeroed pool block of `Bytes` that lies wholly below 4 GiB.
EfiStatus AllocateLowBlock(UINTN Bytes, UINT32* Address) {
  void* block = nullptr;
  EfiStatus status = gDriverTables.BootServices->AllocatePool(EfiReservedMemoryType, Bytes, &block);
  if (EfiError(status)) return status;
  const UINT64 at = reinterpret_cast<UINTN>(block);
  if (block == nullptr || at + Bytes > k4GiB) {
    // The HBA is given 32-bit addresses only: a block above 4 GiB cannot serve, and no service
    // is published without its buffers.
    if (block != nullptr) gDriverTables.BootServices->FreePool(block);
    return EFI_OUT_OF_RESOURCES;
  }
  FillBytes(block, 0, Bytes);
  *Address = static_cast<UINT32>(at);
  return EFI_SUCCESS;
}

void FreeLowBlock(UINT32 Address) {
  gDriverTables.BootServices->FreePool(reinterpret_cast<void*>(static_cast<UINTN>(Address)));
}

// Puts the record into the SMM configuration table, where the platform's SMM code finds it.
EfiStatus PublishService() {
  EFI_SMM_BASE_PROTOCOL* smmBase = nullptr;
  EfiStatus status =
      gDriverTables.BootServices->LocateProtocol(&kSmmBaseProtocolGuid, nullptr, reinterpret_cast<void**>(&smmBase));
  if (EfiError(status)) return status;
  EFI_SMM_SYSTEM_TABLE* smst = nullptr;
  status = smmBase->GetSmstLocation(smmBase, &smst);
  // Without the SMM system table there is nowhere to publish the record.
  if (EfiError(status)) return status;
  if (smst == nullptr) return EFI_NOT_FOUND;
  return smst->SmmInstallConfigurationTable(smst, &kAhciSmmServiceGuid, &gAhciSmmService, sizeof gAhciSmmService);
}

}  // namespace

UINT32 ReceivedFisIn(UINT32 BlockA) {
  return (BlockA & 0xFFFFFF00) + 0x100;
}
UINT32 CommandListIn(UINT32 BlockB) {
  return (BlockB & 0xFFFFFC00) + 0x400;
}
UINT32 CommandTableIn(UINT32 BlockB) {
  return (BlockB & 0xFFFFFC00) + 0x480;
}

EfiStatus AhciSmmInit(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  UINT8 subClass = 0;
  MemRead(kSataSubClassAddress, kWidth8, &subClass);
  if (subClass != kSubClassAhci && subClass != kSubClassRaid) return EFI_NOT_FOUND;
  gAhciSmmService.AhciBase = 0;

  // The ABAR and every received-FIS address are checked against SMRAM at each use; without the
  // SMRAM map no check can pass, so no service is published.
  EfiStatus status = CaptureSmramRanges();
  if (EfiError(status)) return status;

  UINT32 blockA = 0;
  status = AllocateLowBlock(kBlockABytes, &blockA);
  if (EfiError(status)) return status;
  gAhciSmmService.ReceivedFis = ReceivedFisIn(blockA);
  UINT32 blockB = 0;
  status = AllocateLowBlock(kBlockBBytes, &blockB);
  if (EfiError(status)) {
    // The copy is discarded when its initialisation fails: nothing may stay allocated for it.
    FreeLowBlock(blockA);
    return status;
  }
  gAhciSmmService.CommandList = CommandListIn(blockB);
  gAhciSmmService.CommandTable = CommandTableIn(blockB);

  gAhciSmmService.StartPort = AhciStartPort;
  gAhciSmmService.ExecuteDataCommand = AhciExecuteDataCommand;
  gAhciSmmService.ExecuteNonDataCommand = AhciExecuteNonDataCommand;

  status = PublishService();
  if (EfiError(status)) {
    FreeLowBlock(blockA);
    FreeLowBlock(blockB);
  }
  return status;
}

EfiStatus EFIAPI AhciStartPort(AhciSmmService* This, UINT8 Port) {
  if (This->AhciBase == 0) {
    UINT32 bar5 = 0;
    MemRead(kSataBar5Address, kWidth32, &bar5);
    // Only a register block wholly outside SMRAM is learned; the OS may have moved BAR 5 anywhere.
    if (AhciBaseUsable(bar5)) This->AhciBase = bar5;
  }
  if (!AhciBaseUsable(This->AhciBase) || Port >= kAhciMaxPorts) return EFI_DEVICE_ERROR;
  const UINT32 base = static_cast<UINT32>(This->AhciBase);

  MemModify(PortRegister(This, Port, kPxCmd), kWidth32, 0xFFFFFFFF, kPxCmdSud);
  (void)WaitPortBits(base, Port, kPxSsts, 0x3, 0x3, 500);
  UINT32 value = 0x07FF0F03;
  MemWrite(PortRegister(This, Port, kPxSerr), kWidth32, &value);
  value = 0xFFC000FF;
  MemWrite(PortRegister(This, Port, kPxIs), kWidth32, &value);

  // The FIS area is the service's while FIS receive starts; an owner's upper half would point the
  // HBA elsewhere, so it is zeroed meanwhile and written back with the owner's PxFB.
  UINT32 savedFb = 0;
  UINT32 savedFbu = 0;
  MemRead(PortRegister(This, Port, kPxFb), kWidth32, &savedFb);
  MemRead(PortRegister(This, Port, kPxFbu), kWidth32, &savedFbu);
  if (savedFbu != 0) {
    value = 0;
    MemWrite(PortRegister(This, Port, kPxFbu), kWidth32, &value);
  }
  MemWrite(PortRegister(This, Port, kPxFb), kWidth32, &This->ReceivedFis);

  MemModify(PortRegister(This, Port, kPxCmd), kWidth32, 0xFFFFFFFF, kPxCmdFre);
  (void)WaitPortBits(base, Port, kPxCmd, kPxCmdFr, kPxCmdFr, 500);
  MemModify(PortRegister(This, Port, kPxCmd), kWidth32, 0xFFFFFFFF, kPxCmdSt);
  (void)WaitPortBits(base, Port, kPxCmd, kPxCmdCr, kPxCmdCr, 500);

  MemWrite(PortRegister(This, Port, kPxFb), kWidth32, &savedFb);
  if (savedFbu != 0) MemWrite(PortRegister(This, Port, kPxFbu), kWidth32, &savedFbu);
  return EFI_SUCCESS;
}

EfiStatus EFIAPI AhciExecuteDataCommand(AhciSmmService* This, AhciCommand* Command, UINT8 Port, UINT8 PmPort,
                                        UINT32 DeviceType, UINT8 WriteFlag) {
  if (!CommandAcceptable(This, Command, Port, PmPort, true)) return EFI_DEVICE_ERROR;
  EfiStatus status = PrepareCommand(This, Command, Port, PmPort, DeviceType);
  if (EfiError(status)) return status;

  UINT8* fis = CommandFis(This);
  CopyBytes(fis + kCommandTableAtapiOffset, Command->AtapiPacket, sizeof Command->AtapiPacket);
  UINT32* dw0 = HeaderDword0(This);
  if (fis[2] == kAtaPacket) *dw0 |= kHeaderAtapi;
  AhciCommand transfer = *Command;  // BuildPrdTable advances its Buffer; the caller's stays
  BuildPrdTable(This, &transfer, This->CommandList, This->CommandTable);
  *dw0 = WriteFlag != 0 ? *dw0 | kHeaderWrite : *dw0 & ~kHeaderWrite;
  fis[1] |= kFisCommandBit;

  IssueSlot0(This, 1);
  status = WaitCommandDone(This, 1, This->DeviceType != 0 ? 16000 : 5000);
  Command->ByteCount = HeaderDword0(This)[1];  // PRDBC, whatever the wait gave
  (void)ReleasePort(This);
  return status;
}

EfiStatus EFIAPI AhciExecuteNonDataCommand(AhciSmmService* This, AhciCommand* Command, UINT8 Port, UINT8 PmPort,
                                           UINT32 DeviceType) {
  if (!CommandAcceptable(This, Command, Port, PmPort, false)) return EFI_DEVICE_ERROR;
  EfiStatus status = PrepareCommand(This, Command, Port, PmPort, DeviceType);
  if (EfiError(status)) return status;
  *HeaderDword0(This) &= ~kHeaderWrite;
  CommandFis(This)[1] |= kFisCommandBit;
  IssueSlot0(This, 1);
  status = WaitCommandDone(This, 0, 16000);
  (void)ReleasePort(This);
  return status;
}

extern "C" EfiStatus EFIAPI AhciSmmEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  CaptureDriverTables(ImageHandle, SystemTable);
  return LoadSmmDriver(ImageHandle, SystemTable, AhciSmmInit);
}
