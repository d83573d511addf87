// The register-access layer over the raw primitives of the active backend.
//
// Values cross caller buffers in little-endian byte order, exactly the access width: a read
// stores that many bytes and a write takes that many. Read-modify-write operations work on a
// 32-bit temporary and write back its low access-width bytes.
#include "foundation/hw_access.h"

#include "foundation/boot_script.h"
#include "foundation/hw_access_raw.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "32-bit temporaries are passed as little-endian buffers");

// While this is null, scripted writes still reach the hardware but are not recorded for resume.
EFI_BOOT_SCRIPT_SAVE_PROTOCOL* gAccessBootScript = nullptr;

namespace {

constexpr UINT16 kPciConfigAddressPort = 0xCF8;
constexpr UINT16 kPciConfigDataPort = 0xCFC;
constexpr UINT16 kPmIndexPort = 0xCD6;
constexpr UINT16 kPmDataPort = 0xCD7;
constexpr UINT16 kPm2IndexPort = 0xCD0;
constexpr UINT16 kPm2DataPort = 0xCD1;
constexpr UINT16 kAbIndexPort = 0xCD8;
constexpr UINT16 kAbDataPort = 0xCDC;
constexpr UINT16 kPostCodePort = 0x80;

// A PciAddress keeps the bus in bits 24-31, device and function in bits 16-23 and the register in
// the low 16 bits: 0xA3 is device 0x14 times 8 plus function 3.
constexpr PciAddress kCfgPortBaseRegister = 0xA300A4;  // 00:14.3 register 0xA4
constexpr PciAddress kRevisionRegister = 0xA00008;     // 00:14.0 register 0x08
constexpr UINT8 kCfgPortEnterKey = 0x5A;
constexpr UINT8 kCfgPortExitKey = 0xA5;

constexpr UINT32 kPmTimerPortRegister = 0xFED80364;
constexpr UINT32 kMiscStatusRegister = 0xFED80E80;
constexpr UINT32 kStrapSelectRegister = 0xFED803C8;
constexpr UINT32 kStrapIndexRegister = 0xFED803D8;
constexpr UINT32 kStrapDataRegister = 0xFED803D9;
constexpr UINT32 kStrapSelectBit = 0x20;

constexpr UINT8 kPmIndexAcpiMmioBase = 0x26;
constexpr UINT8 kPmIndexPm1EventBase = 0x60;

// The top three bits of a bridge address choose the register space; the other 29 are the register
// within it. AbModify splits addresses this way.
constexpr UINT32 kAbSpaceMask = 0xE0000000;
constexpr UINT32 kAbRegisterMask = 0x1FFFFFFF;

// Bytes moved by a width code, bit 7 ignored; 0 for the codes that select no access.
UINT32 WidthBytes(AccessWidth Width) {
  switch (Width & 0x7F) {
    case kWidth8: return 1;
    case kWidth16: return 2;
    case kWidth32: return 4;
    default: return 0;
  }
}

// Bytes not loaded stay zero in the result: the two bytes 34 12 give 0x00001234.
UINT32 LoadLittleEndian(const void* Buffer, UINT32 Bytes) {
  const UINT8* source = static_cast<const UINT8*>(Buffer);
  UINT32 value = 0;
  for (UINT32 i = 0; i < Bytes; ++i) value |= static_cast<UINT32>(source[i]) << (8 * i);
  return value;
}

void StoreLittleEndian(void* Buffer, UINT32 Value, UINT32 Bytes) {
  UINT8* destination = static_cast<UINT8*>(Buffer);
  for (UINT32 i = 0; i < Bytes; ++i) destination[i] = static_cast<UINT8>(Value >> (8 * i));
}

// These spaces are one byte wide behind an index/data port pair, so a wider access becomes
// consecutive byte accesses, each selecting its own index first. A 16-bit read at index 0x60 takes
// 0x60 and then 0x61; the index wraps from 0xFF to 0x00.
void PmSpaceRead(UINT16 IndexPort, UINT16 DataPort, UINT8 Index, AccessWidth Width, void* Buffer) {
  // A width code that selects no access moves no byte.
  UINT8* bytes = static_cast<UINT8*>(Buffer);
  for (UINT32 i = 0; i < WidthBytes(Width); ++i) {
    IoOut8(IndexPort, static_cast<UINT8>(Index + i));
    bytes[i] = IoIn8(DataPort);
  }
}

void PmSpaceWrite(UINT16 IndexPort, UINT16 DataPort, UINT8 Index, AccessWidth Width, const void* Buffer) {
  const UINT8* bytes = static_cast<const UINT8*>(Buffer);
  for (UINT32 i = 0; i < WidthBytes(Width); ++i) {
    IoOut8(IndexPort, static_cast<UINT8>(Index + i));
    IoOut8(DataPort, bytes[i]);
  }
}

// The base is read from PCI configuration space on each use, not cached. Bit 0 is not part of the
// port number and is cleared: 0x002F would give port 0x002E.
UINT16 CfgPortBase() {
  UINT16 base = 0;
  PciRead(kCfgPortBaseRegister, kWidth16, &base);
  return static_cast<UINT16>(base & ~1u);
}

void CfgPortKey(UINT8 Key) {
  // The zero AND mask discards the byte read, so exactly the key is written; the port is still
  // read once before the write.
  IoModify(CfgPortBase(), kWidth8, 0x00, Key);
}

}  // namespace

// A width code that selects no access leaves Buffer untouched, which is why the modify routines
// start their temporary at zero.
void IoRead(UINT16 Port, AccessWidth Width, void* Buffer) {
  switch (WidthBytes(Width)) {
    case 1: StoreLittleEndian(Buffer, IoIn8(Port), 1); break;
    case 2: StoreLittleEndian(Buffer, IoIn16(Port), 2); break;
    case 4: StoreLittleEndian(Buffer, IoIn32(Port), 4); break;
  }
}

void IoWrite(UINT16 Port, AccessWidth Width, const void* Buffer) {
  switch (WidthBytes(Width)) {
    case 1: IoOut8(Port, static_cast<UINT8>(LoadLittleEndian(Buffer, 1))); break;
    case 2: IoOut16(Port, static_cast<UINT16>(LoadLittleEndian(Buffer, 2))); break;
    case 4: IoOut32(Port, LoadLittleEndian(Buffer, 4)); break;
  }
}

// Mask and value bits above the access width have no effect. For an 8-bit register holding 0x5A,
// mask 0x0F and value 0x30 give 0x0A | 0x30 = 0x3A.
void IoModify(UINT16 Port, AccessWidth Width, UINT32 AndMask, UINT32 OrValue) {
  UINT32 value = 0;
  IoRead(Port, Width, &value);
  value = (value & AndMask) | OrValue;
  IoWrite(Port, Width, &value);
}

// Each call makes one bus access of exactly the requested width rather than several narrower ones.
void MemRead(UINT32 Address, AccessWidth Width, void* Buffer) {
  switch (WidthBytes(Width)) {
    case 1: StoreLittleEndian(Buffer, MemLoad8(Address), 1); break;
    case 2: StoreLittleEndian(Buffer, MemLoad16(Address), 2); break;
    case 4: StoreLittleEndian(Buffer, MemLoad32(Address), 4); break;
  }
}

void MemWrite(UINT32 Address, AccessWidth Width, const void* Buffer) {
  switch (WidthBytes(Width)) {
    case 1: MemStore8(Address, static_cast<UINT8>(LoadLittleEndian(Buffer, 1))); break;
    case 2: MemStore16(Address, static_cast<UINT16>(LoadLittleEndian(Buffer, 2))); break;
    case 4: MemStore32(Address, LoadLittleEndian(Buffer, 4)); break;
  }
}

void MemModify(UINT32 Address, AccessWidth Width, UINT32 AndMask, UINT32 OrValue) {
  UINT32 value = 0;
  MemRead(Address, Width, &value);
  value = (value & AndMask) | OrValue;
  MemWrite(Address, Width, &value);
}

// Writes the hardware first, then records the same value for S3 resume when the width carries the
// scripted flag.
void MemWriteScripted(UINT32 Address, AccessWidth Width, const void* Buffer) {
  MemWrite(Address, Width, Buffer);
  if ((Width & kWidthScripted) == 0) return;
  // A width code that selected no store records nothing: the resume script must not replay a
  // write that never happened (code 3 would even be read there as a 64-bit write).
  if (WidthBytes(Width) == 0) return;
  // Without a boot-script service (the entry's lookup failed) the hardware write above has
  // happened and nothing is recorded.
  if (gAccessBootScript == nullptr) return;
  // Bit 7 is stripped because the boot-script service expects a bare width code.
  BootScriptMemWrite(gAccessBootScript, Width & 0x7F, Address, Buffer);
}

// The script receives the final value, not the masks. On resume that whole value is written back,
// whatever the register holds by then, so bits preserved here are replayed as they were read at
// this moment.
void MemModifyScripted(UINT32 Address, AccessWidth Width, UINT32 AndMask, UINT32 OrValue) {
  UINT32 value = 0;
  MemRead(Address, Width, &value);
  value = (value & AndMask) | OrValue;
  MemWriteScripted(Address, Width, &value);
}

UINT64 MemRead64(UINT64 Address) {
  return MemLoad64(Address);
}

void MemWrite64(UINT64 Address, UINT64 Value) {
  MemStore64(Address, Value);
}

namespace {
// The configuration word for 0xCF8: enable bit, bus, device, function, dword-aligned register.
UINT32 PciConfigWord(PciAddress Address, UINT32 Register) {
  // Shifting right by 8 moves bus, device and function to where the address port expects them:
  // 0x00A300A4 becomes 0x80000000 + 0xA300 + 0xA4 = 0x8000A3A4.
  return 0x80000000u + ((Address >> 8) & 0x00FFFF00u) + (Register & 0xFC);
}
}  // namespace

void PciRead(PciAddress Address, AccessWidth Width, void* Buffer) {
  UINT32 configRegister = Address & 0xFFFF;
  // Register offsets of 0xFF and above touch no port and leave Buffer as it was.
  if (configRegister >= 0xFF) return;
  IoOut32(kPciConfigAddressPort, PciConfigWord(Address, configRegister));
  // The address port selects a whole dword, so the low two register bits pick the byte within the
  // data port: register 0x0A selects dword 0x08 and reads from 0xCFE.
  IoRead(static_cast<UINT16>(kPciConfigDataPort + (configRegister & 3)), Width & 0x7F, Buffer);
}

void PciWrite(PciAddress Address, AccessWidth Width, const void* Buffer) {
  UINT32 configRegister = Address & 0xFFFF;
  if (configRegister >= 0xFF) return;
  // The address must be latched immediately before the data access; another configuration access
  // in between would redirect the write.
  IoOut32(kPciConfigAddressPort, PciConfigWord(Address, configRegister));
  IoWrite(static_cast<UINT16>(kPciConfigDataPort + (configRegister & 3)), Width & 0x7F, Buffer);
}

void PciModify(PciAddress Address, AccessWidth Width, UINT32 AndMask, UINT32 OrValue) {
  UINT32 value = 0;
  PciRead(Address, Width, &value);
  value = (value & AndMask) | OrValue;
  PciWrite(Address, Width, &value);
}

void PmRead(UINT8 Index, AccessWidth Width, void* Buffer) {
  PmSpaceRead(kPmIndexPort, kPmDataPort, Index, Width, Buffer);
}

void PmWrite(UINT8 Index, AccessWidth Width, const void* Buffer) {
  PmSpaceWrite(kPmIndexPort, kPmDataPort, Index, Width, Buffer);
}

void PmModify(UINT8 Index, AccessWidth Width, UINT32 AndMask, UINT32 OrValue) {
  UINT32 value = 0;
  PmRead(Index, Width, &value);
  value = (value & AndMask) | OrValue;
  PmWrite(Index, Width, &value);
}

void Pm2Read(UINT8 Index, AccessWidth Width, void* Buffer) {
  PmSpaceRead(kPm2IndexPort, kPm2DataPort, Index, Width, Buffer);
}

void Pm2Write(UINT8 Index, AccessWidth Width, const void* Buffer) {
  PmSpaceWrite(kPm2IndexPort, kPm2DataPort, Index, Width, Buffer);
}

// The bridge pair is left holding index 0 after every access.
UINT32 AbRead(UINT32 Index) {
  IoOut32(kAbIndexPort, Index);
  UINT32 value = IoIn32(kAbDataPort);
  // Parking the index comes after the data has been taken, since it changes what the data port
  // refers to.
  IoOut32(kAbIndexPort, 0);
  return value;
}

void AbWrite(UINT32 Index, UINT32 Value) {
  IoOut32(kAbIndexPort, Index);
  IoOut32(kAbDataPort, Value);
  IoOut32(kAbIndexPort, 0);
}

// Two of the spaces are reached indirectly: the register number goes into an index register, and
// the read-modify-write is done on the matching data register. Address 0x40000010 writes 0x10 to
// 0x40000038 and then modifies 0x4000003C. Other addresses are modified directly.
void AbModify(UINT32 Address, UINT32 AndMask, UINT32 OrValue) {
  UINT32 dataRegister;
  switch (Address & kAbSpaceMask) {
    case 0x00000000:
      AbWrite(0x00000030, Address & kAbRegisterMask);
      dataRegister = 0x00000034;
      break;
    case 0x40000000:
      AbWrite(0x40000038, Address & kAbRegisterMask);
      dataRegister = 0x4000003C;
      break;
    default: dataRegister = Address; break;
  }
  // One selection serves both the read and the write, because parking the bridge port pair at 0
  // does not rewrite the inner index register.
  AbWrite(dataRegister, (AbRead(dataRegister) & AndMask) | OrValue);
}

// The register routines below send no key themselves, so a caller brackets a group of them with
// CfgPortEnter and CfgPortExit.
void CfgPortEnter() {
  CfgPortKey(kCfgPortEnterKey);
}

void CfgPortExit() {
  CfgPortKey(kCfgPortExitKey);
}

// The base port takes the register number and the next port carries its data, so the index write
// has to come first.
void CfgPortRead(UINT8 Register, UINT8* Buffer) {
  UINT16 base = CfgPortBase();
  IoOut8(base, Register);
  *Buffer = IoIn8(static_cast<UINT16>(base + 1));
}

void CfgPortWrite(UINT8 Register, const UINT8* Buffer) {
  UINT16 base = CfgPortBase();
  IoOut8(base, Register);
  IoOut8(static_cast<UINT16>(base + 1), *Buffer);
}

void CfgPortModify(UINT8 Register, UINT8 AndMask, UINT8 OrValue) {
  UINT8 value = 0;
  CfgPortRead(Register, &value);
  value = static_cast<UINT8>((value & AndMask) | OrValue);
  CfgPortWrite(Register, &value);
}

// Busy-waits on the ACPI PM timer, whose port number is looked up on each call. The wait ends once
// the converted time exceeds the request: for 100 microseconds, 360 ticks convert to 100 and
// continue, while 361 convert to 101 and return.
void Stall(UINT32 Microseconds) {
  UINT16 timerPort = 0;
  MemRead(kPmTimerPortRegister, kWidth16, &timerPort);
  if (timerPort == 0) {
    // No timer: fall back to reads of port 0x80, one for every 2 microseconds asked for.
    for (UINT32 i = 0; i < Microseconds / 2; ++i) IoIn8(kPostCodePort);
    return;
  }
  UINT32 start = IoIn32(timerPort);
  for (;;) {
    UINT32 now = IoIn32(timerPort);
    UINT32 elapsed = now >= start ? now - start : now + 0xFFFFFFFFu - start;
    // 28/100 converts ticks of the 3.579545 MHz timer to microseconds.
    if ((elapsed * 28u) / 100u > Microseconds) return;
  }
}

void PostCode(UINT8 Code) {
  IoWrite(kPostCodePort, kWidth8, &Code);
}

void CpuId(UINT32 Leaf, UINT32* Eax, UINT32* Ebx, UINT32* Ecx, UINT32* Edx) {
  UINT32 registers[4];
  CpuIdInstruction(Leaf, registers);
  *Eax = registers[0];
  *Ebx = registers[1];
  *Ecx = registers[2];
  *Edx = registers[3];
}

// The register pair holds only the upper 16 bits of the base: 0xFED8 yields 0xFED80000.
UINT32 AcpiMmioBase() {
  UINT16 high = 0;
  PmRead(kPmIndexAcpiMmioBase, kWidth16, &high);
  return static_cast<UINT32>(high) << 16;
}

UINT16 Pm1EventBase() {
  UINT16 port = 0;
  PmRead(kPmIndexPm1EventBase, kWidth16, &port);
  return port;
}

UINT8 ChipsetRevision() {
  UINT8 revision = 0;
  PciRead(kRevisionRegister, kWidth8, &revision);
  return revision;
}

// An exact match, unlike the two threshold tests below: revision 0x12 fails here, passes the 0x12
// test and fails the 0x13 one.
bool IsChipsetRevision11() {
  return ChipsetRevision() == 0x11;
}

bool IsChipsetRevisionAtLeast12() {
  return ChipsetRevision() >= 0x12;
}

bool IsChipsetRevisionAtLeast13() {
  return ChipsetRevision() >= 0x13;
}

bool IsMiscStatusBit1Clear() {
  UINT32 status = 0;
  MemRead(kMiscStatusRegister, kWidth32, &status);
  return (status & 0x02) == 0;
}

// Bit 2 lies in the lowest byte, so an 8-bit read of the same register is enough.
bool IsMiscStatusBit2Set() {
  UINT8 status = 0;
  MemRead(kMiscStatusRegister, kWidth8, &status);
  return (status & 0x04) != 0;
}

// The caller's byte is both input and output: it supplies the index and is overwritten with the
// data. The select bit must be set before the index is written and stay set until the data is
// read.
void PmIndexedRead(UINT8* IndexAndData) {
  MemModify(kStrapSelectRegister, kWidth8, 0xDF, kStrapSelectBit);
  MemWrite(kStrapIndexRegister, kWidth8, IndexAndData);
  MemRead(kStrapDataRegister, kWidth8, IndexAndData);
  // The select bit is left clear whatever its state was on entry; the other seven bits are kept.
  MemModify(kStrapSelectRegister, kWidth8, 0xDF, 0x00);
}
