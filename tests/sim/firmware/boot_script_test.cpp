/*
 * Entries go in through the save protocol, by the typed BootScript helpers or by its variadic
 * Write, and come out through the firmware's bootScript() record, where each stored field is
 * compared with the call that made it. The second test shows that a refused call leaves that
 * record empty.
 */
#include <gtest/gtest.h>

#include "foundation/boot_script.h"
#include "platform/guids.h"
#include "sim/firmware/firmware.h"

namespace {

using Kind = sim::BootScriptEntry::Kind;

TEST(BootScriptTest, EntriesKeepOrderOperandsAndValuesCopiedAtCallTime) {
  sim::Firmware fw;
  fw.InstallBootScriptSave();
  EFI_BOOT_SCRIPT_SAVE_PROTOCOL* script = nullptr;
  ASSERT_EQ(fw.bootServices()->LocateProtocol(&kBootScriptSaveProtocolGuid, nullptr, reinterpret_cast<void**>(&script)),
            EFI_SUCCESS);
  UINT32 value = 0x12345678;
  BootScriptMemWrite(script, EfiBootScriptWidthUint32, 0xFED80000, &value);
  value = 0;  // the entry holds the value of the call, not of the variable
  UINT8 command = 0x01;
  BootScriptPciWrite(script, EfiBootScriptWidthUint8, BootScriptPciAddress(2, 0, 0, 0x4C), &command);
  BootScriptPciPoll(script, EfiBootScriptWidthUint8, BootScriptPciAddress(2, 0, 0, 0x4C), 0x02, 0x02);
  BootScriptMemPoll(script, EfiBootScriptWidthUint8, 0xD0000010, 0x02, 0x02);

  const auto& entries = fw.bootScript().entries();
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].kind, Kind::MemWrite);
  EXPECT_EQ(entries[0].opcode, 0x02);
  // Width is the enum value, not a byte count: 0 is 8 bits, 1 is 16 and 2 is 32.
  EXPECT_EQ(entries[0].width, 2u);
  EXPECT_EQ(entries[0].address, 0xFED80000u);
  EXPECT_EQ(entries[0].count, 1u);
  EXPECT_EQ(entries[0].Value(0), 0x12345678u);
  EXPECT_EQ(entries[1].kind, Kind::PciWrite);
  // The PCI address packs the bus into the top byte and the register into the low one: bus 2,
  // register 0x4C gives 0x0200004C.
  EXPECT_EQ(entries[1].address, 0x0200004Cu);
  EXPECT_EQ(entries[1].values, (std::vector<UINT8>{0x01}));
  EXPECT_EQ(entries[2].kind, Kind::PciPoll);
  EXPECT_EQ(entries[2].mask, 0x02u);
  EXPECT_EQ(entries[2].expected, 0x02u);
  EXPECT_EQ(entries[3].kind, Kind::MemPoll);
  EXPECT_EQ(entries[3].address, 0xD0000010u);
  EXPECT_TRUE(fw.diagnostics().empty());
}

TEST(BootScriptTest, UnknownOpcodeAndBadWidthAreRefused) {
  sim::Firmware fw;
  EFI_BOOT_SCRIPT_SAVE_PROTOCOL* script = fw.bootScriptSave();
  UINT32 value = 1;
  // Variadic arguments are not converted to a parameter type, so the cast fixes the operand at 64
  // bits.
  EXPECT_EQ(script->Write(script, 0, 0x07, static_cast<UINT64>(100)), EFI_UNSUPPORTED);
  EXPECT_EQ(BootScriptMemWrite(script, 7, 0x1000, &value), EFI_INVALID_PARAMETER);
  EXPECT_EQ(BootScriptMemWrite(script, 0, 0x1000, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(fw.bootScript().entries().empty());
  // Just the opcode leaves a diagnostic; the bad width and the null buffer are reported by status
  // alone.
  ASSERT_EQ(fw.diagnostics().size(), 1u);
  EXPECT_EQ(fw.diagnostics()[0].kind, "boot-script-opcode");
}

}  // namespace
