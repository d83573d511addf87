// A CMOS access instance over the real RTC CMOS of the machine (index port 0x70, data port
// 0x71), as the board's own firmware provides one: each token the drivers use is mapped to one
// byte of the RTC's CMOS that the emulated machine leaves free.
#pragma once

#include "foundation/cmos_access.h"

// Installs the instance on a new handle under the CMOS access protocol GUID.
EfiStatus InstallRtcCmosAccess();

// The same instance, for the application's own setup and checks.
extern CmosAccessProtocol gRtcCmosAccess;
