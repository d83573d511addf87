#include "sim/outside/setup_engine_state.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "platform/guids.h"

namespace sim {

namespace {

constexpr uint32_t kSetupEngineAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr size_t kSetupVariableSize = 64;
// The setup engine's own layouts: Setup byte 39 holds the network and byte 40 the mass-storage
// option-ROM choice (0 = must not run); ZIVARERediz holds two 16-byte password fields and one
// byte more.
constexpr size_t kSetupNetworkOpromByte = 39;
constexpr size_t kSetupMassStorageOpromByte = 40;
constexpr size_t kPasswordFieldSize = 16;
constexpr size_t kPasswordRecordSize = 33;
constexpr char16_t kPasswordVariableName[] = u"ZIVARERediz";
constexpr char16_t kSetupVariableName[] = u"Setup";

// Where the setup engine backs up each password field in CMOS: sixteen byte tokens in field byte
// order, then the high and the low byte of the 16-bit sum of the sixteen bytes. Neither table runs
// in one stride: the first field's last byte sits at 0x8478, the second field jumps to 0x83A8
// after its fifth byte.
struct BackupTokens {
  uint16_t bytes[kPasswordFieldSize];
  uint16_t high;
  uint16_t low;
};
constexpr BackupTokens kBackups[2] = {
    {{0x8488, 0x8490, 0x8498, 0x84A0, 0x84A8, 0x84B0, 0x84B8, 0x84C0, 0x84C8, 0x84D0, 0x84D8, 0x84E0, 0x84E8, 0x84F0,
      0x84F8, 0x8478},
     0x8518,
     0x8470},
    {{0x87A8, 0x87B0, 0x87B8, 0x87C0, 0x87C8, 0x83A8, 0x83B0, 0x83B8, 0x83C0, 0x83C8, 0x83D0, 0x83D8, 0x83E0, 0x83E8,
      0x83F0, 0x83F8},
     0x8510,
     0x8378},
};

// Sample password field contents: sixteen non-zero bytes, as the setup engine stores them.
std::vector<uint8_t> SampleField(uint8_t seed) {
  std::vector<uint8_t> bytes(kPasswordFieldSize);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(seed + 3 * i);
  return bytes;
}

}  // namespace

std::map<uint16_t, uint8_t> PasswordBackupTokens(int field, const std::vector<uint8_t>& bytes) {
  if (field < 0 || field > 1 || bytes.size() != kPasswordFieldSize) {
    throw std::invalid_argument("password backup: field 0 or 1 of 16 bytes expected");
  }
  const BackupTokens& backup = kBackups[field];
  std::map<uint16_t, uint8_t> tokens;
  uint16_t sum = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == 0x00 || bytes[i] == 0xFF) {
      throw std::invalid_argument("password backup: bytes 0x00 and 0xFF mark a blank backup");
    }
    tokens[backup.bytes[i]] = bytes[i];
    sum = static_cast<uint16_t>(sum + bytes[i]);
  }
  tokens[backup.high] = static_cast<uint8_t>(sum >> 8);
  tokens[backup.low] = static_cast<uint8_t>(sum);
  return tokens;
}

std::vector<uint16_t> PasswordBackupTokenList() {
  std::vector<uint16_t> tokens;
  for (const BackupTokens& backup : kBackups) {
    tokens.insert(tokens.end(), backup.bytes, backup.bytes + kPasswordFieldSize);
    tokens.push_back(backup.high);
    tokens.push_back(backup.low);
  }
  return tokens;
}

SetupEngineState DefaultSetupEngineState() {
  SetupEngineState state;
  std::vector<uint8_t> first = SampleField(0x21);
  std::vector<uint8_t> second = SampleField(0x47);

  std::vector<uint8_t> record(kPasswordRecordSize, 0);  // the first field empty
  std::copy(second.begin(), second.end(), record.begin() + kPasswordFieldSize);
  record[32] = 0x01;
  state.variables.push_back({kPasswordVariableName, kZivareredizVariableGuid, kSetupEngineAttributes, record});

  std::vector<uint8_t> setup(kSetupVariableSize, 0);
  setup[kSetupNetworkOpromByte] = 0;      // network option ROMs must not run
  setup[kSetupMassStorageOpromByte] = 1;  // mass-storage option ROMs may
  state.variables.push_back({kSetupVariableName, kSetupVariableGuid, kSetupEngineAttributes, setup});

  state.cmos = PasswordBackupTokens(0, first);
  state.cmos.merge(PasswordBackupTokens(1, second));
  return state;
}

bool IsPasswordStoreName(const std::u16string& name) {
  return name == kPasswordVariableName;
}

void RedactPasswordStores(Firmware& firmware) {
  firmware.RedactVariable(kPasswordVariableName, kZivareredizVariableGuid);
  for (uint16_t token : PasswordBackupTokenList()) firmware.cmos().Redact(token);
}

}  // namespace sim
