/*
 * Runs the GUID handler natively against a simulated SMM environment and checks what software SMI
 * 0x8A does to registers, the MYGUID variable and port 0x80. ESI selects the function: 0xA010
 * returns the nine-byte record in ECX, EDX and the low byte of EBX, while 0xA011 stores eight
 * bytes taken from ECX and then EBX with a new checksum. Tests first enter the SMM copy, which
 * registers the handler and clears the call log, then prepare the variable and raise the SMI.
 * Later cases cover which CPU's save state is served when the index sources disagree or are out of
 * range.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "firewire/guid_smm.h"
#include "foundation/smm_loader.h"
#include "tests/support/smm_fixture.h"

namespace smm_test {
namespace {

using Record = std::vector<uint8_t>;
const Record kStoredRecord = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xC1};
// The three attribute bits are 1, 2 and 4, which together make the 0x07 that the write test
// expects on the stored variable.
constexpr UINT32 kNv = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// FirewireGuidSmm's SMM copy entered natively through the stand-in base (InSmm TRUE), then the
// hand-off to the OS: every SMI below is raised at OS time, as the tools raise it.
class GuidSmmTest : public SmmFixture {
 protected:
  // The order matters. inSmm must be TRUE before the entry runs so that it takes the SMM path, and
  // the handler must be registered before boot services end. The log is cleared last, so call
  // counts in the tests cover only what happens during the SMIs.
  void EnterSmmCopy(sim::SmmOptions options = {}) {
    StartSmm(options);
    InstallStandInWithDispatch();
    standIn.inSmm = TRUE;
    EFI_HANDLE image = MakeImageHandle();
    ASSERT_EQ(FirewireGuidSmmEntry(image, firmware.systemTable()), EFI_SUCCESS);
    firmware.ExitBootServices();
    bus.SetPhase("os");
    firmware.log().ClearCalls();
  }
  void StoreMyGuid(const Record& data) {
    ASSERT_EQ(firmware.variables().Set(u"MYGUID", kMyGuidVariableGuid, kNv, data), EFI_SUCCESS);
  }
  const sim::Variable* MyGuid() { return firmware.variables().Find(u"MYGUID", kMyGuidVariableGuid); }
  // Returns the register images as they stand after the SMI. Comparing them with the input shows
  // exactly what the handler changed.
  sim::SmiRegisters Raise(sim::SmiRegisters registers, size_t cpu = 0) {
    return smm->RaiseSoftwareSmi({.value = 0x8A, .registers = registers, .cpu = cpu});
  }
  std::vector<sim::Access> PostCodeWrites() { return bus.Trace().Select({.target = "io:0080", .op = 'w'}); }
  // Puts a request into a CPU's save state without raising an SMI on it. Only the four registers
  // that carry the function code and the record are written, four bytes each at their offsets in
  // the raw state.
  void SeedSaveState(size_t cpu, const sim::SmiRegisters& registers) {
    uint8_t* state = smm->SaveState(cpu);
    std::memcpy(state + kSaveStateEbxOffset, &registers.ebx, 4);
    std::memcpy(state + kSaveStateEcxOffset, &registers.ecx, 4);
    std::memcpy(state + kSaveStateEdxOffset, &registers.edx, 4);
    std::memcpy(state + kSaveStateEsiOffset, &registers.esi, 4);
  }
  bool AnyDiagnostic() { return !firmware.diagnostics().empty(); }
};

TEST_F(GuidSmmTest, EntryRegistersTheHandlerForSoftwareSmi8A) {
  EnterSmmCopy();
  ASSERT_EQ(smm->registry().all().size(), 1u);
  sim::SmiHandlerRegistry::Handlers found = smm->registry().SoftwareSmi(0x8A);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_NE(found[0]->As<EFI_SMM_SW_DISPATCH_CONTEXT>(), nullptr);
  EXPECT_EQ(found[0]->function, reinterpret_cast<void*>(&GuidSmiHandler));
}

TEST_F(GuidSmmTest, SmmInitFailsWithoutTheSoftwareDispatchProtocol) {
  StartSmm();
  // The setup is done by hand because EnterSmmCopy would install the dispatch protocol and assert
  // success; here only the base protocol is present.
  Install(kSmmBaseProtocolGuid, standIn.protocol());
  standIn.inSmm = TRUE;
  EXPECT_EQ(FirewireGuidSmmEntry(MakeImageHandle(), firmware.systemTable()), EFI_NOT_FOUND);
  EXPECT_TRUE(smm->registry().all().empty());
}

TEST_F(GuidSmmTest, ReadHandsBackTheStoredRecordAndKeepsTheUpperBitsOfEbx) {
  EnterSmmCopy();
  StoreMyGuid(kStoredRecord);
  // The record travels in little-endian order: bytes 01 23 45 67 become ECX 0x67452301, and 89 AB
  // CD EF become EDX 0xEFCDAB89. The checksum 0xC1 replaces only the low byte of EBX, turning
  // 0x12345678 into 0x123456C1.
  sim::SmiRegisters after = Raise({.eax = 0x8A, .ebx = 0x12345678, .ecx = 1, .edx = 2, .esi = 0xA010, .edi = 0x55});
  EXPECT_EQ(after.ecx, 0x67452301u);
  EXPECT_EQ(after.edx, 0xEFCDAB89u);
  EXPECT_EQ(after.ebx, 0x123456C1u);
  EXPECT_EQ(after.eax, 0x8Au);
  EXPECT_EQ(after.esi, 0xA010u);
  EXPECT_EQ(after.edi, 0x55u);
  // One 16-bit write of the function code to port 0x80, inside the SMI.
  auto writes = PostCodeWrites();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].width, 2);
  EXPECT_EQ(writes[0].value, 0xA010u);
  EXPECT_EQ(writes[0].phase, "smi");
  // A 16-bit write to port 0x80 spans two byte lanes: the low byte 0x10 appears as the post code
  // and the high byte 0xA0 on lane 1.
  EXPECT_EQ(core.PostCodes().Codes(), std::vector<uint8_t>{0x10});
  EXPECT_EQ(core.PostCodes().Lane(1), 0xA0);
  // The variable is reached through the SMM runtime table only.
  EXPECT_EQ(firmware.log().CallsOf("SmmRuntime.GetVariable").size(), 1u);
  EXPECT_TRUE(firmware.log().CallsOf("GetVariable").empty());
  EXPECT_FALSE(AnyDiagnostic());
}

struct FailedReadCase {
  const char* name;
  // An empty optional means no variable is stored at all.
  std::optional<Record> stored;
  bool smmRuntime;
};

// Makes a failing case print its name instead of its raw bytes. GoogleTest finds it by
// argument-dependent lookup, so it must stay in the namespace of the struct.
void PrintTo(const FailedReadCase& c, std::ostream* os) {
  *os << c.name;
}

class GuidSmmFailedReadTest : public GuidSmmTest, public ::testing::WithParamInterface<FailedReadCase> {};

TEST_P(GuidSmmFailedReadTest, HandsBackAnAllZeroRecord) {
  EnterSmmCopy(sim::SmmOptions{.smmRuntimeServices = GetParam().smmRuntime});
  if (GetParam().stored) StoreMyGuid(*GetParam().stored);
  // The registers start out non-zero, so zeros afterwards prove that the handler wrote them. Even
  // on failure EBX keeps its upper 24 bits: 0xAABBCCDD becomes 0xAABBCC00.
  sim::SmiRegisters after = Raise({.ebx = 0xAABBCCDD, .ecx = 0x11111111, .edx = 0x22222222, .esi = 0xA010});
  EXPECT_EQ(after.ecx, 0u);
  EXPECT_EQ(after.edx, 0u);
  EXPECT_EQ(after.ebx, 0xAABBCC00u);
  // Without SMM runtime services the boot-time table is not called instead.
  EXPECT_TRUE(firmware.log().CallsOf("GetVariable").empty());
  EXPECT_FALSE(AnyDiagnostic());
}

INSTANTIATE_TEST_SUITE_P(Cases, GuidSmmFailedReadTest,
                         ::testing::Values(FailedReadCase{"MissingVariable", std::nullopt, true},
                                           FailedReadCase{"VariableLongerThanNineBytes", Record(12, 0x5A), true},
                                           FailedReadCase{"NoSmmRuntimeServices", kStoredRecord, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GuidSmmTest, ShortVariableFillsOnlyItsOwnBytes) {
  EnterSmmCopy();
  // Five bytes fill ECX and the lowest byte of EDX. The other four record bytes, including the
  // checksum, read as zero rather than as leftovers, hence EDX 0x00000005 and EBX ending in 00.
  StoreMyGuid({0x01, 0x02, 0x03, 0x04, 0x05});
  sim::SmiRegisters after = Raise({.ebx = 0xFFFFFFFF, .ecx = 0xFFFFFFFF, .edx = 0xFFFFFFFF, .esi = 0xA010});
  EXPECT_EQ(after.ecx, 0x04030201u);
  EXPECT_EQ(after.edx, 0x00000005u);
  EXPECT_EQ(after.ebx, 0xFFFFFF00u);
}

struct WriteCase {
  const char* name;
  UINT32 ecx, ebx;
  // The record expected after the SMI, not one placed there beforehand.
  Record stored;
};

void PrintTo(const WriteCase& c, std::ostream* os) {
  *os << c.name;
}

class GuidSmmWriteTest : public GuidSmmTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(GuidSmmWriteTest, StoresEcxThenEbxWithAFreshChecksumAndChangesNoRegister) {
  EnterSmmCopy();
  // The old contents differ from both expected records, so a write that did nothing would be
  // noticed. EDX holds a marker because a write takes its second half from EBX, unlike a read,
  // which returns that half in EDX.
  StoreMyGuid(Record(9, 0x77));
  const sim::SmiRegisters before = {
      .eax = 0x8A, .ebx = GetParam().ebx, .ecx = GetParam().ecx, .edx = 0xDEADBEEF, .esi = 0xA011, .edi = 0x99};
  EXPECT_EQ(Raise(before), before);
  const sim::Variable* stored = MyGuid();
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->data, GetParam().stored);
  EXPECT_EQ(stored->attributes, 0x07u);
  auto writes = PostCodeWrites();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].width, 2);
  EXPECT_EQ(writes[0].value, 0xA011u);
  EXPECT_EQ(firmware.log().CallsOf("SmmRuntime.SetVariable").size(), 1u);
  EXPECT_FALSE(AnyDiagnostic());
}

INSTANTIATE_TEST_SUITE_P(Cases, GuidSmmWriteTest,
                         ::testing::Values(WriteCase{"Guid", 0x67452301, 0xEFCDAB89, kStoredRecord},
                                           // Stored unvalidated; the next boot rejects it.
                                           WriteCase{"Zeros", 0, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0x01}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GuidSmmTest, WriteWithoutSmmRuntimeServicesStoresNothing) {
  EnterSmmCopy(sim::SmmOptions{.smmRuntimeServices = false});
  StoreMyGuid(kStoredRecord);
  // These registers would produce a record different from the stored one, so finding the old data
  // unchanged shows that nothing was written.
  Raise({.ebx = 0, .ecx = 0x04030201, .esi = 0xA011});
  EXPECT_EQ(MyGuid()->data, kStoredRecord);
  EXPECT_TRUE(firmware.log().CallsOf("SetVariable").empty());
  EXPECT_FALSE(AnyDiagnostic());
}

TEST_F(GuidSmmTest, UnknownFunctionCodeShowsOnlyPostCode44) {
  EnterSmmCopy();
  StoreMyGuid(kStoredRecord);
  // The whole 32-bit ESI is compared: 0x0001A010 is not a read.
  const sim::SmiRegisters before = {.ebx = 0x12345678, .ecx = 1, .edx = 2, .esi = 0x0001A010};
  EXPECT_EQ(Raise(before), before);
  auto writes = PostCodeWrites();
  ASSERT_EQ(writes.size(), 1u);
  // The width tells the two kinds of post code apart: known functions write their code as 16 bits,
  // an unknown one writes the single byte 0x44.
  EXPECT_EQ(writes[0].width, 1);
  EXPECT_EQ(writes[0].value, 0x44u);
  EXPECT_EQ(MyGuid()->data, kStoredRecord);
  EXPECT_TRUE(firmware.log().CallsOf("SmmRuntime.GetVariable").empty());
  EXPECT_TRUE(firmware.log().CallsOf("SmmRuntime.SetVariable").empty());
}

// Which save-state record the handler works on. The request (a read) is raised on `raisingCpu`;
// CPU 0's record is seeded with a read request of its own beforehand, so a fallback to the
// default index shows as a record read into CPU 0's images.
struct CpuCase {
  const char* name;
  bool cpuIndexTable;
  size_t raisingCpu;
  // What the CPU index table reports. When left empty, the table gives the raising CPU's own
  // index.
  std::optional<uint64_t> reportedIndex;
  // Counted from one: the handler subtracts one to get its default index, so 4 selects CPU 3.
  std::optional<UINTN> executingCpu;
  std::optional<size_t> servedCpu;  // nullopt: the handler does nothing
};

void PrintTo(const CpuCase& c, std::ostream* os) {
  *os << c.name;
}

class GuidSmmCpuTest : public GuidSmmTest, public ::testing::WithParamInterface<CpuCase> {};

TEST_P(GuidSmmCpuTest, ServesTheSelectedCpusRecord) {
  const CpuCase& c = GetParam();
  EnterSmmCopy(sim::SmmOptions{.numberOfCpus = 4, .smiCpuIndexTable = c.cpuIndexTable});
  StoreMyGuid(kStoredRecord);
  const sim::SmiRegisters request = {.ebx = 0xAB000000, .esi = 0xA010};
  // Seeded before the SMI so that CPU 0 holds a valid request even when another CPU raises it. ECX
  // is zero in the request, so a non-zero ECX later marks the record that was served.
  SeedSaveState(0, request);
  smm->RaiseSoftwareSmi({.value = 0x8A,
                         .registers = request,
                         .cpu = c.raisingCpu,
                         .reportedCpuIndex = c.reportedIndex,
                         .currentlyExecutingCpu = c.executingCpu});
  for (size_t cpu = 0; cpu < 4; ++cpu) {
    UINT32 ecx;
    std::memcpy(&ecx, smm->SaveState(cpu) + kSaveStateEcxOffset, 4);
    // An empty servedCpu equals no index, so in the cases where nothing is served all four CPUs
    // must keep a zero ECX.
    bool served = c.servedCpu == cpu;
    EXPECT_EQ(ecx, served ? 0x67452301u : 0u) << "CPU " << cpu;
  }
  EXPECT_EQ(PostCodeWrites().size(), c.servedCpu ? 1u : 0u);
  EXPECT_FALSE(AnyDiagnostic());
}

// With four CPUs the valid indexes are 0 to 3. A table index of 4 is rejected and the default 1 -
// 1 = 0 is used. With index 7 and an executing CPU of 0, subtracting one gives no valid index
// either, so no record is touched. An executing CPU of 5 gives 4, one past the end, with the same
// result.
INSTANTIATE_TEST_SUITE_P(
    Cases, GuidSmmCpuTest,
    ::testing::Values(CpuCase{"DefaultIsCurrentlyExecutingCpuMinusOne", false, 0, std::nullopt, 1, 0},
                      CpuCase{"DefaultFollowsCurrentlyExecutingCpu", false, 3, std::nullopt, 4, 3},
                      CpuCase{"TableOverridesCurrentlyExecutingCpu", true, 2, std::nullopt, 1, 2},
                      CpuCase{"TableIndexOutOfRangeFallsBackToDefault", true, 2, 4, 1, 0},
                      CpuCase{"BothOutOfRangeDoesNothing", true, 2, 7, 0, std::nullopt},
                      CpuCase{"ExecutingCpuAboveCountDoesNothing", false, 0, std::nullopt, 5, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace smm_test
