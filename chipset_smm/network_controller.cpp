/*
 * Switches the integrated network controller on or off through chipset memory-mapped bytes, then,
 * in a separate call, copies its image and triggers the load. The two entry points share only
 * ChipsetConfig, and the copy does not consult NetDisable: a zero pointer or address, or a failed
 * range check, is what stops it. Both the buffers and the BAR window pass through one range helper
 * before they are touched.
 */
#include "chipset_smm/network_controller.h"

#include "chipset_smm/chipset_registers.h"
#include "foundation/register_table.h"
#include "foundation/smram_ranges.h"

namespace {

constexpr UINT32 kNetControl = ChipsetMmio(0x3F6);
constexpr UINT8 kNetControlDisable = 0x01;
constexpr UINT8 kNetControlOption = 0x08;
constexpr UINT32 kNetPinControl = ChipsetMmio(0x3F8);
constexpr UINT32 kNetPinModeShift = 5;  // NetPinMode x 32, in bits 6:5
constexpr UINT32 kNetPinModeField = 0x60;

// The pin-function bytes that hand the controller its pins.
constexpr RegisterRow kNetPinFunctionRows[] = {
    ModifyRow(RegisterSpace::kMem, ChipsetMmio(0xD6B), kWidth8, 0x00, 0x00),
    ModifyRow(RegisterSpace::kMem, ChipsetMmio(0xD75), kWidth8, 0x00, 0x01),
    ModifyRow(RegisterSpace::kMem, ChipsetMmio(0xDA6), kWidth8, 0x00, 0x01),
    ModifyRow(RegisterSpace::kMem, ChipsetMmio(0xDB5), kWidth8, 0x00, 0x01),
};

constexpr UINT32 kNetBarRegister = 0x10;
constexpr UINT32 kNetBarAddressMask = 0xFFFFFFF0;
constexpr UINT32 kNetImageLoadRegister = 0x6804;
constexpr UINT32 kNetImageLoad = 0x20000001;
constexpr UINT64 kFourGiB = UINT64{1} << 32;

// The 32-bit memory operations reach only below 4 GiB.
bool IsUsableOutsideBuffer(UINT64 Address, UINT64 Length) {
  // The order matters: the first test keeps the subtraction from wrapping, and comparing with the
  // remainder avoids an overflowing sum. 256 bytes at 0xFFFFFF80 leave a remainder of 0x80 and are
  // refused.
  return Address < kFourGiB && Length <= kFourGiB - Address && IsBufferOutsideSmram(Address, Length);
}

}  // namespace

void EnableNetworkController(ChipsetConfig* Config) {
  // Stored in the block, so later readers of NetDisable see the forced value too.
  if (Config->NetForceDisable == 1) Config->NetDisable = 1;
  if (Config->NetDisable) {
    MemModify(kNetControl, kWidth8, static_cast<UINT8>(~kNetControlDisable), kNetControlDisable);
    return;
  }
  MemModify(kNetControl, kWidth8, static_cast<UINT8>(~kNetControlDisable), 0);
  ApplyRegisterRows(kNetPinFunctionRows);
  // The mode is confined to its field, bits 6:5: an out-of-range byte must not reach bit 7.
  MemModify(kNetPinControl, kWidth8, 0x9F, (UINT32{Config->NetPinMode} << kNetPinModeShift) & kNetPinModeField);
  MemModify(kNetControl, kWidth8, static_cast<UINT8>(~kNetControlOption),
            Config->NetOption == 1 ? kNetControlOption : 0);
}

void CopyNetworkImage(const ChipsetConfig* Config) {
  const UINT64 source = Config->NetImagePointer;
  const UINT32 destination = Config->NetImageAddress;
  if (source == 0 || destination == 0) return;
  if (!IsUsableOutsideBuffer(source, kNetImageBytes)) return;
  if (!IsUsableOutsideBuffer(destination, kNetImageBytes)) return;

  for (UINT32 i = 0; i < kNetImageBytes; ++i) {
    UINT8 byte = 0;
    // The range check bounds source below 4 GiB, so the narrowing loses no address bits.
    MemRead(static_cast<UINT32>(source) + i, kWidth8, &byte);
    MemWrite(destination + i, kWidth8, &byte);
  }

  UINT32 bar = 0;
  PciRead(PciRegister(kNetworkFunction, kNetBarRegister), kWidth32, &bar);
  bar &= kNetBarAddressMask;
  // The low four BAR bits are flags and already masked off, so an all-ones read arrives here as
  // 0xFFFFFFF0.
  if (bar == 0 || bar == kNetBarAddressMask) return;
  if (!IsUsableOutsideBuffer(bar, kNetImageLoadRegister + sizeof(UINT32))) return;
  // The zero AND mask replaces the whole register; the image must already be in place.
  MemModify(bar + kNetImageLoadRegister, kWidth32, 0, kNetImageLoad);
}
