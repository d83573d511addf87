#include "chipset_smm/support_routines.h"

#include "chipset_smm/chipset_registers.h"
#include "foundation/register_table.h"
#include "foundation/smram_ranges.h"

namespace {

constexpr UINT32 kXhciIndexRegister = 0x48;
constexpr UINT32 kXhciDataRegister = 0x4C;

constexpr UINT32 kGppResetControl = ChipsetMmio(0xD64);
constexpr UINT32 kGppResetEnable = ChipsetMmio(0x164);
constexpr UINT32 kGppResetLine = ChipsetMmio(0x3BF);
constexpr UINT32 kGppResetPulseMicroseconds = 500;

constexpr UINT32 kFed803Ed = ChipsetMmio(0x3ED);
constexpr UINT8 kFed803EdBit4 = 0x10;
constexpr UINT32 kPmReg5B = ChipsetMmio(0x35B);

// Bit 5 at 0xFED80164 is cleared before bit 4 at 0xFED803BF is set, and on release bit 4 is
// cleared before bit 5 is set again: the rows keep that order.
constexpr RegisterRow kGppResetAssert[] = {
    ModifyRow(RegisterSpace::kMem, kGppResetControl, kWidth8, 0xFC, 0x02),
    ModifyRow(RegisterSpace::kMem, kGppResetEnable, kWidth8, 0xDF, 0x00),
    ModifyRow(RegisterSpace::kMem, kGppResetLine, kWidth8, 0xFF, 0x10),
};
constexpr RegisterRow kGppResetRelease[] = {
    ModifyRow(RegisterSpace::kMem, kGppResetControl, kWidth8, 0xFC, 0x02),
    ModifyRow(RegisterSpace::kMem, kGppResetLine, kWidth8, 0xEF, 0x00),
    ModifyRow(RegisterSpace::kMem, kGppResetEnable, kWidth8, 0xFF, 0x20),
};

constexpr UINT32 kMmioTableUnitBytes = 4;
constexpr UINT64 kFourGiB = UINT64{1} << 32;

// The 4-byte unit at Address, or false when it cannot be read safely (at or above 4 GiB, where
// the 32-bit memory operations do not reach, or touching SMRAM).
bool ReadMmioTableUnit(UINT64 Address, UINT8 (&Unit)[kMmioTableUnitBytes]) {
  if (Address > kFourGiB - kMmioTableUnitBytes) return false;
  if (!IsBufferOutsideSmram(Address, kMmioTableUnitBytes)) return false;
  UINT32 value = 0;
  MemRead(static_cast<UINT32>(Address), kWidth32, &value);
  for (UINT32 i = 0; i < kMmioTableUnitBytes; ++i) Unit[i] = static_cast<UINT8>(value >> (8 * i));
  return true;
}

}  // namespace

void ApplyPciRegisterTable(const UINT8* Table, UINT16 Count) {
  UINT32 bus = Table[0];
  UINT32 deviceFunction = Table[1];
  const UINT8* unit = Table + kPciTableUnitBytes;
  for (UINT32 counter = 1; counter < Count; ++counter) {
    if (unit[0] == kPciTableSeparator && unit[1] == kPciTableSeparator && unit[2] == kPciTableSeparator) {
      // The separator and the header after it count as two units, even when the separator is
      // the last one counted.
      unit += kPciTableUnitBytes;
      bus = unit[0];
      deviceFunction = unit[1];
      unit += kPciTableUnitBytes;
      ++counter;
      continue;
    }
    PciModify(bus << 24 | deviceFunction << 16 | unit[0], kWidth8, unit[1], unit[2]);
    unit += kPciTableUnitBytes;
  }
}

void ApplyMmioRegisterTable(UINT64 TableAddress) {
  if (TableAddress == 0) return;
  UINT8 unit[kMmioTableUnitBytes];
  if (!ReadMmioTableUnit(TableAddress, unit)) return;
  for (UINT32 i = 0; i < kMmioTableUnitBytes; ++i) {
    if (unit[i] != kMmioTableSignature[i]) return;
  }
  // Each unit is checked as it is reached: the table's length is known only at its end unit.
  // The 4 GiB bound in ReadMmioTableUnit also ends a table that never ends.
  for (UINT64 address = TableAddress + kMmioTableUnitBytes; ReadMmioTableUnit(address, unit);
       address += kMmioTableUnitBytes) {
    const UINT8 block = unit[0];
    if (block >= kMmioTableEndBlock) return;
    MemModify(kChipsetMmioBase | UINT32{block} << 8 | unit[1], kWidth8, 0xFFFFFF00 | unit[2], unit[3]);
  }
}

void GppResetPulse(const ChipsetConfig* Config) {
  if (Config->GppResetPulseEnable == 0) return;
  ApplyRegisterRows(kGppResetAssert);
  Stall(kGppResetPulseMicroseconds);
  ApplyRegisterRows(kGppResetRelease);
}

void XhciIndirectModify(UINT32 Index, UINT32 AndMask, UINT32 OrValue) {
  static constexpr PciAddress kFunctions[] = {kXhciFunction0, kXhciFunction1};
  for (PciAddress function : kFunctions) {
    PciWrite(PciRegister(function, kXhciIndexRegister), kWidth32, &Index);
    UINT32 value = 0;
    PciRead(PciRegister(function, kXhciDataRegister), kWidth32, &value);
    value = (value & AndMask) | OrValue;
    PciWrite(PciRegister(function, kXhciDataRegister), kWidth32, &value);
  }
}

void ReassertFed803EdBit4() {
  UINT8 value = 0;
  MemRead(kFed803Ed, kWidth8, &value);
  if ((value & kFed803EdBit4) == 0) return;
  MemModify(kFed803Ed, kWidth8, static_cast<UINT8>(~kFed803EdBit4), 0x00);
  MemModify(kFed803Ed, kWidth8, 0xFF, kFed803EdBit4);
}

void SetPmReg5B(UINT8 Value) {
  MemModify(kPmReg5B, kWidth8, 0xF0, 0x04 | (Value & 0x03));
}
