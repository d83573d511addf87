/*
 * Runs single commands on one AHCI port by polling, borrowing the port from its owner and giving
 * it back afterwards. AccessPmRegister shows the full path: take the port over, reset it if busy,
 * build the header and then the FIS, issue slot 0, wait, release. The saved base registers, the
 * nesting depth and the reset guard live in gAhciEngine and are shared by these steps. Stopping a
 * port can reset it, and resetting one behind a port multiplier issues commands that stop the port
 * again; the guard cuts that recursion.
 */
#include "ahci_smm/ahci_engine.h"

#include "foundation/driver_tables.h"
#include "foundation/hw_access.h"
#include "foundation/smram_ranges.h"

// Holds one set of saved base registers, valid while TakeOverDepth is above 0, so a nested
// take-over must be of the same port as the outer one.
AhciEngineState gAhciEngine;

namespace {

// PxIS and PxSERR masks.
constexpr UINT32 kIsAbortMask = 0xF9800050;      // error bits that abort a command wait
constexpr UINT32 kIsResetFailMask = 0x7C000000;  // error bits that end the wait for BSY after a reset
// PxIS and PxSERR bits are cleared by writing ones, so the clear-all masks list the bits to drop.
constexpr UINT32 kIsClearAll = 0xFFC000FF;
constexpr UINT32 kSerrAbortMask = 0x07FA0F00;
constexpr UINT32 kSerrDiagX = 0x04000000;  // COMINIT received
constexpr UINT32 kSerrClearAll = 0x07FF0F03;
constexpr UINT32 kTfdBusy = 0x88;  // BSY or DRQ
constexpr UINT32 kTfdBsy = 0x80;
constexpr UINT32 kTfdFailed = 0x09;    // DRQ or ERR
constexpr UINT32 kTfdNotReady = 0x81;  // BSY or ERR

constexpr UINT8 kFisRegisterH2D = 0x27;
constexpr UINT8 kFisRegisterD2H = 0x34;
constexpr UINT8 kFisPioSetup = 0x5F;
// Marks a register FIS as carrying a command. BuildRegisterFis leaves this bit clear;
// AccessPmRegister adds it afterwards.
constexpr UINT8 kFisCommandBit = 0x80;
constexpr UINT8 kReadPortMultiplier = 0xE4;
constexpr UINT8 kWritePortMultiplier = 0xE8;
// Register numbers inside the port multiplier; AccessPmRegister sends them in the Features byte.
constexpr UINT8 kPmSStatus = 0;
constexpr UINT8 kPmSError = 1;
constexpr UINT8 kPmSControl = 2;

// The FIS length in the header counts dwords: 5 stands for the 20-byte register FIS.
constexpr UINT32 kHeaderCfl5 = 5;
constexpr UINT32 kHeaderAtapi = 1u << 5;
constexpr UINT32 kHeaderWrite = 1u << 6;
constexpr UINT32 kHeaderPmpShift = 12;
constexpr UINT32 kHeaderPmpMask = 0xFu << kHeaderPmpShift;
constexpr UINT32 kPrdInterrupt = 0x80000000;

// A PM timer that shows no progress for this many reads in a row has stopped: the delay ends
// rather than hold the SMI for ever. A running timer advances within a few reads.
constexpr UINT32 kStoppedTimerReads = 1u << 20;

// Kept in 64 bits so that an end address of exactly 4 GiB can be compared without wrapping to 0.
constexpr UINT64 k4GiB = 0x100000000ull;

UINT32 ReadPort(const AhciSmmService* Record, UINT8 Port, UINT32 Offset) {
  UINT32 value = 0;
  MemRead(PortRegister(Record, Port, Offset), kWidth32, &value);
  return value;
}

void WritePort(const AhciSmmService* Record, UINT8 Port, UINT32 Offset, UINT32 Value) {
  MemWrite(PortRegister(Record, Port, Offset), kWidth32, &Value);
}

// AndMask names the bits to keep: ~kPxCmdSt with OrValue 0 clears ST alone, and 0xFFFFFFFF only
// adds bits.
void ModifyPort(const AhciSmmService* Record, UINT8 Port, UINT32 Offset, UINT32 AndMask, UINT32 OrValue) {
  MemModify(PortRegister(Record, Port, Offset), kWidth32, AndMask, OrValue);
}

// Drops the upper half of AhciBase; AhciBaseUsable checks the same low 32 bits.
UINT32 Base(const AhciSmmService* Record) {
  return static_cast<UINT32>(Record->AhciBase);
}

// The service's own DMA buffers, named by the 32-bit addresses of the record.
UINT8* Buffer(UINT32 Address) {
  return reinterpret_cast<UINT8*>(static_cast<UINTN>(Address));
}
UINT32* HeaderDword(UINT32 Header, UINTN Index) {
  return reinterpret_cast<UINT32*>(Buffer(Header)) + Index;
}

UINT8 PmpField(UINT8 PmPort) {
  return PmPort == kAhciDirectPort ? 0 : static_cast<UINT8>(PmPort & 0x0F);
}

// A received-FIS area named by PxFB/PxFBU may be written and read here only when it lies
// outside SMRAM and below 4 GiB (the access layer's memory operations take 32-bit addresses).
bool FisAreaUsable(UINT64 Area) {
  return Area != 0 && Area + kReceivedFisBytes <= k4GiB && IsBufferOutsideSmram(Area, kReceivedFisBytes);
}

// PxFBU directly follows PxFB, so one 64-bit read returns the whole address.
UINT64 ReadFisBase(const AhciSmmService* Record, UINT8 Port) {
  return MemRead64(PortRegister(Record, Port, kPxFb));
}

// Writes the owner's base registers back when the take-over being ended is the outermost one;
// an inner take-over leaves the outer one's service buffers in place.
void RestoreOwner(AhciSmmService* Record) {
  // With depth 2 this only counts down to 1, and the outer release then restores the registers.
  // The upper halves are written only when non-zero, matching TakeOverPort, which zeroes them only
  // in that case.
  if (gAhciEngine.TakeOverDepth <= 1) {
    WritePort(Record, Record->Port, kPxClb, gAhciEngine.SavedClb);
    WritePort(Record, Record->Port, kPxFb, gAhciEngine.SavedFb);
    if (gAhciEngine.SavedClbu != 0) WritePort(Record, Record->Port, kPxClbu, gAhciEngine.SavedClbu);
    if (gAhciEngine.SavedFbu != 0) WritePort(Record, Record->Port, kPxFbu, gAhciEngine.SavedFbu);
  }
  if (gAhciEngine.TakeOverDepth > 0) --gAhciEngine.TakeOverDepth;
}

// Steps shared by the take-over and the release: stop the command engine (resetting the port
// once if it will not stop), then FIS receive.
EfiStatus StopPort(AhciSmmService* Record) {
  // The order matters: FIS receive may be switched off only once the command engine has stopped,
  // so CR must read 0 before FRE is cleared.
  const UINT8 port = Record->Port;
  ModifyPort(Record, port, kPxCmd, ~kPxCmdSt, 0);
  EfiStatus status = WaitPortBitsClear(Base(Record), port, kPxCmd, kPxCmdCr, 500);
  // Inside a reset that is already running, ResetPort returns success at once, and the stop simply
  // goes on with FRE.
  if (EfiError(status)) status = ResetPort(Record, port, Record->PmPort, 0, 0);
  if (EfiError(status)) return status;
  ModifyPort(Record, port, kPxCmd, ~kPxCmdFre, 0);
  return WaitPortBitsClear(Base(Record), port, kPxCmd, kPxCmdFr, 500);
}

void ClearPortStatus(const AhciSmmService* Record, UINT8 Port) {
  WritePort(Record, Port, kPxSerr, kSerrClearAll);
  WritePort(Record, Port, kPxIs, kIsClearAll);
}

}  // namespace

// Port registers start at 0x100 and take 0x80 bytes per port: port 2, offset 0x18 lies at base +
// 0x218.
UINT32 PortRegister(const AhciSmmService* Record, UINT8 Port, UINT32 Offset) {
  return Base(Record) + 0x100 + UINT32{Port} * 0x80 + Offset;
}

bool AhciBaseUsable(UINT64 AhciBase) {
  const UINT64 base = AhciBase & 0xFFFFFFFF;
  return base != 0 && base + kAhciRegisterBlockBytes <= k4GiB && IsBufferOutsideSmram(base, kAhciRegisterBlockBytes);
}

// Converts N to timer ticks, rounding up: N = 100 gives 1002 / 3 = 334 ticks, about 93
// microseconds at the PM timer's 3.579545 MHz. N is thus roughly a count of microseconds, and 0
// returns without reading the timer.
void PmTimerDelay(UINT64 N) {
  const UINT64 ticks = (N * 10 + 2) / 3;
  if (ticks == 0) return;
  UINT32 previous = 0;
  IoRead(kAhciPmTimerPort, kWidth32, &previous);
  UINT64 sum = 0;
  UINT32 idleReads = 0;
  while (sum < ticks && idleReads < kStoppedTimerReads) {
    UINT32 reading = 0;
    IoRead(kAhciPmTimerPort, kWidth32, &reading);
    // A reading below the previous one (the timer wrapped) adds nothing: the delay only grows.
    if (reading > previous) {
      // Progress is summed step by step rather than measured from the start, so a wrap loses only
      // one step: from 0xFFFFF0 to 0x10 nothing is added, and counting resumes from 0x10.
      sum += reading - previous;
      idleReads = 0;
    } else {
      ++idleReads;
    }
    previous = reading;
  }
}

// Polls up to Count * 10 times with a delay of 100 between reads, so Count is roughly in
// milliseconds: 500 allows 5000 polls. The register is read before the first delay, so a condition
// already met costs no wait. Value must lie within Mask or it can never match.
EfiStatus WaitPortBits(UINT32 Base, UINT8 Port, UINT32 Offset, UINT32 Mask, UINT32 Value, UINT32 Count) {
  const UINT32 address = Base + 0x100 + UINT32{Port} * 0x80 + Offset;
  for (UINT64 poll = 0; poll < UINT64{Count} * 10; ++poll) {
    UINT32 value = 0;
    MemRead(address, kWidth32, &value);
    if ((value & Mask) == Value) return EFI_SUCCESS;
    PmTimerDelay(100);
  }
  return EFI_DEVICE_ERROR;
}

EfiStatus WaitPortBitsClear(UINT32 Base, UINT8 Port, UINT32 Offset, UINT32 Mask, UINT32 Count) {
  return WaitPortBits(Base, Port, Offset, Mask, 0, Count);
}

// Borrows the port for the service's own buffers. Success must be paired with one ReleasePort; on
// failure the owner's registers and the depth are already put back, so the caller must not
// release.
EfiStatus TakeOverPort(AhciSmmService* Record) {
  const UINT8 port = Record->Port;
  // Only the outermost take-over saves. A nested one would read back the service's own buffers and
  // lose the owner's addresses.
  if (gAhciEngine.TakeOverDepth == 0) {
    gAhciEngine.SavedClb = ReadPort(Record, port, kPxClb);
    gAhciEngine.SavedFb = ReadPort(Record, port, kPxFb);
    gAhciEngine.SavedClbu = ReadPort(Record, port, kPxClbu);
    gAhciEngine.SavedFbu = ReadPort(Record, port, kPxFbu);
  }
  ++gAhciEngine.TakeOverDepth;
  // The base registers are switched before the engine is stopped. The service's buffers lie
  // below 4 GiB, so an owner's upper halves are zeroed while the port is borrowed.
  WritePort(Record, port, kPxClb, Record->CommandList);
  WritePort(Record, port, kPxFb, Record->ReceivedFis);
  if (gAhciEngine.TakeOverDepth == 1) {
    if (gAhciEngine.SavedClbu != 0) WritePort(Record, port, kPxClbu, 0);
    if (gAhciEngine.SavedFbu != 0) WritePort(Record, port, kPxFbu, 0);
  }
  EfiStatus status = StopPort(Record);
  if (EfiError(status)) {
    RestoreOwner(Record);
    return status;
  }
  ClearPortStatus(Record, port);
  return EFI_SUCCESS;
}

// The owner's registers go back even when the stop fails, which keeps the depth balanced with
// TakeOverPort; the error is still returned.
EfiStatus ReleasePort(AhciSmmService* Record) {
  EfiStatus status = StopPort(Record);
  if (!EfiError(status)) ClearPortStatus(Record, Record->Port);
  RestoreOwner(Record);
  return status;
}

EfiStatus ResetPortIfBusy(AhciSmmService* Record) {
  const UINT8 port = Record->Port;
  if ((ReadPort(Record, port, kPxTfd) & kTfdBusy) == 0) return EFI_SUCCESS;
  // Carries the current speed (bits 4-7) and power management (bits 8-11) limits through the
  // reset: 0x310 gives Spd 1 and Ipm 3, which ResetPort writes back as 0x310.
  const UINT32 sctl = ReadPort(Record, port, kPxSctl);
  return ResetPort(Record, port, kAhciDirectPort, static_cast<UINT8>((sctl >> 4) & 0xF),
                   static_cast<UINT8>((sctl >> 8) & 0xF));
}

// Must run before BuildRegisterFis and BuildPrdTable, which each change only their own part of
// dword 0. Clearing the 32 bytes also zeroes the upper half of the table address and the PRD
// count.
EfiStatus BuildCommandHeader(AhciSmmService* Record, UINT32 Header, UINT32 CommandTable) {
  FillBytes(Buffer(Header), 0, 32);
  UINT32 dw0 = UINT32{PmpField(Record->PmPort)} << kHeaderPmpShift;
  if (Record->DeviceType == kAhciDeviceTypeAtapi) dw0 |= kHeaderAtapi;
  *HeaderDword(Header, 0) = dw0;
  *HeaderDword(Header, 2) = CommandTable;
  return EFI_SUCCESS;
}

EfiStatus BuildRegisterFis(AhciSmmService* Record, const AhciCommand* Command, UINT32 Header, UINT32 CommandTable) {
  UINT8* fis = Buffer(CommandTable);
  // Covers the fixed 0x80 bytes of the command table and the first PRD entry, so nothing from an
  // earlier command remains there.
  FillBytes(fis, 0, 0x90);
  fis[0] = kFisRegisterH2D;
  fis[1] = PmpField(Record->PmPort);
  fis[2] = Command->Command;
  fis[3] = Command->Features;
  fis[4] = Command->LbaLow;
  fis[5] = Command->LbaMid;
  fis[6] = Command->LbaHigh;
  fis[7] = Command->Device;
  fis[8] = Command->LbaLowExp;
  fis[9] = Command->LbaMidExp;
  fis[10] = Command->LbaHighExp;
  fis[11] = Command->FeaturesExp;
  fis[12] = static_cast<UINT8>(Command->SectorCount);
  fis[13] = static_cast<UINT8>(Command->SectorCount >> 8);
  fis[15] = Command->Control;
  *HeaderDword(Header, 0) = (*HeaderDword(Header, 0) & ~0x1Fu) | kHeaderCfl5;
  return EFI_SUCCESS;
}

// Splits the transfer into PRD entries and records their number in the header. Command->Buffer is
// advanced past the data on the way, so a caller that still needs the start must keep its own
// copy; ByteCount stays unchanged. Only the low 32 address bits are stored, so the data must lie
// below 4 GiB.
EfiStatus BuildPrdTable(AhciSmmService* Record, AhciCommand* Command, UINT32 Header, UINT32 CommandTable) {
  (void)Record;
  UINT32* entries = reinterpret_cast<UINT32*>(Buffer(CommandTable + kCommandTablePrdOffset));
  UINT32 remaining = Command->ByteCount;
  UINT32 count = 0;
  while (remaining != 0) {
    // The PRD length field holds the byte count minus one: a remainder of 512 bytes, when below
    // kPrdMaxBytes, is stored as 511, and field + 1 is then taken off.
    const UINT32 field = remaining >= kPrdMaxBytes ? kPrdMaxBytes - 1 : remaining - 1;
    UINT32* entry = entries + 4 * count;
    entry[0] = static_cast<UINT32>(Command->Buffer);
    entry[3] = field;
    remaining -= field + 1;
    Command->Buffer += UINT64{field} + 1;
    ++count;
  }
  // Only the last entry requests an interrupt. With a ByteCount of 0 there is no entry to mark and
  // the header's count becomes 0.
  if (count != 0) entries[4 * (count - 1) + 3] |= kPrdInterrupt;
  *HeaderDword(Header, 0) = (*HeaderDword(Header, 0) & 0xFFFF) | (count << 16);
  return EFI_SUCCESS;
}

// Expects the port stopped and the header and table complete. FIS receive is started before the
// command engine, and ST is set before PxCI, because the controller accepts a slot only while ST
// is set.
EfiStatus IssueSlot0(AhciSmmService* Record, UINT32 SlotMask) {
  const UINT8 port = Record->Port;
  ClearPortStatus(Record, port);
  ModifyPort(Record, port, kPxCmd, 0xFFFFFFFF, kPxCmdFre);
  (void)WaitPortBits(Base(Record), port, kPxCmd, kPxCmdFr, kPxCmdFr, 500);
  // Removes the FIS types left by an earlier command, which WaitCommandDone would otherwise take
  // for this command's completion.
  FillBytes(Buffer(Record->ReceivedFis), 0, kReceivedFisBytes);
  ModifyPort(Record, port, kPxCmd, 0xFFFFFFFF, kPxCmdSt);
  ModifyPort(Record, port, kPxCi, 0xFFFFFFFF, SlotMask);
  return EFI_SUCCESS;
}

// Waits until a D2H register FIS arrives. Mode 1 also accepts a PIO setup FIS followed by BSY and
// DRQ clear, since a successful PIO read ends without a D2H FIS. Two passes with a delay of 500
// each make TimeLimit roughly milliseconds.
EfiStatus WaitCommandDone(AhciSmmService* Record, UINT8 Mode, UINT32 TimeLimit) {
  const UINT8 port = Record->Port;
  // Volatile because the controller writes this memory by DMA while the loop polls it.
  volatile UINT8* received = Buffer(Record->ReceivedFis);
  bool pioSetupSeen = false;
  for (UINT64 pass = 0; pass < UINT64{TimeLimit} * 2; ++pass) {
    if ((ReadPort(Record, port, kPxSerr) & kSerrAbortMask) != 0 ||
        (ReadPort(Record, port, kPxIs) & kIsAbortMask) != 0) {
      ClearPortStatus(Record, port);
      return EFI_DEVICE_ERROR;
    }
    if (Mode == 1 && received[kPioSetupOffset] == kFisPioSetup) {
      received[kPioSetupOffset] = 0;
      pioSetupSeen = true;
    }
    if (received[kD2hOffset] == kFisRegisterD2H) break;
    if (Mode == 1 && pioSetupSeen && (ReadPort(Record, port, kPxTfd) & kTfdBusy) == 0) break;
    PmTimerDelay(500);
  }
  // A wait that ran out of time also arrives here; a slot bit still set in PxCI turns it into an
  // error.
  if (ReadPort(Record, port, kPxCi) != 0) return EFI_DEVICE_ERROR;
  if ((ReadPort(Record, port, kPxTfd) & kTfdFailed) != 0) return EFI_DEVICE_ERROR;
  return EFI_SUCCESS;
}

// Resets the link of the port, or of one port behind a multiplier, and leaves both the command
// engine and FIS receive switched off, so IssueSlot0 has to start them again. Spd and Ipm are the
// SControl limits to apply, 0 meaning no restriction.
EfiStatus ResetPort(AhciSmmService* Record, UINT8 Port, UINT8 PmPort, UINT8 Spd, UINT8 Ipm) {
  const UINT64 fisArea = ReadFisBase(Record, Port);
  if (fisArea == 0 || !FisAreaUsable(fisArea)) return EFI_DEVICE_ERROR;
  // Reached again through AccessPmRegister, TakeOverPort and StopPort while a reset is running;
  // returning success lets that inner stop continue instead of recursing.
  if (gAhciEngine.ResetGuard != 0) return EFI_SUCCESS;
  gAhciEngine.ResetGuard = 1;

  ModifyPort(Record, Port, kPxCmd, ~kPxCmdSt, 0);
  (void)WaitPortBitsClear(Base(Record), Port, kPxCmd, kPxCmdCr, 500);
  WritePort(Record, Port, kPxSerr, kSerrClearAll);
  if (PmPort != kAhciDirectPort) {
    UINT32 clear = kSerrClearAll;
    (void)AccessPmRegister(Record, PmPort, kPmSError, &clear, true);
  }
  WritePort(Record, Port, kPxIs, kIsClearAll);

  // FIS receive must be on before the link is reset, because WaitLinkAfterReset looks for the D2H
  // FIS the device sends afterwards.
  ModifyPort(Record, Port, kPxCmd, 0xFFFFFFFF, kPxCmdFre);
  (void)WaitPortBits(Base(Record), Port, kPxCmd, kPxCmdFr, kPxCmdFr, 500);
  // Clears the old FIS type, so that a D2H FIS found later must have arrived after this point.
  const UINT8 zero = 0;
  MemWrite(static_cast<UINT32>(fisArea + kD2hOffset), kWidth8, &zero);

  // DET = 1 in the low bits starts the reset and DET = 0 ends it. Spd 1 and Ipm 3 give 0x310,
  // written as 0x311 and then 0x310, so the limits hold throughout.
  const UINT32 limits = (UINT32{Ipm} << 8) | (UINT32{Spd} << 4);
  if (PmPort == kAhciDirectPort) {
    ModifyPort(Record, Port, kPxSctl, 0xFFFFF000, limits | 1);
    PmTimerDelay(1000);
    ModifyPort(Record, Port, kPxSctl, 0xFFFFFFF0, 0);
  } else {
    UINT32 control = limits | 1;
    (void)AccessPmRegister(Record, PmPort, kPmSControl, &control, true);
    PmTimerDelay(1000);
    control = limits;
    (void)AccessPmRegister(Record, PmPort, kPmSControl, &control, true);
  }

  const EfiStatus link = WaitLinkAfterReset(Record, Port, PmPort);
  // Done whatever the link wait returned, and the guard is dropped here too; an exit that skipped
  // this would turn later resets into no-ops.
  ModifyPort(Record, Port, kPxCmd, ~kPxCmdFre, 0);
  gAhciEngine.ResetGuard = 0;
  return EfiError(link) ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

// Goes through the stages of a link coming up: device detected, COMINIT seen, first D2H FIS
// received, BSY clear. Only a missing device ends it early; a COMINIT timeout is remembered and
// returned at the end if the final status is otherwise good.
EfiStatus WaitLinkAfterReset(AhciSmmService* Record, UINT8 Port, UINT8 PmPort) {
  for (UINT32 attempt = 0;; ++attempt) {
    // DET 3 is a device with an established link, 1 a device without one yet. Ten reads without
    // either give up.
    const UINT32 det = ReadSStatus(Record, Port, PmPort) & 0xF;
    if (det == 3 || det == 1) break;
    PmTimerDelay(1000);
    if (attempt == 9) return EFI_DEVICE_ERROR;
  }

  const bool direct = PmPort == kAhciDirectPort;
  const EfiStatus cominit = direct ? WaitPortBits(Base(Record), Port, kPxSerr, kSerrDiagX, kSerrDiagX, 16000)
                                   : PollPmRegister(Record, PmPort, kPmSError, kSerrDiagX, kSerrDiagX, 16000);

  const UINT64 fisArea = ReadFisBase(Record, Port);
  const bool areaUsable = FisAreaUsable(fisArea);
  // Behind a multiplier each pass costs a whole command, so the counter moves by 100 and allows
  // 160 passes instead of 16000. SError is cleared on each pass because the controller holds back
  // the device's first status while DIAG.X is set.
  for (UINT32 counter = 0; counter < 16000; counter += direct ? 1 : 100) {
    (void)WriteScr(Record, Port, PmPort, kPmSError, kSerrClearAll);
    UINT8 type = 0;
    // With an unusable FIS area the type stays 0 and the loop runs to its limit; the task file
    // checks below then decide.
    if (areaUsable) MemRead(static_cast<UINT32>(fisArea + kD2hOffset), kWidth8, &type);
    if (type == kFisRegisterD2H) break;
    PmTimerDelay(1000);
  }

  for (UINT32 wait = 0; wait < 160000; ++wait) {
    if ((ReadPort(Record, Port, kPxTfd) & kTfdBsy) == 0 || (ReadPort(Record, Port, kPxIs) & kIsResetFailMask) != 0) {
      break;
    }
    PmTimerDelay(1000);
  }

  // Both registers are sampled before PxIS is cleared, or the failure bits tested below would be
  // lost.
  const UINT32 tfd = ReadPort(Record, Port, kPxTfd);
  const UINT32 is = ReadPort(Record, Port, kPxIs);
  WritePort(Record, Port, kPxIs, kIsClearAll);
  if ((tfd & kTfdNotReady) != 0 || (is & kIsResetFailMask) != 0) return EFI_DEVICE_ERROR;
  return cominit;
}

// Reads or writes a multiplier register with an ATA command of its own, taking the port over for
// it. The command is built in the record's command list and table, so anything a caller has
// prepared there is overwritten. A failed read leaves *Value at 0.
EfiStatus AccessPmRegister(AhciSmmService* Record, UINT8 PmPort, UINT8 Register, UINT32* Value, bool Write) {
  AhciCommand command;
  FillBytes(&command, 0, sizeof command);
  command.Command = Write ? kWritePortMultiplier : kReadPortMultiplier;
  command.Features = Register;
  command.Device = PmPort;
  if (Write) {
    // The value is spread over the sector count and the LBA bytes, lowest byte first: 0x04000000
    // puts 0x04 in LbaHigh and 0 elsewhere. The read path below reassembles it from the same
    // fields of the D2H FIS.
    command.SectorCount = static_cast<UINT16>(*Value & 0xFF);
    command.LbaLow = static_cast<UINT8>(*Value >> 8);
    command.LbaMid = static_cast<UINT8>(*Value >> 16);
    command.LbaHigh = static_cast<UINT8>(*Value >> 24);
  }

  EfiStatus status = TakeOverPort(Record);
  if (EfiError(status)) return status;
  status = ResetPortIfBusy(Record);
  if (EfiError(status)) {
    (void)ReleasePort(Record);
    return status;
  }
  BuildCommandHeader(Record, Record->CommandList, Record->CommandTable);
  BuildRegisterFis(Record, &command, Record->CommandList, Record->CommandTable);
  // To the multiplier's control port, as a command.
  UINT32* dw0 = HeaderDword(Record->CommandList, 0);
  *dw0 = (*dw0 & ~(kHeaderWrite | kHeaderPmpMask)) | (UINT32{kAhciPmControlPort} << kHeaderPmpShift);
  UINT8* fis = Buffer(Record->CommandTable);
  fis[1] = static_cast<UINT8>(kFisCommandBit | kAhciPmControlPort);

  IssueSlot0(Record, 1);
  status = WaitCommandDone(Record, 0, 1000);
  (void)ReleasePort(Record);
  if (Write) return status;
  *Value = 0;
  if (!EfiError(status)) {
    // The reply can be read after the release because it lies in the service's own buffer, not in
    // the owner's.
    const UINT8* d2h = Buffer(Record->ReceivedFis) + kD2hOffset;
    *Value = (UINT32{d2h[6]} << 24) | (UINT32{d2h[5]} << 16) | (UINT32{d2h[4]} << 8) | d2h[12];
  }
  return status;
}

// The read status is ignored: a failed read yields 0, which cannot match a non-zero Expected such
// as kSerrDiagX and just uses up one attempt.
EfiStatus PollPmRegister(AhciSmmService* Record, UINT8 PmPort, UINT8 Register, UINT32 Mask, UINT32 Expected,
                         UINT32 Count) {
  for (UINT32 attempt = 0; attempt < Count; ++attempt) {
    UINT32 value = 0;
    (void)AccessPmRegister(Record, PmPort, Register, &value, false);
    if ((value & Mask) == Expected) return EFI_SUCCESS;
    PmTimerDelay(1000);
  }
  return EFI_DEVICE_ERROR;
}

// A failed multiplier read returns 0, which WaitLinkAfterReset sees as no device yet and tries
// again.
UINT32 ReadSStatus(AhciSmmService* Record, UINT8 Port, UINT8 PmPort) {
  if (PmPort == kAhciDirectPort) return ReadPort(Record, Port, kPxSsts);
  UINT32 value = 0;
  (void)AccessPmRegister(Record, PmPort, kPmSStatus, &value, false);
  return value;
}

// On a direct port, any Scr other than kPmSControl goes to PxSERR. The value is ORed into what the
// register holds, so for PxSERR the error bits already set are written back and cleared as well.
// Success is returned whatever the multiplier command did.
EfiStatus WriteScr(AhciSmmService* Record, UINT8 Port, UINT8 PmPort, UINT8 Scr, UINT32 Value) {
  if (PmPort == kAhciDirectPort) {
    ModifyPort(Record, Port, Scr == kPmSControl ? kPxSctl : kPxSerr, 0xFFFFFFFF, Value);
  } else {
    (void)AccessPmRegister(Record, PmPort, Scr, &Value, true);
  }
  return EFI_SUCCESS;
}
