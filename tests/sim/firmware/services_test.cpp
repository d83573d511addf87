/*
 * Exercises a simulated UEFI firmware the way a driver would: through the function pointers in its
 * boot, runtime and system tables, then through the firmware object's own log, diagnostics and
 * report. Each test builds its own sim::Firmware, so call counts, configuration tables and CMOS
 * contents start fresh. The order of calls matters in several tests: ExitBootServices turns
 * boot-time calls into refusals, and the protocols must be installed before they can be located.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "foundation/cmos_access.h"
#include "platform/guids.h"
#include "platform/hob.h"
#include "sim/firmware/firmware.h"

namespace {

TEST(ServicesTest, EverySlotOfBothTablesIsFilled) {
  sim::Firmware fw;
  // A UEFI table opens with a 24-byte header (signature, revision, size, CRC, reserved). What
  // follows is walked as an array of 8-byte pointers, so i = 0 is offset 24 and i = 1 is offset
  // 32.
  auto* bs = reinterpret_cast<void* const*>(reinterpret_cast<const uint8_t*>(fw.bootServices()) + 24);
  for (size_t i = 0; i < (sizeof(EFI_BOOT_SERVICES) - 24) / 8; ++i) EXPECT_NE(bs[i], nullptr) << i;
  auto* rt = reinterpret_cast<void* const*>(reinterpret_cast<const uint8_t*>(fw.runtimeServices()) + 24);
  for (size_t i = 0; i < (sizeof(EFI_RUNTIME_SERVICES) - 24) / 8; ++i) EXPECT_NE(rt[i], nullptr) << i;
  EXPECT_EQ(fw.systemTable()->BootServices, fw.bootServices());
  // A filled slot need not do the work: Stall can be called but answers EFI_UNSUPPORTED instead of
  // crashing on a null pointer.
  EXPECT_EQ(fw.bootServices()->Stall(10), EFI_UNSUPPORTED);
}

TEST(ServicesTest, FailCallFailsTheNthCallOnlyAndLogsIt) {
  sim::Firmware fw;
  EFI_BOOT_SERVICES* bs = fw.bootServices();
  // The count starts at one, so 2 lets the first call through, fails the second and leaves the
  // third alone. The sizes 1, 2 and 3 below tell the calls apart in the log.
  fw.FailCall("AllocatePool", 2, EFI_OUT_OF_RESOURCES);
  void* a = nullptr;
  void* b = nullptr;
  void* c = nullptr;
  EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, 1, &a), EFI_SUCCESS);
  EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, 2, &b), EFI_OUT_OF_RESOURCES);
  // The failed call must leave the output pointer as it was.
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, 3, &c), EFI_SUCCESS);
  auto calls = fw.log().CallsOf("AllocatePool");
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].Arg("size"), 2u);
  // An injected failure is logged like a real call, with arguments and status, and is marked so
  // that a reader can tell it was provoked.
  EXPECT_TRUE(calls[1].injected);
  EXPECT_EQ(calls[1].status, EFI_OUT_OF_RESOURCES);
}

TEST(ServicesTest, BootServiceAfterHandOffIsRefusedAndRecorded) {
  sim::Firmware fw;
  fw.ExitBootServices();
  void* block = nullptr;
  EXPECT_EQ(fw.bootServices()->AllocatePool(EfiBootServicesData, 8, &block), EFI_UNSUPPORTED);
  ASSERT_EQ(fw.diagnostics().size(), 1u);
  EXPECT_EQ(fw.diagnostics()[0].kind, "after-hand-off");
  EXPECT_NE(fw.diagnostics()[0].message.find("AllocatePool"), std::string::npos);
  // Runtime services live on.
  UINTN size = 0;
  // The name was never set, so EFI_NOT_FOUND is the ordinary answer. The diagnostics count staying
  // at 1 shows the call was not treated as a late one.
  EXPECT_EQ(fw.runtimeServices()->GetVariable(u"X", &kMyGuidVariableGuid, nullptr, &size, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(fw.diagnostics().size(), 1u);
}

TEST(ServicesTest, ConfigurationTableReplacesRemovesAndKeepsOrder) {
  sim::Firmware fw;
  int a = 0, b = 0;
  EFI_SYSTEM_TABLE* st = fw.systemTable();
  // A null table pointer means removal, and there is nothing to remove yet.
  EXPECT_EQ(fw.bootServices()->InstallConfigurationTable(&kRomTableFileGuid, nullptr), EFI_NOT_FOUND);
  fw.bootServices()->InstallConfigurationTable(&kRomTableFileGuid, &a);
  fw.bootServices()->InstallConfigurationTable(&kSetupVariableGuid, &b);
  ASSERT_EQ(st->NumberOfTableEntries, 2u);
  // Installing under a GUID already present swaps the pointer in place: the count stays at 2 and
  // the entry keeps index 0.
  fw.bootServices()->InstallConfigurationTable(&kRomTableFileGuid, &b);
  EXPECT_EQ(st->ConfigurationTable[0].VendorTable, &b);
  // Removing entry 0 closes the gap, so the setup entry moves from index 1 to index 0.
  fw.bootServices()->InstallConfigurationTable(&kRomTableFileGuid, nullptr);
  ASSERT_EQ(st->NumberOfTableEntries, 1u);
  EXPECT_EQ(std::memcmp(&st->ConfigurationTable[0].VendorGuid, &kSetupVariableGuid, 16), 0);
}

TEST(ServicesTest, HobListStartsWithHandOffBlockCarryingTheBootMode) {
  sim::Firmware fw;
  fw.InstallHobList(BOOT_ON_S4_RESUME);
  EFI_SYSTEM_TABLE* st = fw.systemTable();
  ASSERT_EQ(st->NumberOfTableEntries, 1u);
  EXPECT_EQ(std::memcmp(&st->ConfigurationTable[0].VendorGuid, &kHobListGuid, 16), 0);
  auto* bytes = static_cast<const uint8_t*>(st->ConfigurationTable[0].VendorTable);
  uint32_t mode;
  // The boot mode sits after the 8-byte generic HOB header and the 4-byte version, hence offset
  // 12. The copy avoids reading a uint32_t through a byte pointer.
  std::memcpy(&mode, bytes + 12, 4);
  EXPECT_EQ(mode, BOOT_ON_S4_RESUME);
  // The HOB type is a little-endian 16-bit value at the very start of the list.
  EXPECT_EQ(bytes[0] | bytes[1] << 8, EFI_HOB_TYPE_HANDOFF);
  EXPECT_TRUE(fw.Leaks().empty());  // the firmware's own list is not a leak
}

TEST(ServicesTest, BothCmosInstancesReachTheSameBytesAndChangesAreLogged) {
  sim::Firmware fw;
  fw.InstallPlatformProtocols();
  fw.cmos().setDefaultValue(0xEE);
  CmosAccessProtocol* boot = nullptr;
  CmosAccessProtocol* smm = nullptr;
  ASSERT_EQ(fw.bootServices()->LocateProtocol(&kCmosAccessProtocolGuid, nullptr, reinterpret_cast<void**>(&boot)),
            EFI_SUCCESS);
  ASSERT_EQ(fw.bootServices()->LocateProtocol(&kSmmCmosAccessProtocolGuid, nullptr, reinterpret_cast<void**>(&smm)),
            EFI_SUCCESS);
  UINT8 value = 0;
  // Nothing has written this token, so the read yields the default, 0xEE.
  boot->ReadToken(boot, 0x8230, &value);
  EXPECT_EQ(value, 0xEE);
  smm->WriteToken(smm, 0x8230, 0x84);
  boot->ReadToken(boot, 0x8230, &value);
  EXPECT_EQ(value, 0x84);
  // The two reads leave no entry; only the write through the SMM instance does, and it records the
  // old value and the route taken.
  ASSERT_EQ(fw.cmos().changes().size(), 1u);
  EXPECT_EQ(fw.cmos().changes()[0].oldValue, 0xEE);
  EXPECT_EQ(fw.cmos().changes()[0].via, "SmmCmosAccess");

  // Redaction comes after the write on purpose: the report must hide values recorded earlier too.
  // The change itself stays listed, only without its value.
  fw.cmos().Redact(0x8230);
  sim::FirmwareReport report = fw.Report();
  ASSERT_EQ(report.cmosChanges.size(), 1u);
  EXPECT_FALSE(report.cmosChanges[0].newValue.has_value());
  EXPECT_FALSE(report.cmos[0].value.has_value());

  // After hand-off the SMM instance still works; the boot-time one is gone.
  fw.ExitBootServices();
  EXPECT_EQ(smm->WriteToken(smm, 0x8230, 0x00), EFI_SUCCESS);
  EXPECT_EQ(boot->WriteToken(boot, 0x8230, 0x11), EFI_UNSUPPORTED);
  // The value is still 0x00 from the SMM write, so the refused write of 0x11 did not reach the
  // store.
  EXPECT_EQ(fw.cmos().Read(0x8230), 0x00);
}

TEST(ServicesTest, CmosCallLogKeepsTheValueOfUnredactedTokensOnly) {
  sim::Firmware fw;
  fw.InstallPlatformProtocols();
  // Set before any access, so no logged call ever carries this token's value.
  fw.cmos().Redact(0x8470);
  CmosAccessProtocol* cmos = nullptr;
  ASSERT_EQ(fw.bootServices()->LocateProtocol(&kCmosAccessProtocolGuid, nullptr, reinterpret_cast<void**>(&cmos)),
            EFI_SUCCESS);
  UINT8 value = 0;
  for (UINT16 token : {UINT16{0x8470}, UINT16{0x8230}}) {
    cmos->WriteToken(cmos, token, 0x5A);
    cmos->ReadToken(cmos, token, &value);
    // Redaction touches only the log; the caller still reads back the real byte for both tokens.
    EXPECT_EQ(value, 0x5A);
  }
  for (const char* service : {"CmosAccess.WriteToken", "CmosAccess.ReadToken"}) {
    SCOPED_TRACE(service);
    std::vector<sim::ServiceCall> calls = fw.log().CallsOf(service);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].Arg("token"), 0x8470u);
    // The argument is missing altogether rather than masked, while the token number remains. Index
    // 0 is the redacted token because the loop above visits it first.
    EXPECT_FALSE(calls[0].HasArg("value"));
    EXPECT_EQ(calls[1].Arg("token"), 0x8230u);
    EXPECT_EQ(calls[1].Arg("value"), 0x5Au);
  }
}

}  // namespace
