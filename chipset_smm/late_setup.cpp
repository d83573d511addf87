/*
 * Programs bridge, LPC and power-management registers from the configuration, then copies selected
 * xHCI configuration bytes into the 0xCD4/0xCD5 space. A CPUID test chooses between two paths: one
 * register built from option flags, or the fixed power-management list. The optional rows follow
 * on either path. The HPET base is set by a separate call, and the configuration is only read
 * throughout.
 */
#include "chipset_smm/late_setup.h"

#include "chipset_smm/chipset_registers.h"
#include "foundation/register_table.h"

namespace {

constexpr UINT32 kFed80354 = ChipsetMmio(0x354);  // the byte register 0x4C's value derives from
constexpr UINT32 kBridgeReg4cLaterRevisions = 9;
constexpr UINT32 kProcessorControl = ChipsetMmio(0x3A0);
// Clears every bit that a CpuCtlOption flag can set, so a zero flag turns its bits off instead of
// leaving the earlier setting.
constexpr UINT32 kProcessorControlKeep = 0xC07F00A0;
constexpr UINT32 kHpetBase = ChipsetMmio(0x350);
constexpr UINT32 kHpetBaseKeep = 0xFFFFF800;

constexpr RegisterRow kBridgeTimingRows[] = {
    WriteRow(RegisterSpace::kPci, PciRegister(kPciBridgeFunction, 0x0D), kWidth8, 0x40),
    WriteRow(RegisterSpace::kPci, PciRegister(kPciBridgeFunction, 0x1B), kWidth8, 0x40),
};

// The bit of 0xFED803A0 that each CpuCtlOption flag sets.
constexpr UINT32 kCpuCtlOptionBits[6] = {0x00000001, 0x00000002, 0x00000400, 0x00002000, 0x00008000, 0x0080005C};

// Rows run in order and some registers recur, each row changing only the bits outside its keep
// mask. For 0x39B, a starting 0xFF becomes 0x9F after the first row and 0x9C after the second.
constexpr RegisterRow kFixedPmRows[] = {
    ModifyRow(RegisterSpace::kMem, ChipsetMmio(0x388), kWidth8, 0xDF, 0x20),
    ModifyRow(RegisterSpace::kMem, ChipsetMmio(0x380), kWidth16, 0xFFFB, 0x0004),
    ModifyRow(RegisterSpace::kMem, ChipsetMmio(0x380), kWidth16, 0xFFFD, 0x0002),
    ModifyRow(RegisterSpace::kMem, ChipsetMmio(0x37E), kWidth8, 0xBF, 0x40),
    ModifyRow(RegisterSpace::kMem, ChipsetMmio(0x394), kWidth8, 0x00, 0x01),
    ModifyRow(RegisterSpace::kMem, ChipsetMmio(0x389), kWidth8, 0xEF, 0x10),
    ModifyRow(RegisterSpace::kMem, ChipsetMmio(0x388), kWidth8, 0xEF, 0x10),
    ModifyRow(RegisterSpace::kMem, ChipsetMmio(0x39B), kWidth8, 0x8F, 0x10),
    ModifyRow(RegisterSpace::kMem, ChipsetMmio(0x39B), kWidth8, 0xFC, 0x00),
    ModifyRow(RegisterSpace::kMem, ChipsetMmio(0x396), kWidth8, 0x00, 0x10),
    ModifyRow(RegisterSpace::kMem, ChipsetMmio(0x399), kWidth8, 0x00, 0x10),
    ModifyRow(RegisterSpace::kMem, ChipsetMmio(0x38E), kWidth8, 0x00, 0x80),
    ModifyRow(RegisterSpace::kMem, ChipsetMmio(0x397), kWidth8, 0xFC, 0x00),
    ModifyRow(RegisterSpace::kMem, ChipsetMmio(0x380), kWidth16, 0xFFEF, 0x0010),
    ModifyRow(RegisterSpace::kMem, ChipsetMmio(0x380), kWidth16, 0xFDFF, 0x0200),
    ModifyRow(RegisterSpace::kMem, ChipsetMmio(0x380), kWidth16, 0xFF7F, 0x0000),
};

// Context is dereferenced unchecked, so rows carrying this condition need the configuration passed
// along when they are applied.
bool PmOption7ASet(const void* Context) {
  return static_cast<const ChipsetConfig*>(Context)->PmOption7A != 0;
}
constexpr RegisterRow kOptionalPmRows[] = {
    ModifyRow(RegisterSpace::kMem, ChipsetMmio(0x37A), kWidth16, 0x7FFF, 0x8000, PmOption7ASet),
    ModifyRow(RegisterSpace::kMem, ChipsetMmio(0x37A), kWidth16, 0xFFF0, 0x0001, PmOption7ASet),
    ModifyRow(RegisterSpace::kMem, ChipsetMmio(0x380), kWidth16, 0xDFFF, 0x2000, PmOption7ASet),
    ModifyRow(RegisterSpace::kMem, ChipsetMmio(0x380), kWidth16, 0xFF7F, 0x0080, PmOption7ASet),
};

constexpr RegisterRow kNorthbridgeRow =
    ModifyRow(RegisterSpace::kPci, PciRegister(kNorthbridgeFunction1, 0xBC), kWidth8, 0x7F, 0x80);

// Where each saved xHCI byte goes in the 0xCD4/0xCD5 space: 0xD0.. for function 0, 0xE0.. for
// function 1, in this order.
struct XhciSaveRow {
  UINT8 Index;
  PciAddress Source;
};
// clang-format off
constexpr XhciSaveRow kXhciSaveRows[] = {
    {0xD0, PciRegister(kXhciFunction0, 0x10)}, {0xD1, PciRegister(kXhciFunction0, 0x11)},
    {0xD2, PciRegister(kXhciFunction0, 0x12)}, {0xD3, PciRegister(kXhciFunction0, 0x13)},
    {0xD4, PciRegister(kXhciFunction0, 0x04)}, {0xD5, PciRegister(kXhciFunction0, 0x0C)},
    {0xD6, PciRegister(kXhciFunction0, 0x3C)},
    {0xE0, PciRegister(kXhciFunction1, 0x10)}, {0xE1, PciRegister(kXhciFunction1, 0x11)},
    {0xE2, PciRegister(kXhciFunction1, 0x12)}, {0xE3, PciRegister(kXhciFunction1, 0x13)},
    {0xE4, PciRegister(kXhciFunction1, 0x04)}, {0xE5, PciRegister(kXhciFunction1, 0x0C)},
    {0xE6, PciRegister(kXhciFunction1, 0x3C)},
};
// clang-format on
constexpr UINT16 kCd4IndexPort = 0x0CD4;
constexpr UINT16 kCd4DataPort = 0x0CD5;

// The result is odd and lies between 59 and 111 before the revision choice. For x = 0x26 the
// fields are 9 and 2, giving 27 + 4 + 59 = 90, and the final OR makes it 91.
UINT32 BridgeReg4cValue() {
  UINT8 x = 0;
  MemRead(kFed80354, kWidth8, &x);
  const UINT32 value = (3 * ((x & 0x3F) >> 2) + 2 * (x & 3) + 59) | 1;
  return IsChipsetRevisionAtLeast12() ? kBridgeReg4cLaterRevisions : value;
}

// Builds the whole value first and writes once, so the register never holds a partial set of
// options. Flags 0 and 2 alone add 0x401 to the kept bits.
void ProgramProcessorControl(const ChipsetConfig* Config) {
  UINT32 value = 0;
  MemRead(kProcessorControl, kWidth32, &value);
  value &= kProcessorControlKeep;
  for (UINTN i = 0; i < 6; ++i) {
    if (Config->CpuCtlOption[i]) value |= kCpuCtlOptionBits[i];
  }
  MemWrite(kProcessorControl, kWidth32, &value);
}

void SaveXhciRegisters() {
  for (const XhciSaveRow& row : kXhciSaveRows) {
    UINT8 value = 0;
    PciRead(row.Source, kWidth8, &value);
    // The index must be written first, because it selects the byte that the data port write then
    // fills.
    IoWrite(kCd4IndexPort, kWidth8, &row.Index);
    IoWrite(kCd4DataPort, kWidth8, &value);
  }
}

}  // namespace

bool PassesProcessorFamilyTest() {
  UINT32 eax = 0, ebx = 0, ecx = 0, edx = 0;
  CpuId(1, &eax, &ebx, &ecx, &edx);
  // Base and extended fields are added: EAX 0x00610F01 gives family 0xF + 6 = 0x15 and model 0 +
  // 16 * 1 = 0x10, which passes.
  const UINT32 family = ((eax >> 8) & 0xF) + ((eax >> 20) & 0xFF);
  const UINT32 model = ((eax >> 4) & 0xF) + 16 * ((eax >> 16) & 0xF);
  if (family == 0x12 || family == 0x14 || family == 0x16) return true;
  return family == 0x15 && (model == 0x10 || model == 0x30);
}

void RunLateChipsetSetup(const ChipsetConfig* Config) {
  ApplyRegisterRows(kBridgeTimingRows);
  if (Config->BridgeReg4cEnable != 0) {
    const UINT32 value = BridgeReg4cValue();
    PciWrite(PciRegister(kPciBridgeFunction, 0x4C), kWidth32, &value);
  }
  // Bits 5:0 are kept and the option lands from bit 6 up, so 3 becomes 0x00C0; bits shifted past
  // bit 15 are dropped.
  PciModify(PciRegister(kPciBridgeFunction, 0x50), kWidth16, 0x003F, (UINT32{Config->BridgeReg50Value} << 6) & 0xFFFF);
  PciModify(PciRegister(kLpcFunction, 0xBB), kWidth8, 0xBF, 0x38);
  if (PassesProcessorFamilyTest()) {
    ProgramProcessorControl(Config);
  } else {
    ApplyFixedPmList();
  }
  // Must stay after the fixed list, whose last row clears bit 7 of 0x380; the optional rows set
  // that bit again.
  ApplyRegisterRows(kOptionalPmRows, Config);
  ApplyRegisterRow(kNorthbridgeRow);
  if (Config->XhciEnable == 1) SaveXhciRegisters();
}

void ProgramHpetBase(const ChipsetConfig* Config) {
  if (Config->HpetEnable != 1) return;
  MemModify(kHpetBase, kWidth32, kHpetBaseKeep, Config->HpetAddress);
  // Replaces only bits 10:0, so the address bits from the write above survive. From a zero
  // register, address 0xFED00000 with a nonzero mode ends as 0xFED00003.
  MemModify(kHpetBase, kWidth32, kHpetBaseKeep, Config->HpetMode != 0 ? 0x03 : 0x1F);
}

void ApplyFixedPmList() {
  ApplyRegisterRows(kFixedPmRows);
}
