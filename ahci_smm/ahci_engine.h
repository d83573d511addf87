// The AHCI port engine behind AhciSmm's service: borrowing a port from its owner, building a
// command in the service's own buffers, issuing it in slot 0, waiting for it with fixed limits,
// and recovering a hung link with a COMRESET, also through a port multiplier.
//
// Every routine takes the service record first; `Port` and `PmPort` of the record select the port
// of the operation. Statuses are EFI_SUCCESS or EFI_DEVICE_ERROR.
#pragma once

#include "platform/ahci_smm_service.h"

// The ACPI PM timer port, a build-time setting of the board.
#ifndef AHCI_PM_TIMER_PORT
#define AHCI_PM_TIMER_PORT 0x808
#endif
inline constexpr UINT16 kAhciPmTimerPort = AHCI_PM_TIMER_PORT;

// Port registers (offsets within the port's block at AhciBase + 0x100 + port × 0x80).
inline constexpr UINT32 kPxClb = 0x00;
inline constexpr UINT32 kPxClbu = 0x04;
inline constexpr UINT32 kPxFb = 0x08;
inline constexpr UINT32 kPxFbu = 0x0C;
inline constexpr UINT32 kPxIs = 0x10;
inline constexpr UINT32 kPxCmd = 0x18;
inline constexpr UINT32 kPxTfd = 0x20;
inline constexpr UINT32 kPxSsts = 0x28;
inline constexpr UINT32 kPxSctl = 0x2C;
inline constexpr UINT32 kPxSerr = 0x30;
inline constexpr UINT32 kPxCi = 0x38;

inline constexpr UINT32 kPxCmdSt = 0x0001;
inline constexpr UINT32 kPxCmdSud = 0x0002;
inline constexpr UINT32 kPxCmdFre = 0x0010;
inline constexpr UINT32 kPxCmdFr = 0x4000;
inline constexpr UINT32 kPxCmdCr = 0x8000;

// The HBA's register block: the global registers and the 32 port blocks AHCI allows. AhciBase is
// used only when all of it lies outside SMRAM and below 4 GiB.
inline constexpr UINT32 kAhciRegisterBlockBytes = 0x1100;
inline constexpr UINT8 kAhciMaxPorts = 32;
inline constexpr UINT8 kAhciPmControlPort = 0x0F;

// Command table and received-FIS layout.
inline constexpr UINT32 kCommandTableAtapiOffset = 0x40;
inline constexpr UINT32 kCommandTablePrdOffset = 0x80;
inline constexpr UINT32 kReceivedFisBytes = 256;
inline constexpr UINT32 kPioSetupOffset = 0x20;
inline constexpr UINT32 kD2hOffset = 0x40;
inline constexpr UINT32 kPrdMaxBytes = 0x400000;
// The PRD entries that always fit after the command table in its 4 KiB block: a longer
// transfer would run past the block and is refused.
inline constexpr UINT32 kMaxPrdEntries = 176;

UINT32 PortRegister(const AhciSmmService* Record, UINT8 Port, UINT32 Offset);

void PmTimerDelay(UINT64 N);
EfiStatus WaitPortBits(UINT32 Base, UINT8 Port, UINT32 Offset, UINT32 Mask, UINT32 Value, UINT32 Count);
EfiStatus WaitPortBitsClear(UINT32 Base, UINT8 Port, UINT32 Offset, UINT32 Mask, UINT32 Count);
EfiStatus TakeOverPort(AhciSmmService* Record);
EfiStatus ReleasePort(AhciSmmService* Record);
EfiStatus ResetPortIfBusy(AhciSmmService* Record);
EfiStatus BuildCommandHeader(AhciSmmService* Record, UINT32 Header, UINT32 CommandTable);
EfiStatus BuildRegisterFis(AhciSmmService* Record, const AhciCommand* Command, UINT32 Header, UINT32 CommandTable);
EfiStatus BuildPrdTable(AhciSmmService* Record, AhciCommand* Command, UINT32 Header, UINT32 CommandTable);
EfiStatus IssueSlot0(AhciSmmService* Record, UINT32 SlotMask);
EfiStatus WaitCommandDone(AhciSmmService* Record, UINT8 Mode, UINT32 TimeLimit);
EfiStatus ResetPort(AhciSmmService* Record, UINT8 Port, UINT8 PmPort, UINT8 Spd, UINT8 Ipm);
EfiStatus WaitLinkAfterReset(AhciSmmService* Record, UINT8 Port, UINT8 PmPort);
EfiStatus AccessPmRegister(AhciSmmService* Record, UINT8 PmPort, UINT8 Register, UINT32* Value, bool Write);
EfiStatus PollPmRegister(AhciSmmService* Record, UINT8 PmPort, UINT8 Register, UINT32 Mask, UINT32 Expected,
                         UINT32 Count);
UINT32 ReadSStatus(AhciSmmService* Record, UINT8 Port, UINT8 PmPort);
EfiStatus WriteScr(AhciSmmService* Record, UINT8 Port, UINT8 PmPort, UINT8 Scr, UINT32 Value);

// The record's AhciBase is usable: set, and its register block wholly outside SMRAM and below
// 4 GiB. Nothing may reach a port register otherwise.
bool AhciBaseUsable(UINT64 AhciBase);

// What the engine keeps between a take-over and its release: the owner's base registers, saved
// only by the outermost take-over (a reset inside a take-over may take the port over again
// through the port multiplier), and the reset guard.
struct AhciEngineState {
  UINT32 SavedClb;
  UINT32 SavedFb;
  UINT32 SavedClbu;
  UINT32 SavedFbu;
  UINT8 TakeOverDepth;
  UINT8 ResetGuard;
};
extern AhciEngineState gAhciEngine;
