// The CMOS tokens the drivers read and write through the platform's CMOS access protocol.
#pragma once

#include "platform/cmos_access.h"

// 1394 GUID record mirror: record byte k lives in token kGuidMirrorFirstToken + 8 * k, k = 0..8.
constexpr UINT16 kGuidMirrorFirstToken = 0x82B8;
constexpr UINT16 kGuidMirrorTokenStride = 8;

// Hibernate flag; kHibernateFlagSet means set.
constexpr UINT16 kHibernateFlagToken = 0x8230;
constexpr UINT8 kHibernateFlagSet = 0x84;

// Setup password backups: sixteen byte tokens each (in byte order), then checksum high and low.
// The sixteenth byte of the first backup is token 0x8478, out of the 0x8488 + 8 * i sequence, and
// the second backup continues at 0x83A8 after its first five bytes.
inline constexpr UINT16 kFirstPasswordBackupTokens[16] = {0x8488, 0x8490, 0x8498, 0x84A0, 0x84A8, 0x84B0,
                                                          0x84B8, 0x84C0, 0x84C8, 0x84D0, 0x84D8, 0x84E0,
                                                          0x84E8, 0x84F0, 0x84F8, 0x8478};
constexpr UINT16 kFirstPasswordChecksumHighToken = 0x8518;
constexpr UINT16 kFirstPasswordChecksumLowToken = 0x8470;
inline constexpr UINT16 kSecondPasswordBackupTokens[16] = {0x87A8, 0x87B0, 0x87B8, 0x87C0, 0x87C8, 0x83A8,
                                                           0x83B0, 0x83B8, 0x83C0, 0x83C8, 0x83D0, 0x83D8,
                                                           0x83E0, 0x83E8, 0x83F0, 0x83F8};
constexpr UINT16 kSecondPasswordChecksumHighToken = 0x8510;
constexpr UINT16 kSecondPasswordChecksumLowToken = 0x8378;
