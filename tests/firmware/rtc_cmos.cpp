/*
 * Gives access to single CMOS bytes by token number through the RTC's index and data ports. A
 * table built at compile time gives each known token its own CMOS byte, and ReadToken and
 * WriteToken both look tokens up there, so a value written is read back from the same place.
 * Unknown tokens get EFI_UNSUPPORTED without touching the ports. The access object can be called
 * directly even before InstallRtcCmosAccess publishes it.
 */
#include "tests/firmware/rtc_cmos.h"

#include "foundation/driver_tables.h"
#include "foundation/hw_access.h"
#include "platform/guids.h"

namespace {

constexpr UINT16 kRtcIndexPort = 0x70;
constexpr UINT16 kRtcDataPort = 0x71;

struct TokenByte {
  UINT16 Token;
  UINT8 CmosIndex;
};

// Bytes 0x40-0x5A and 0x60-0x7E: the emulated machine's firmware interface keeps its memory
// sizes at 0x5B-0x5D and its processor count at 0x5F, and nothing below 0x40 is free.
constexpr UINT8 CmosSlot(UINTN n) {
  // The first range has 27 slots: n = 26 gives 0x5A and n = 27 jumps to 0x60.
  return static_cast<UINT8>(n < 27 ? 0x40 + n : 0x60 + (n - 27));
}

constexpr UINTN kGuidMirrorTokens = 9;
// 9 mirror tokens, 1 hibernate flag and two sets of 16 backup bytes with 2 checksum bytes: 46 in
// all. BuildTokenMap must add exactly this many.
constexpr UINTN kTokenCount = kGuidMirrorTokens + 1 + 2 * (16 + 2);

struct TokenMap {
  TokenByte Entries[kTokenCount];
};

constexpr TokenMap BuildTokenMap() {
  TokenMap map{};
  UINTN n = 0;
  auto add = [&](UINT16 token) {
    map.Entries[n] = {token, CmosSlot(n)};
    ++n;
  };
  for (UINTN k = 0; k < kGuidMirrorTokens; ++k) {
    add(static_cast<UINT16>(kGuidMirrorFirstToken + kGuidMirrorTokenStride * k));
  }
  add(kHibernateFlagToken);
  for (UINT16 token : kFirstPasswordBackupTokens) add(token);
  add(kFirstPasswordChecksumHighToken);
  add(kFirstPasswordChecksumLowToken);
  for (UINT16 token : kSecondPasswordBackupTokens) add(token);
  add(kSecondPasswordChecksumHighToken);
  add(kSecondPasswordChecksumLowToken);
  return map;
}

constexpr TokenMap kTokenMap = BuildTokenMap();
// The last slot is 45, which gives 0x60 + 18 = 0x72.
static_assert(CmosSlot(kTokenCount - 1) <= 0x7E, "the tokens must fit the free CMOS bytes");

bool FindCmosIndex(UINT16 Token, UINT8* Index) {
  for (const TokenByte& entry : kTokenMap.Entries) {
    if (entry.Token == Token) {
      *Index = entry.CmosIndex;
      return true;
    }
  }
  return false;
}

EfiStatus EFIAPI ReadToken(CmosAccessProtocol*, UINT16 Token, UINT8* Value) {
  UINT8 index;
  if (!FindCmosIndex(Token, &index)) return EFI_UNSUPPORTED;
  IoOut8(kRtcIndexPort, index);
  *Value = IoIn8(kRtcDataPort);
  return EFI_SUCCESS;
}

EfiStatus EFIAPI WriteToken(CmosAccessProtocol*, UINT16 Token, UINT8 Value) {
  UINT8 index;
  if (!FindCmosIndex(Token, &index)) return EFI_UNSUPPORTED;
  // The index must be written first, since it selects the byte the data port then reaches.
  IoOut8(kRtcIndexPort, index);
  IoOut8(kRtcDataPort, Value);
  return EFI_SUCCESS;
}

}  // namespace

CmosAccessProtocol gRtcCmosAccess = {nullptr, ReadToken, WriteToken};

EfiStatus InstallRtcCmosAccess() {
  EFI_HANDLE handle = nullptr;
  return gDriverTables.BootServices->InstallProtocolInterface(&handle, &kCmosAccessProtocolGuid, EFI_NATIVE_INTERFACE,
                                                              &gRtcCmosAccess);
}
