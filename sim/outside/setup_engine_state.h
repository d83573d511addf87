// The outside setup engine's data on the simulated board: its variables ZIVARERediz (the two
// password fields) and Setup (the options the option-ROM policy reads), and the CMOS backups of
// the password fields, as factory state.
//
// The default board shows a restore: ZIVARERediz holds an empty first field (as after a variable
// store reset) and a set second field, and both CMOS backups are intact, so PasswordRestoreDxe
// puts the first field back and leaves the second alone. Setup turns network option ROMs off and
// leaves mass-storage option ROMs on.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sim/firmware/firmware.h"
#include "sim/parts/component.h"

namespace sim {

struct SetupEngineState {
  std::vector<Variable> variables;   // ZIVARERediz and Setup, attributes NV+BS+RT
  std::map<uint16_t, uint8_t> cmos;  // password backup tokens
};

SetupEngineState DefaultSetupEngineState();

// The CMOS image of one intact password backup: sixteen field bytes (none 0x00 or 0xFF) and
// their 16-bit sum, on the tokens of backup `field` (0 or 1). Throws std::invalid_argument when
// a byte is 0x00 or 0xFF or the field is not 16 bytes.
std::map<uint16_t, uint8_t> PasswordBackupTokens(int field, const std::vector<uint8_t>& bytes);

// Every CMOS token that holds a password backup byte or checksum.
std::vector<uint16_t> PasswordBackupTokenList();

// The name of the setup engine's password store (ZIVARERediz): its data is never shown, in errors
// about it either.
bool IsPasswordStoreName(const std::u16string& name);

// Keeps the password fields out of every report and trace: ZIVARERediz's data and the backup
// tokens join the firmware's redaction sets. Every board calls it, whatever its state.
void RedactPasswordStores(Firmware& firmware);

// The setup engine as a board component. Its variables and backups are factory state (the
// board's "variables" and "cmos", which a board file may replace); at power-on it keeps the
// password fields out of every report and trace, whatever the board's state.
class SetupEngine : public Component {
 public:
  void Install(Firmware& firmware) override { RedactPasswordStores(firmware); }
};

}  // namespace sim
