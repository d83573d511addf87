// Where SMRAM lies, and the test SMM code applies to every address that came from outside SMRAM
// (a pointer in a configuration block or a variable, a BAR read from a device) before it reads or
// writes through it.
//
// The ranges are asked once from the platform's EFI_SMM_ACCESS_PROTOCOL while the SMM copy
// initialises at boot time, and kept in the driver's own data, which lies in SMRAM; SMI handlers
// then test against that copy and never call the protocol, which lives outside SMRAM.
#pragma once

#include "platform/uefi_types.h"

// Post code (port 0x80) of a capture that failed: from then on every outside address is refused.
constexpr UINT8 kSmramMapUnknownPostCode = 0xE5;

// Locates EFI_SMM_ACCESS_PROTOCOL and copies its SMRAM map. Returns the failing status (no
// protocol, a map that does not fit the driver's table, a map with no range) and then leaves no
// ranges known, so every later IsBufferOutsideSmram answers false: without the map nothing can
// be shown to lie outside SMRAM; it then writes kSmramMapUnknownPostCode to the POST port. A
// second capture replaces the first.
EfiStatus CaptureSmramRanges();

// True when the Length bytes at Address lie wholly outside every captured SMRAM range and do not
// wrap past the top of the 64-bit address space. False while no ranges are known. A zero-length
// buffer is tested as its start address.
bool IsBufferOutsideSmram(UINT64 Address, UINT64 Length);
