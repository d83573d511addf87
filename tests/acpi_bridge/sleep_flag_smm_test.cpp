// SleepFlagSmm's SMM copy entered natively through the stand-in base; S4 entry raised at OS
// time through the Sx dispatcher, with AcpiAslPtr and the area set up as the OS leaves them.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "acpi_bridge/sleep_flag_smm.h"
#include "tests/support/smm_fixture.h"

namespace smm_test {
namespace {

// Checks when the handler registered by SleepFlagSmmEntry writes 0x84 to one CMOS token. A test
// starts SMM, installs the protocols, runs the entry and leaves boot services; only then does it
// place a three-byte area, put its address in AcpiAslPtr and raise the sleep SMI. The outcome is
// judged from the CMOS byte, the firmware's call log and the bus trace, so a refused read can be
// told from a read that led to no write. The parameterised suites vary the area's contents and the
// pointer, and the last tests withhold the variable, the runtime services or a protocol.
constexpr UINT16 kFlagToken = 0x8230;
constexpr UINT32 kVolatile = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

class SleepFlagSmmTest : public SmmFixture {
 protected:
  SleepFlagSmmTest() { bus.MapHostMemory(firmware.pool().base(), firmware.pool().size()); }

  // Needs StartSmm first, because it takes its protocols from smm. Each argument set to false
  // leaves out one protocol, so a test can see the entry fail on that one alone.
  void InstallPlatform(bool sxDispatch = true, bool smmCmos = true) {
    Install(kSmmBaseProtocolGuid, standIn.protocol());
    Install(kSmmAccessProtocolGuid, smm->smmAccess());
    if (sxDispatch) Install(kSmmSxDispatchProtocolGuid, smm->sxDispatch());
    if (smmCmos) firmware.InstallSmmCmosAccess();
    standIn.inSmm = TRUE;
  }
  EfiStatus Enter() { return SleepFlagSmmEntry(MakeImageHandle(), firmware.systemTable()); }
  // Returns void because ASSERT_EQ requires it. The log is cleared last, so later call counts
  // cover only what happens after the hand-off, not the entry's own calls.
  void EnterAndHandOff(sim::SmmOptions options = {}) {
    StartSmm(options);
    InstallPlatform();
    ASSERT_EQ(Enter(), EFI_SUCCESS);
    firmware.ExitBootServices();
    bus.SetPhase("os");
    firmware.log().ClearCalls();
  }
  // An area in boot-time pool with the OS's values, named by AcpiAslPtr.
  uint64_t OsArea(uint16_t year, uint8_t state) {
    auto* area = static_cast<uint8_t*>(firmware.pool().Allocate(EfiACPIMemoryNVS, 3, "os"));
    // The year is stored low byte first: 2012 is 0x07DC, so the area starts DC 07 and the state
    // follows at offset 2.
    std::memcpy(area, &year, 2);
    area[2] = state;
    SetPointer(reinterpret_cast<uint64_t>(area));
    return reinterpret_cast<uint64_t>(area);
  }
  // A size below 8 keeps only the low bytes of the address, and a larger one is padded with zeros.
  void SetPointer(uint64_t address, size_t size = 8) {
    std::vector<uint8_t> data(size);
    std::memcpy(data.data(), &address, std::min<size_t>(size, 8));
    ASSERT_EQ(firmware.variables().Set(u"AcpiAslPtr", kSetupVariableGuid, kVolatile, data), EFI_SUCCESS);
  }
  uint8_t Flag() { return firmware.cmos().Read(kFlagToken); }
  std::vector<sim::Access> AreaReads(uint64_t address) {
    std::vector<sim::Access> reads;
    for (const sim::Access& access : bus.Trace().All()) {
      // An access counts by its first byte, which must be one of the area's three.
      if (access.op == 'r' && access.addr >= address && access.addr < address + 3) reads.push_back(access);
    }
    return reads;
  }
};

TEST_F(SleepFlagSmmTest, RegistersForS4EntryAndFindsSmmCmosAccess) {
  EnterAndHandOff();
  ASSERT_EQ(smm->registry().all().size(), 1u);
  sim::SmiHandlerRegistry::Handlers found = smm->registry().SleepEntry(SxS4);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]->function, reinterpret_cast<void*>(&S4FlagHandler));
  EXPECT_NE(found[0]->As<EFI_SMM_SX_DISPATCH_CONTEXT>(), nullptr);
}

// One area content, with set telling whether the handler must write the flag for it.
struct AreaCase {
  const char* name;
  uint16_t year;
  uint8_t state;
  bool set;
};

void PrintTo(const AreaCase& c, std::ostream* os) {
  *os << c.name;
}

class SleepFlagArea : public SleepFlagSmmTest, public ::testing::WithParamInterface<AreaCase> {};

TEST_P(SleepFlagArea, SetsTheFlagOnlyForState4FromYear2012) {
  EnterAndHandOff();
  firmware.cmos().Preset(kFlagToken, 0x00);
  const uint64_t area = OsArea(GetParam().year, GetParam().state);
  smm->RaiseSleepSmi(SxS4);
  EXPECT_EQ(Flag(), GetParam().set ? 0x84 : 0x00);
  // The count of writes also catches a handler that writes 0x00 when the condition is false, which
  // the flag's value would not show.
  EXPECT_EQ(firmware.log().CallsOf("SmmCmosAccess.WriteToken").size(), GetParam().set ? 1u : 0u);
  // The area is read through the access layer, inside the SMI.
  for (const sim::Access& read : AreaReads(area)) EXPECT_EQ(read.phase, "smi");
  // Without this check the loop above would pass on an empty list.
  EXPECT_FALSE(AreaReads(area).empty());
  // The variable only through the SMM runtime services.
  EXPECT_EQ(firmware.log().CallsOf("SmmRuntime.GetVariable").size(), 1u);
  EXPECT_TRUE(firmware.log().CallsOf("GetVariable").empty());
  EXPECT_TRUE(firmware.diagnostics().empty());
}

// 2012 and 2011 sit on either side of the year limit. 0xFFFF must count as a late year, which it
// would not if compared as a signed 16-bit value (-1).
INSTANTIATE_TEST_SUITE_P(Cases, SleepFlagArea,
                         ::testing::Values(AreaCase{"Year2012State4", 0x07DC, 4, true},
                                           AreaCase{"Year2011State4", 0x07DB, 4, false},
                                           AreaCase{"YearFFFFState4", 0xFFFF, 4, true},
                                           AreaCase{"Year2012State3", 0x07DC, 3, false},
                                           AreaCase{"YearFFFFState3", 0xFFFF, 3, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The area's exclusive end is 0xFFFFFFFD + 3 = 0x100000000, exactly 4 GiB, and is still accepted.
// Crossing4GiB below starts one byte higher and must be refused.
TEST_F(SleepFlagSmmTest, AnAreaEndingAt4GiBIsRead) {
  EnterAndHandOff();
  firmware.cmos().Preset(kFlagToken, 0x00);
  constexpr uint64_t kLastArea = 0xFFFFFFFD;  // bytes 0xFFFFFFFD-0xFFFFFFFF
  bus.MemWrite(kLastArea, 2, 0x07DC);
  bus.MemWrite(kLastArea + 2, 1, 4);
  SetPointer(kLastArea);
  smm->RaiseSleepSmi(SxS4);
  EXPECT_EQ(Flag(), 0x84);
}

// The handler only ever sets the flag here: a year of 2011 must leave an earlier 0x84 alone rather
// than clear it.
TEST_F(SleepFlagSmmTest, ASetFlagStaysSetWhenTheConditionIsFalse) {
  EnterAndHandOff();
  firmware.cmos().Preset(kFlagToken, 0x84);
  OsArea(2011, 4);
  smm->RaiseSleepSmi(SxS4);
  EXPECT_EQ(Flag(), 0x84);
}

// AcpiAslPtr is the OS's to rewrite. Whatever it names, the handler reads nothing it must not
// and writes no flag.
struct PointerCase {
  const char* name;
  // A function rather than a value, because the SMRAM base and pool are known only once the test
  // has started SMM.
  std::function<uint64_t(sim::SmmFoundation&)> address;
  size_t size = 8;
};

void PrintTo(const PointerCase& c, std::ostream* os) {
  *os << c.name;
}

class SleepFlagPointer : public SleepFlagSmmTest, public ::testing::WithParamInterface<PointerCase> {};

TEST_P(SleepFlagPointer, ReadsNoAreaAndWritesNoFlag) {
  EnterAndHandOff();
  const uint64_t address = GetParam().address(*smm);
  // True only if all three bytes lie in SMRAM. LastByteInSmram starts at base - 2, so just its
  // third byte is inside and nothing is planted for it.
  if (address >= smm->smram().base() && address + 3 <= smm->smram().base() + smm->smram().size()) {
    // SMRAM holds what would pass the test.
    uint8_t* inside = reinterpret_cast<uint8_t*>(address);
    // Year 0x07DC and state 4 would set the flag if they were read, so a clear flag cannot be put
    // down to the contents.
    inside[0] = 0xDC, inside[1] = 0x07, inside[2] = 0x04;
  }
  SetPointer(address, GetParam().size);
  smm->RaiseSleepSmi(SxS4);
  EXPECT_EQ(Flag(), 0x00);
  // Bytes outside SMRAM count too, so a range that is only partly forbidden must be refused before
  // its first byte is read.
  EXPECT_TRUE(AreaReads(address).empty());
  EXPECT_TRUE(firmware.log().CallsOf("SmmCmosAccess.WriteToken").empty());
  EXPECT_TRUE(firmware.diagnostics().empty());
}

// The four-byte case points 0x1000 below SMRAM, clear of the SMRAM overlap, so the variable's
// short size is what it tests.
INSTANTIATE_TEST_SUITE_P(
    Cases, SleepFlagPointer,
    ::testing::Values(PointerCase{"IntoSmram",
                                  [](sim::SmmFoundation& s) {
                                    return reinterpret_cast<uint64_t>(
                                        s.smram().AllocatePool(EfiRuntimeServicesData, 16, "test"));
                                  }},
                      PointerCase{"LastByteInSmram", [](sim::SmmFoundation& s) { return s.smram().base() - 2; }},
                      PointerCase{"Above4GiB", [](sim::SmmFoundation&) { return uint64_t{0x100000000}; }},
                      PointerCase{"Crossing4GiB", [](sim::SmmFoundation&) { return uint64_t{0xFFFFFFFE}; }},
                      PointerCase{"VariableOfFourBytes",
                                  [](sim::SmmFoundation& s) { return s.smram().base() - 0x1000; }, 4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SleepFlagSmmTest, WithoutAcpiAslPtrNothingIsWritten) {
  EnterAndHandOff();
  smm->RaiseSleepSmi(SxS4);
  EXPECT_EQ(Flag(), 0x00);
  EXPECT_EQ(firmware.log().CallsOf("SmmRuntime.GetVariable").size(), 1u);
  EXPECT_TRUE(firmware.log().CallsOf("SmmCmosAccess.WriteToken").empty());
}

// The area would set the flag if its address were found. The handler must give up instead of
// falling back to the boot-time GetVariable after ExitBootServices.
TEST_F(SleepFlagSmmTest, WithoutSmmRuntimeServicesTheBootTimeTableIsNotCalled) {
  EnterAndHandOff(sim::SmmOptions{.smmRuntimeServices = false});
  OsArea(2012, 4);
  smm->RaiseSleepSmi(SxS4);
  EXPECT_EQ(Flag(), 0x00);
  EXPECT_TRUE(firmware.log().CallsOf("GetVariable").empty());
  EXPECT_TRUE(firmware.diagnostics().empty());
}

// The empty registry shows that the failed entry left no handler behind.
TEST_F(SleepFlagSmmTest, InitFailsWithoutTheSxDispatchProtocol) {
  StartSmm();
  InstallPlatform(/*sxDispatch=*/false);
  EXPECT_EQ(Enter(), EFI_NOT_FOUND);
  EXPECT_TRUE(smm->registry().all().empty());
}

// The entry registers the handler even though it then returns EFI_NOT_FOUND, so a later S4 SMI
// still reaches it and it must cope without CMOS access. The hand-off is spelled out because
// EnterAndHandOff insists on a successful entry.
TEST_F(SleepFlagSmmTest, WithoutSmmCmosAccessInitFailsButTheHandlerStaysAndWritesNothing) {
  StartSmm();
  InstallPlatform(/*sxDispatch=*/true, /*smmCmos=*/false);
  EXPECT_EQ(Enter(), EFI_NOT_FOUND);
  ASSERT_EQ(smm->registry().all().size(), 1u);
  firmware.ExitBootServices();
  bus.SetPhase("os");
  OsArea(2012, 4);
  smm->RaiseSleepSmi(SxS4);
  EXPECT_EQ(Flag(), 0x00);
  EXPECT_TRUE(firmware.diagnostics().empty());
}

}  // namespace
}  // namespace smm_test
