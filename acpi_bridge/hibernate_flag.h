// The hibernate flag: one CMOS byte that tells the boot after an S4 sleep whether the operating
// system that hibernated asked for it (SleepState 4 with an OsYear of 2012 or later).
#pragma once

#include "foundation/cmos_access.h"
#include "platform/uefi_types.h"

// S4FlagHandler sets the flag for an OsYear of at least this with SleepState kS4SleepState.
constexpr UINT16 kHibernateMinimumOsYear = 2012;
constexpr UINT8 kS4SleepState = 4;
constexpr UINT8 kHibernateFlagClear = 0x00;
