// Register-access layer: every chipset access of the system goes through these routines.
// None allocates, none returns a status, none caches a register value or a base address.
#pragma once

#include "platform/boot_script_save.h"

// Width code: bits 6:0 select 8/16/32-bit (0/1/2); bit 7 asks the scripted memory operations to
// also record the write in the S3 resume script. Every other operation ignores bit 7.
using AccessWidth = UINT8;
constexpr AccessWidth kWidth8 = 0;
constexpr AccessWidth kWidth16 = 1;
constexpr AccessWidth kWidth32 = 2;
constexpr AccessWidth kWidthScripted = 0x80;

// Packed configuration address: bus 31:24, device 23:19, function 18:16, register 15:0.
using PciAddress = UINT32;
constexpr PciAddress MakePciAddress(UINT32 Bus, UINT32 Device, UINT32 Function, UINT32 Register) {
  return (Bus << 24) | (Device << 19) | (Function << 16) | (Register & 0xFFFF);
}

// Raw port primitives: one IN or OUT instruction each.
UINT8 IoIn8(UINT16 Port);
UINT16 IoIn16(UINT16 Port);
UINT32 IoIn32(UINT16 Port);
UINT8 IoOut8(UINT16 Port, UINT8 Value);
UINT16 IoOut16(UINT16 Port, UINT16 Value);
UINT32 IoOut32(UINT16 Port, UINT32 Value);

void IoRead(UINT16 Port, AccessWidth Width, void* Buffer);
void IoWrite(UINT16 Port, AccessWidth Width, const void* Buffer);
void IoModify(UINT16 Port, AccessWidth Width, UINT32 AndMask, UINT32 OrValue);

void MemRead(UINT32 Address, AccessWidth Width, void* Buffer);
void MemWrite(UINT32 Address, AccessWidth Width, const void* Buffer);
void MemModify(UINT32 Address, AccessWidth Width, UINT32 AndMask, UINT32 OrValue);
void MemWriteScripted(UINT32 Address, AccessWidth Width, const void* Buffer);
void MemModifyScripted(UINT32 Address, AccessWidth Width, UINT32 AndMask, UINT32 OrValue);

// 64-bit memory access, for memory another component owns and names by physical address.
UINT64 MemRead64(UINT64 Address);
void MemWrite64(UINT64 Address, UINT64 Value);

void PciRead(PciAddress Address, AccessWidth Width, void* Buffer);
void PciWrite(PciAddress Address, AccessWidth Width, const void* Buffer);
void PciModify(PciAddress Address, AccessWidth Width, UINT32 AndMask, UINT32 OrValue);

void PmRead(UINT8 Index, AccessWidth Width, void* Buffer);
void PmWrite(UINT8 Index, AccessWidth Width, const void* Buffer);
void PmModify(UINT8 Index, AccessWidth Width, UINT32 AndMask, UINT32 OrValue);
void Pm2Read(UINT8 Index, AccessWidth Width, void* Buffer);
void Pm2Write(UINT8 Index, AccessWidth Width, const void* Buffer);

UINT32 AbRead(UINT32 Index);
void AbWrite(UINT32 Index, UINT32 Value);
void AbModify(UINT32 Address, UINT32 AndMask, UINT32 OrValue);

void CfgPortEnter();
void CfgPortExit();
void CfgPortRead(UINT8 Register, UINT8* Buffer);
void CfgPortWrite(UINT8 Register, const UINT8* Buffer);
void CfgPortModify(UINT8 Register, UINT8 AndMask, UINT8 OrValue);

void Stall(UINT32 Microseconds);
void PostCode(UINT8 Code);
void CpuId(UINT32 Leaf, UINT32* Eax, UINT32* Ebx, UINT32* Ecx, UINT32* Edx);

// Notes to the simulated board, not accesses: they cost no time and touch no register. A phase
// (a resume phase or an SMI handler) and a step of it name what begins; a step ends at the next
// step or phase. NoteWaitExpired reports that a bounded wait on Register gave up. In firmware
// images they are empty, so the flash image carries neither code nor text for them.
#if defined(BOARD_BACKEND_METAL)
inline void NotePhase(const CHAR8*) {}
inline void NoteStep(const CHAR8*) {}
inline void NoteWaitExpired(const CHAR8*, UINT64) {}
#else
void NotePhase(const CHAR8* Name);
void NoteStep(const CHAR8* Name);
void NoteWaitExpired(const CHAR8* What, UINT64 Register);
#endif

UINT32 AcpiMmioBase();
UINT16 Pm1EventBase();
UINT8 ChipsetRevision();
bool IsChipsetRevision11();
bool IsChipsetRevisionAtLeast12();
bool IsChipsetRevisionAtLeast13();
bool IsMiscStatusBit1Clear();
bool IsMiscStatusBit2Set();
void PmIndexedRead(UINT8* IndexAndData);

// The boot-script service the scripted writes record through; set by the driver at entry.
// Null means no service was found: the hardware write still happens and nothing is recorded.
extern EFI_BOOT_SCRIPT_SAVE_PROTOCOL* gAccessBootScript;
