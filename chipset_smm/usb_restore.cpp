#include "chipset_smm/usb_restore.h"

#include "chipset_smm/chipset_registers.h"
#include "chipset_smm/support_routines.h"

namespace {

constexpr UINT32 kUsbControl = ChipsetMmio(0x3F0);
constexpr UINT32 kUsbEnable = ChipsetMmio(0x3EF);
constexpr UINT32 kUsbControl3EE = ChipsetMmio(0x3EE);
constexpr UINT32 kXhciControl = ChipsetMmio(0x1C00);
constexpr UINT8 kXhciOnBit = 0x80;
constexpr UINT8 kThirdPairBits = 0x30;

constexpr UINT8 kXhciStrapIndex = 0x18;
constexpr UINT8 kXhciStrapDisabled = 0x03;

constexpr UINT16 kRouteIndexPort = 0x0C00;
constexpr UINT16 kRouteDataPort = 0x0C01;
constexpr UINT8 kRouteXhci = 0xB5;
constexpr UINT8 kRouteXhciValue = 0x12;

// One row of the xHCI indexed list: XhciIndirectModify(index, AND, OR) on both functions.
struct XhciIndexedRow {
  UINT32 Index;
  UINT32 AndMask;
  UINT32 OrValue;
};
// clang-format off
constexpr XhciIndexedRow kXhciAlwaysRows[] = {
    {0x00000094, 0xFFFFFC00, 0x00000021},
    {0x000000D4, 0xFFFFFC00, 0x00000021},
    {0x00000098, 0xFFFFFFC0, 0x0000000A},
    {0x000000D8, 0xFFFFFFC0, 0x0000000A},
    {0x00000000, 0xF8FFFFFF, 0x07000000},
};
// clang-format on
constexpr XhciIndexedRow kXhciRevision11Rows[] = {
    {0x4000000C, 0xFFFFF0FF, 0x00000000},
    {0x40000008, 0xFFFF00FF, 0x00001500},
};
constexpr XhciIndexedRow kXhciOtherRevisionRows[] = {
    {0x4000000C, 0xFFFFF0FF, 0x00000200},
    {0x40000008, 0xFFFF00FF, 0x00000F00},
};

template <UINTN N>
void ApplyXhciRows(const XhciIndexedRow (&Rows)[N]) {
  for (const XhciIndexedRow& row : Rows) XhciIndirectModify(row.Index, row.AndMask, row.OrValue);
}

}  // namespace

void EnableUsbControllers(ChipsetConfig* Config) {
  MemModify(kUsbControl, kWidth16, 0xFFFB, 0x0384);
  // Each pair field drives two adjacent enable bits, masked to its 0/1 so that a stray value
  // cannot carry into the next pair's bits. The single enable's stray bits land in bit 7, which
  // is set or cleared below, or beyond the byte.
  const UINT32 pair1 = Config->UsbPair1Enable & 1u;
  const UINT32 pair2 = Config->UsbPair2Enable & 1u;
  const UINT32 pair3 = Config->UsbPair3Enable & 1u;
  UINT8 enable = static_cast<UINT8>(pair1 * 0x03 + pair2 * 0x0C + pair3 * 0x30 + 64 * Config->UsbSingleEnable);
  if (Config->XhciEnable != 0) {
    // The third pair's ports belong to the xHCI controller while it is on.
    enable = static_cast<UINT8>((enable & ~kThirdPairBits) | kXhciOnBit);
  } else {
    enable = static_cast<UINT8>(enable & ~kXhciOnBit);
  }
  Config->UsbEnableByte = enable;
  MemModify(kUsbEnable, kWidth8, 0x00, enable);
  MemModify(kUsbControl3EE, kWidth8, 0xFB, 0);

  if (Config->XhciEnable == 1) {
    ApplyXhciRows(kXhciAlwaysRows);
    if (IsChipsetRevision11()) {
      ApplyXhciRows(kXhciRevision11Rows);
    } else {
      ApplyXhciRows(kXhciOtherRevisionRows);
    }
    return;
  }
  UINT8 strap = kXhciStrapIndex;
  PmIndexedRead(&strap);
  if ((strap & kXhciStrapDisabled) != kXhciStrapDisabled) {
    MemModify(kXhciControl, kWidth32, 0xF0FFFBFF, 0);
  }
}

void ApplyLateXhciSetting(const ChipsetConfig* Config) {
  if (Config->XhciEnable != 1) return;
  if (IsChipsetRevision11()) {
    IoWrite(kRouteIndexPort, kWidth8, &kRouteXhci);
    IoWrite(kRouteDataPort, kWidth8, &kRouteXhciValue);
  }
  if (Config->XhciLateOption != 0) {
    MemModify(kXhciControl, kWidth32, 0xFFDFFFFF, 0x200000);
    ReassertFed803EdBit4();
  }
}
