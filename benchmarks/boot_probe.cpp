// The peer of the road benchmarks: the least an application can do on real firmware. Started by
// OVMF as the removable drive's boot program, it writes the end line the firmware tests' runner
// waits for on COM1 and powers the machine off at once, so the time of its run is the time of one
// real-firmware boot.
#include "platform/system_table.h"
#include "tests/firmware/serial_log.h"

extern "C" EfiStatus EFIAPI BootProbeEntry(EFI_HANDLE, EFI_SYSTEM_TABLE* SystemTable) {
  LogText("FIRMWARE-CHECK END\n");
  SystemTable->RuntimeServices->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
  return EFI_SUCCESS;
}
