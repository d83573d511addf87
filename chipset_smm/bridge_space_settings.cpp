/*
 * Applies bit changes to the chipset's bridge registers, first from packed tables and then from
 * single options of the configuration block. The record lists are encoded into bytes at compile
 * time; WalkBridgeSpaceTable decodes them and does a read, clear and set for each record.
 * ApplyBridgeSpaceSettings chooses the tables and runs the options after them, an order that
 * matters because both touch some of the same registers. SetPortCorePowerSavingBit is a separate
 * step that depends on the power-save mode and on a status register.
 */
#include "chipset_smm/bridge_space_settings.h"

#include "foundation/register_table.h"

namespace {

constexpr UINT16 kBridgeIndexPort = 0x0CD8;

// The windows through which spaces 0 and 2 are reached: the register number goes to the
// pointer register, the value through the data register.
constexpr UINT8 kSpaceWindow0 = 0;
constexpr UINT8 kSpaceWindow2 = 2;
constexpr UINT32 kWindow0Pointer = 0x00000030;
constexpr UINT32 kWindow0Data = 0x00000034;
constexpr UINT32 kWindow2Pointer = 0x40000038;
constexpr UINT32 kWindow2Data = 0x4000003C;
// Drops the space bits a record may carry in its register number: {2, 0x40000002, ...} puts 2 into
// the pointer register.
constexpr UINT32 kWindowRegisterMask = 0x00FFFFFF;
// The space number fills the top three address bits, so space 6 starts at 0xC0000000 and {6,
// 0x00010090, ...} names the register the option code calls 0xC0010090.
constexpr UINT32 kSpaceShift = 29;

// One record as the tables below list it; BridgeTable encodes a list of them into the byte
// format the walker reads.
struct BridgeRecord {
  UINT8 Space;
  UINT32 Register;
  UINT32 Clear;
  UINT32 Set;
};

template <UINTN N>
struct BridgeTable {
  // The extra byte holds the end mark, the only thing that stops the walker.
  UINT8 Bytes[N * kBridgeRecordBytes + 1];
};

constexpr void PutLe32(UINT8* Out, UINT32 Value) {
  for (UINTN i = 0; i < 4; ++i) Out[i] = static_cast<UINT8>(Value >> (8 * i));
}

template <UINTN N>
constexpr BridgeTable<N> EncodeBridgeTable(const BridgeRecord (&Records)[N]) {
  BridgeTable<N> table{};
  for (UINTN r = 0; r < N; ++r) {
    UINT8* out = table.Bytes + r * kBridgeRecordBytes;
    out[0] = Records[r].Space;
    PutLe32(out + 1, Records[r].Register);
    PutLe32(out + 5, Records[r].Clear);
    PutLe32(out + 9, Records[r].Set);
  }
  table.Bytes[N * kBridgeRecordBytes] = kBridgeTableEnd;
  return table;
}

// Table A: power saving, only when AbPowerSaveMode is 1.
// clang-format off
constexpr BridgeRecord kPowerSaveRecords[] = {
    {6, 0x00010060, 0x80000000, 0x80000000},
    {6, 0x0001009C, 0x00000030, 0x00000030},
    {6, 0x0000009C, 0x000000FC, 0x000000FC},
    {6, 0x00000090, 0x00E00000, 0x00E00000},
    {6, 0x000000F0, 0x00000060, 0x00000060},
    {0, 0x00000002, 0x00000200, 0x00000200},
    {6, 0x00010090, 0x00001E00, 0x00001E00},
    {6, 0x00000058, 0x00000400, 0x00000400},
    {6, 0x000000F0, 0x00000018, 0x00000018},
    {6, 0x00000054, 0x00000002, 0x00000002},
};
// clang-format on
constexpr auto kBridgeTableA = EncodeBridgeTable(kPowerSaveRecords);
// Adding or removing a row fails the build here until the count is changed too.
static_assert(sizeof(kBridgeTableA.Bytes) == 10 * kBridgeRecordBytes + 1);

// Table B: always.
// clang-format off
constexpr BridgeRecord kBaseRecords[] = {
    {6, 0x00010090, 0x00010100, 0x00010100},
    {4, 0x00000004, 0x00000004, 0x00000004},
    {6, 0x00010060, 0x00100000, 0x00100000},
    {6, 0x00010064, 0x00100000, 0x00100000},
    {6, 0x00000080, 0x00060001, 0x00060001},
    {6, 0x00000090, 0x00210000, 0x00210000},
    {6, 0x0000009C, 0x00000001, 0x00000001},
    {6, 0x00000094, 0x00100000, 0x00100FEE},
    {6, 0x00010054, 0x00FFFFFF, 0x010407FF},
    {6, 0x00000098, 0xFFFC00FF, 0x00034700},
    {6, 0x00000054, 0x00FF0000, 0x00040000},
    {0, 0x00000010, 0x00000200, 0x00000200},
    {0, 0x00000002, 0x00000001, 0x00000001},
    {2, 0x40000002, 0x00008000, 0x00008000},
    {6, 0x00000000, 0x00000000, 0x000000FF},
};
// clang-format on
constexpr auto kBridgeTableB = EncodeBridgeTable(kBaseRecords);
static_assert(sizeof(kBridgeTableB.Bytes) == 15 * kBridgeRecordBytes + 1);

constexpr UINT8 kPowerSaveTableA = 1;
constexpr UINT8 kPowerSaveSingleSettings = 2;

// These rows give the mask of bits to keep, the inverse of the Clear field in the bridge records.
constexpr RegisterRow kPowerSaveSingleRows[] = {
    ModifyRow(RegisterSpace::kAb, 0xC0010090, kWidth32, 0xFFFFE3FF, 0x1C00),
    ModifyRow(RegisterSpace::kAb, 0xC0000058, kWidth32, 0xFFFF07FF, 0xE000),
    ModifyRow(RegisterSpace::kAb, 0xC00000B4, kWidth32, 0xFFFFFFFC, 0x3),
};

constexpr UINT32 kAbReg50 = 0xC0010050;
constexpr UINT32 kAbReg54High = 0xC0010054;
constexpr UINT32 kAbReg54 = 0xC0000054;
constexpr UINT32 kAbReg98 = 0xC0000098;
constexpr UINT32 kAbReg90 = 0xC0000090;
constexpr UINT32 kAbRegA0 = 0xC00000A0;
constexpr UINT32 kAbRegA8 = 0xC00000A8;

constexpr RegisterRow kOption98OnRows[] = {
    ModifyRow(RegisterSpace::kAb, kAbReg98, kWidth32, 0xFFFF0FFF, 0x4000),
    ModifyRow(RegisterSpace::kAb, kAbReg98, kWidth32, 0xFFFFF0FF, 0x700),
    ModifyRow(RegisterSpace::kAb, kAbReg90, kWidth32, 0xFFFFFFFE, 0x1),
};
// Bits 15:12 of 0xC0000098 are left alone here; bits 11:8, which table B has just set to 7, go
// back to 0.
constexpr RegisterRow kOption98OffRows[] = {
    ModifyRow(RegisterSpace::kAb, kAbReg98, kWidth32, 0xFFFFF0FF, 0),
    ModifyRow(RegisterSpace::kAb, kAbReg90, kWidth32, 0xFFFFFFFE, 0),
};
// The two changes to 0x400000A4 stay separate rows because the write to 0x80000088 comes between
// them.
constexpr RegisterRow kOptionA4Rows[] = {
    ModifyRow(RegisterSpace::kAb, 0x400000A4, kWidth32, 0xFFFFFFFE, 0x1),
    ModifyRow(RegisterSpace::kAb, 0x80000088, kWidth32, 0xFFFFFFF0, 0x2),
    ModifyRow(RegisterSpace::kAb, 0x400000A4, kWidth32, 0xFFFBFFFF, 0x40000),
};

constexpr UINT32 kPortPresentRegister = 0xC00000C0;
constexpr UINT32 kPortPresentMask = 0xF0;
constexpr UINT32 kPortCoreRegister = 0x20000002;
constexpr UINT32 kPortCorePowerSaving = 0x200;

// Read byte by byte because the 32-bit fields start at the odd offsets 1, 5 and 9 of a record.
UINT32 ReadLe32(const UINT8* Bytes) {
  return UINT32{Bytes[0]} | UINT32{Bytes[1]} << 8 | UINT32{Bytes[2]} << 16 | UINT32{Bytes[3]} << 24;
}

}  // namespace

// The table must end with kBridgeTableEnd where the next record's space byte would be, as no
// length is passed.
void WalkBridgeSpaceTable(const UINT8* Table) {
  for (const UINT8* record = Table; record[0] != kBridgeTableEnd; record += kBridgeRecordBytes) {
    const UINT8 space = record[0];
    const UINT32 reg = ReadLe32(record + 1);
    const UINT32 clear = ReadLe32(record + 5);
    const UINT32 set = ReadLe32(record + 9);
    UINT32 data = 0;
    if (space == kSpaceWindow0) {
      AbWrite(kWindow0Pointer, reg & kWindowRegisterMask);
      data = kWindow0Data;
    } else if (space == kSpaceWindow2) {
      AbWrite(kWindow2Pointer, reg & kWindowRegisterMask);
      data = kWindow2Data;
    } else {
      data = UINT32{space} << kSpaceShift | reg;
    }
    // Clearing comes before setting, so Clear can name a whole field and Set its new value: {6,
    // 0x54, 0x00FF0000, 0x00040000} turns bits 23:16 from 0x12 into 0x04. A bit named only in Set
    // is still set.
    AbWrite(data, (AbRead(data) & ~clear) | set);
  }
  const UINT32 zero = 0;
  IoWrite(kBridgeIndexPort, kWidth32, &zero);
}

// Table B runs for every mode, while a mode other than 1 or 2 adds no power-saving settings before
// it.
void ApplyBridgeSpaceSettings(const ChipsetConfig* Config) {
  if (Config->AbPowerSaveMode == kPowerSaveTableA) WalkBridgeSpaceTable(kBridgeTableA.Bytes);
  if (Config->AbPowerSaveMode == kPowerSaveSingleSettings) ApplyRegisterRows(kPowerSaveSingleRows);
  WalkBridgeSpaceTable(kBridgeTableB.Bytes);

  if (Config->AbOption50) AbModify(kAbReg50, 0xFFFFFFFB, 0x4);

  if (Config->AbOption54) {
    AbModify(kAbReg54High, 0xFF00FFFF, 0x40000);
    AbModify(kAbReg54, 0xFF00FFFF, 0x40000);
  }
  // Written for both option values: table B has already set bit 24 of 0xC0010054, so a zero
  // AbOption54 has to clear it again.
  const UINT32 bit24 = Config->AbOption54 ? 0x1000000 : 0;
  AbModify(kAbReg54High, 0xFEFFFFFF, bit24);
  AbModify(kAbReg54, 0xFEFFFFFF, bit24);

  if (Config->AbOption98) {
    ApplyRegisterRows(kOption98OnRows);
  } else {
    ApplyRegisterRows(kOption98OffRows);
  }

  // The option values are confined to their register fields (bits 14:12 and 19:18): an
  // out-of-range byte in the block must not reach the neighbouring bits.
  if (Config->AbOption90 != 0) {
    // The field is written before bit 15 is set: AbOption90 = 5 gives 0x5000 and then 0xD000 in
    // bits 15:12. Zero leaves the register as it is.
    AbModify(kAbReg90, 0xFFFF8FFF, (UINT32{Config->AbOption90} & 0x7) << 12);
    AbModify(kAbReg90, 0xFFFF7FFF, 0x8000);
  }

  if (Config->AbOptionA4) ApplyRegisterRows(kOptionA4Rows);

  if (Config->AbOptionA8 != 0) {
    // The option is stored one above the field value so that 0 can mean no change: 1 writes 0 and
    // 4 writes 3, which is 0xC0000 after the shift.
    AbModify(kAbRegA8, 0xFFF3FFFF, ((UINT32{Config->AbOptionA8} - 1) & 0x3) << 18);
    AbModify(kAbRegA0, 0xFFFFFEFF, 0x100);
  }
}

// Needs a nonzero power-save mode and at least one of bits 7:4 in the present register: 0x10
// qualifies, 0x0F does not. The bit is only ever set here, so a later call with mode 0 does not
// clear it.
void SetPortCorePowerSavingBit(const ChipsetConfig* Config) {
  const UINT32 present = AbRead(kPortPresentRegister);
  if (Config->AbPowerSaveMode != 0 && (present & kPortPresentMask) != 0) {
    AbWrite(kPortCoreRegister, AbRead(kPortCoreRegister) | kPortCorePowerSaving);
  }
}
