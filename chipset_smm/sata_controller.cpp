// What the three SATA steps share: the port masks, the revision 0x12 rows, opening the
// controller with its ABAR lookup, and the SMRAM check of the register block.
#include "chipset_smm/sata_controller.h"

#include "chipset_smm/register_reads.h"
#include "foundation/smram_ranges.h"

namespace {

constexpr UINT32 kAbarRegister = 0x24;  // BAR5
constexpr UINT32 kAbarFallback = 0xFEC01000;
constexpr UINT32 kAbarAlignment = 0xFFFFFC00;

bool IsUnassigned(UINT32 Base) {
  return Base == 0 || Base == 0xFFFFFFFF;
}

}  // namespace

const RegisterRow kSataRevision12Rows[] = {
    ModifyRow(RegisterSpace::kPci, SataPci(0x4C), kWidth32, 0x03FFFFFF, 0xFC000000),
    ModifyRow(RegisterSpace::kPci, SataPci(0x48), kWidth32, 0xFFFFF7FF, 0x800),
    ModifyRow(RegisterSpace::kPci, SataPci(0x84), kWidth32, 0x7FFFFFFF, 0),
};
const UINTN kSataRevision12RowCount = sizeof(kSataRevision12Rows) / sizeof(kSataRevision12Rows[0]);

// The flags are 0/1 per port, each masked to its bit so that a stray value cannot carry into the
// next port's bit.
UINT8 SataPortMask(const UINT8* Flags) {
  UINT8 mask = 0;
  for (UINT32 port = 0; port < kSataPortCount; ++port) mask |= static_cast<UINT8>((Flags[port] & 1u) << port);
  return mask;
}

UINT32 OpenSataController(const ChipsetConfig* Config, UINT8* Command) {
  PciModify(SataPci(kSataOptions), kWidth8, 0xFF, 0x01);
  UINT32 abar = PciRead32(SataPci(kAbarRegister));
  if (IsUnassigned(abar)) {
    abar = IsUnassigned(Config->SataAbarDefault) ? kAbarFallback : Config->SataAbarDefault;
    PciWrite32(SataPci(kAbarRegister), abar);
  }
  *Command = PciRead8(SataPci(kSataCommand));
  PciModify(SataPci(kSataCommand), kWidth8, 0xFF, 0x03);
  return abar & kAbarAlignment;
}

bool SataAbarUsable(UINT32 Abar) {
  return IsBufferOutsideSmram(Abar, kAhciRegisterBlockSize);
}
