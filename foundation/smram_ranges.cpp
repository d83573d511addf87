#include "foundation/smram_ranges.h"

#include "foundation/driver_tables.h"
#include "foundation/hw_access.h"
#include "platform/guids.h"

namespace {

// Platforms describe SMRAM in a handful of regions (the main window, perhaps a high window and
// its cache-type splits); a map larger than this is refused rather than cut short.
constexpr UINTN kMaxSmramRanges = 8;

EFI_SMRAM_DESCRIPTOR gSmramRanges[kMaxSmramRanges];
UINTN gSmramRangeCount = 0;

EfiStatus CaptureMap() {
  gSmramRangeCount = 0;
  EFI_SMM_ACCESS_PROTOCOL* access = nullptr;
  EfiStatus status =
      gDriverTables.BootServices->LocateProtocol(&kSmmAccessProtocolGuid, nullptr, reinterpret_cast<void**>(&access));
  if (EfiError(status)) return status;
  if (access == nullptr) return EFI_NOT_FOUND;

  UINTN mapSize = sizeof(gSmramRanges);
  status = access->GetCapabilities(access, &mapSize, gSmramRanges);
  if (EfiError(status)) return status;
  if (mapSize > sizeof(gSmramRanges)) return EFI_BUFFER_TOO_SMALL;
  UINTN count = mapSize / sizeof(EFI_SMRAM_DESCRIPTOR);
  if (count == 0) return EFI_NOT_FOUND;
  gSmramRangeCount = count;
  return EFI_SUCCESS;
}

}  // namespace

EfiStatus CaptureSmramRanges() {
  const EfiStatus status = CaptureMap();
  // Every address from outside is refused from now on, which nothing else would show.
  if (EfiError(status)) PostCode(kSmramMapUnknownPostCode);
  return status;
}

bool IsBufferOutsideSmram(UINT64 Address, UINT64 Length) {
  if (gSmramRangeCount == 0) return false;
  constexpr UINT64 kMaxAddress = ~UINT64{0};
  if (Length > kMaxAddress - Address) return false;
  const UINT64 end = Address + Length;  // one past the buffer
  for (UINTN i = 0; i < gSmramRangeCount; ++i) {
    const UINT64 start = gSmramRanges[i].CpuStart;
    const UINT64 size = gSmramRanges[i].PhysicalSize;
    // A range that wraps is unusable as a description; treat it as covering everything above.
    const UINT64 rangeEnd = size > kMaxAddress - start ? kMaxAddress : start + size;
    const bool startsInside = Address >= start && Address < rangeEnd;
    const bool coversStart = start >= Address && start < end;
    if (startsInside || coversStart) return false;
  }
  return true;
}
