#include "setup_support/password_restore.h"

#include "foundation/cmos_access.h"
#include "foundation/driver_tables.h"
#include "platform/guids.h"

namespace {

// Where one field's CMOS backup lives: sixteen byte tokens in field byte order, then the two
// halves of the 16-bit checksum of those bytes.
struct PasswordBackupTokens {
  const UINT16* ByteTokens;
  UINT16 ChecksumHighToken;
  UINT16 ChecksumLowToken;
};

constexpr PasswordBackupTokens kPasswordBackups[kPasswordFieldCount] = {
    {kFirstPasswordBackupTokens, kFirstPasswordChecksumHighToken, kFirstPasswordChecksumLowToken},
    {kSecondPasswordBackupTokens, kSecondPasswordChecksumHighToken, kSecondPasswordChecksumLowToken},
};

// A field is empty when its eight little-endian words sum to 0 modulo 65536.
bool IsFieldEmpty(const UINT8* field) {
  UINT16 sum = 0;
  for (UINTN i = 0; i < kPasswordFieldSize; i += 2) {
    sum = static_cast<UINT16>(sum + (field[i] | (field[i + 1] << 8)));
  }
  return sum == 0;
}

// Reads one token. A failed read leaves 0x00 in the byte, which never passes the intactness
// test, and reports the failure so the caller does not trust the backup either way.
bool ReadBackupToken(CmosAccessProtocol* cmos, UINT16 token, UINT8* value) {
  *value = 0;
  return !EfiError(cmos->ReadToken(cmos, token, value));
}

// Reads a field's backup into `bytes`; true only when every read succeeded and the backup is
// intact: no byte is 0x00 (never written) or 0xFF (erased), and the byte sum matches the checksum.
bool ReadIntactBackup(CmosAccessProtocol* cmos, const PasswordBackupTokens& backup, UINT8 bytes[kPasswordFieldSize]) {
  bool allRead = true;
  for (UINTN i = 0; i < kPasswordFieldSize; ++i) {
    allRead &= ReadBackupToken(cmos, backup.ByteTokens[i], &bytes[i]);
  }
  UINT8 high;
  UINT8 low;
  allRead &= ReadBackupToken(cmos, backup.ChecksumHighToken, &high);
  allRead &= ReadBackupToken(cmos, backup.ChecksumLowToken, &low);
  if (!allRead) {
    return false;
  }
  UINT16 sum = 0;
  for (UINTN i = 0; i < kPasswordFieldSize; ++i) {
    if (bytes[i] == 0x00 || bytes[i] == 0xFF) {
      return false;
    }
    sum = static_cast<UINT16>(sum + bytes[i]);
  }
  return sum == static_cast<UINT16>(high * 256 + low);
}

}  // namespace

void RestorePasswords() {
  UINT8 record[kPasswordRecordSize] = {};
  UINTN size = kPasswordRecordSize;
  EfiStatus status = gDriverTables.RuntimeServices->GetVariable(kPasswordVariableName, &kZivareredizVariableGuid,
                                                                nullptr, &size, record);
  if (status == EFI_NOT_FOUND) {
    // Both fields count as empty; an intact backup creates the variable with the full record.
    size = kPasswordRecordSize;
  } else if (EfiError(status)) {
    return;  // longer than the record (EFI_BUFFER_TOO_SMALL) or unreadable: leave it alone
  }

  CmosAccessProtocol* cmos = nullptr;
  if (EfiError(gDriverTables.BootServices->LocateProtocol(&kCmosAccessProtocolGuid, nullptr,
                                                          reinterpret_cast<void**>(&cmos)))) {
    return;
  }

  for (UINTN f = 0; f < kPasswordFieldCount; ++f) {
    UINT8* field = record + f * kPasswordFieldSize;
    // A variable shorter than the record is written back with its own length, so a field that
    // does not lie wholly inside it is left alone: restoring it would store a cut-off password.
    if ((f + 1) * kPasswordFieldSize > size || !IsFieldEmpty(field)) {
      continue;
    }
    UINT8 backup[kPasswordFieldSize];
    if (!ReadIntactBackup(cmos, kPasswordBackups[f], backup)) {
      continue;
    }
    // The sixteen bytes in token order are the field's bytes in memory order.
    CopyBytes(field, backup, kPasswordFieldSize);
    gDriverTables.RuntimeServices->SetVariable(kPasswordVariableName, &kZivareredizVariableGuid,
                                               kPasswordVariableAttributes, size, record);
  }
}

extern "C" EfiStatus EFIAPI PasswordRestoreDxeEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  CaptureDriverTables(ImageHandle, SystemTable);
  RestorePasswords();
  return EFI_SUCCESS;
}
