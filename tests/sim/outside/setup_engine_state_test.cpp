// The default board's setup-engine state: PasswordRestoreDxe restores its empty first field, and
// the firmware's report shows neither the password fields nor their CMOS backups.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/guids.h"
#include "setup_support/password_restore.h"
#include "sim/firmware/firmware.h"
#include "sim/outside/setup_engine_state.h"

namespace {

TEST(SetupEngineState, DefaultStateShowsARestoreAndReportsNoPasswordBytes) {
  sim::Firmware fw;
  fw.InstallCmosAccess();
  sim::RedactPasswordStores(fw);
  sim::SetupEngineState state = sim::DefaultSetupEngineState();
  for (const sim::Variable& v : state.variables) {
    ASSERT_EQ(fw.variables().Set(v.name, v.guid, v.attributes, v.data), EFI_SUCCESS);
  }
  for (auto [token, value] : state.cmos) fw.cmos().Preset(token, value);
  const std::vector<uint8_t> before = fw.variables().Find(u"ZIVARERediz", kZivareredizVariableGuid)->data;
  {
    auto scope = fw.RunningImage("PasswordRestoreDxe");
    PasswordRestoreDxeEntry(nullptr, fw.systemTable());
  }

  // The first field now holds its backup (token 0x8488 is its first byte); the rest is as before.
  const std::vector<uint8_t>& after = fw.variables().Find(u"ZIVARERediz", kZivareredizVariableGuid)->data;
  ASSERT_EQ(after.size(), 33u);
  EXPECT_EQ(after[0], state.cmos.at(0x8488));
  EXPECT_EQ(after[15], state.cmos.at(0x8478));
  EXPECT_EQ(std::vector<uint8_t>(after.begin() + 16, after.end()),
            std::vector<uint8_t>(before.begin() + 16, before.end()));

  sim::FirmwareReport report = fw.Report();
  bool changed = false;
  for (const auto& change : report.variableChanges) {
    if (change.name != u"ZIVARERediz") continue;
    changed = true;
    EXPECT_FALSE(change.oldData.has_value());
    EXPECT_FALSE(change.newData.has_value());
  }
  EXPECT_TRUE(changed);
  for (const auto& variable : report.variables) {
    if (variable.name == u"ZIVARERediz") {
      EXPECT_FALSE(variable.data.has_value());
    }
  }
  std::vector<uint16_t> backups = sim::PasswordBackupTokenList();
  ASSERT_EQ(backups.size(), 36u);
  for (const auto& token : report.cmos) {
    bool isBackup = std::find(backups.begin(), backups.end(), token.token) != backups.end();
    EXPECT_EQ(token.value.has_value(), !isBackup) << "token " << token.token;
  }
}

}  // namespace
