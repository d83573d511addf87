/*
 * Runs System Management Interrupts against the simulated SMM foundation and checks which handlers
 * ran, in what order and under which bus phase. The handlers are plain functions with no access to
 * the fixture, so they report through two vectors at namespace scope that the tests compare
 * afterwards. A test registers handlers through the fixture's helpers, raises a software or sleep
 * SMI, then reads those vectors, the bus trace or the firmware's diagnostics. The last test raises
 * no SMI and works on the SMM system table directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/smm_fixture.h"

namespace smm_test {
namespace {

std::vector<std::string> gRan;
std::vector<EfiStatus> gStatuses;

// A handler that calls through the boot-time tables (a call-out) and through the SMM runtime
// table (allowed), recording what each call returned.
void EFIAPI CallingOutHandler(EFI_HANDLE, EFI_SMM_SW_DISPATCH_CONTEXT*) {
  // The handler gets no fixture pointer, so it reaches the simulated firmware through the current
  // instance.
  sim::Firmware& firmware = sim::Firmware::Current();
  void* interface = nullptr;
  gStatuses.push_back(firmware.bootServices()->LocateProtocol(&kSmmBaseProtocolGuid, nullptr, &interface));
  // With a zero size and no buffer, EFI_NOT_FOUND can come back only from a lookup that really
  // took place, which tells the SMM table's answer apart from the two refusals.
  UINTN size = 0;
  gStatuses.push_back(
      firmware.runtimeServices()->GetVariable(u"MYGUID", &kMyGuidVariableGuid, nullptr, &size, nullptr));
  EFI_RUNTIME_SERVICES* smmRuntime = sim::SmmFoundation::Current().smmRuntimeServices();
  gStatuses.push_back(smmRuntime->GetVariable(u"MYGUID", &kMyGuidVariableGuid, nullptr, &size, nullptr));
}

void EFIAPI PortHandler(EFI_HANDLE, EFI_SMM_SW_DISPATCH_CONTEXT* context) {
  // The value is printed in decimal, so an SMI raised with 0x11 is recorded as "sw 17".
  gRan.push_back("sw " + std::to_string(context->SwSmiInputValue));
  // This port write leaves an access in the trace, from which a test can read the phase the
  // handler ran in.
  gHostBus->IoOut(gHostBus->Context, 0x80, 1, 0x5A);
}

void EFIAPI S3Handler(EFI_HANDLE, EFI_SMM_SX_DISPATCH_CONTEXT*) {
  gRan.push_back("s3");
}
void EFIAPI S4HandlerA(EFI_HANDLE, EFI_SMM_SX_DISPATCH_CONTEXT*) {
  gRan.push_back("s4a");
}
void EFIAPI S4HandlerB(EFI_HANDLE, EFI_SMM_SX_DISPATCH_CONTEXT*) {
  gRan.push_back("s4b");
}
void EFIAPI S4ExitHandler(EFI_HANDLE, EFI_SMM_SX_DISPATCH_CONTEXT*) {
  gRan.push_back("s4exit");
}

class SmmFoundationTest : public SmmFixture {
 protected:
  void SetUp() override { StartSmm(); }
  // Registers a handler for one software SMI value and checks the status. The context lives only
  // until this helper returns; a refused registration is tested by passing the expected error.
  EFI_HANDLE RegisterSw(UINTN value, EFI_SMM_SW_DISPATCH handler, EfiStatus expected = EFI_SUCCESS) {
    EFI_SMM_SW_DISPATCH_CONTEXT context = {value};
    EFI_HANDLE handle = nullptr;
    EXPECT_EQ(smm->swDispatch()->Register(smm->swDispatch(), handler, &context, &handle), expected);
    return handle;
  }
  void RegisterSx(EFI_SLEEP_TYPE type, EFI_SLEEP_PHASE phase, EFI_SMM_SX_DISPATCH handler) {
    EFI_SMM_SX_DISPATCH_CONTEXT context = {type, phase};
    EFI_HANDLE handle = nullptr;
    EXPECT_EQ(smm->sxDispatch()->Register(smm->sxDispatch(), handler, &context, &handle), EFI_SUCCESS);
  }
  // Reduces the diagnostics to their kinds, so one comparison covers both their number and their
  // order.
  std::vector<std::string> DiagnosticKinds() {
    std::vector<std::string> kinds;
    for (const auto& d : firmware.diagnostics()) kinds.push_back(d.kind);
    return kinds;
  }
};

TEST_F(SmmFoundationTest, HandlerCallingTheBootTimeTablesIsAnSmmCallOut) {
  RegisterSw(0x42, CallingOutHandler);
  // Boot services end before the SMI, yet the runtime call at the end of the test adds no
  // diagnostic. The refusal of GetVariable in the handler therefore comes from being inside the
  // SMI.
  firmware.ExitBootServices();
  smm->RaiseSoftwareSmi({.value = 0x42});
  // Both boot-time calls are refused and reported; the SMM table answers as usual.
  EXPECT_EQ(gStatuses, (std::vector<EfiStatus>{EFI_UNSUPPORTED, EFI_UNSUPPORTED, EFI_NOT_FOUND}));
  // Two entries for three calls: the call through the SMM table must leave none.
  EXPECT_EQ(DiagnosticKinds(), (std::vector<std::string>{"smm-call-out", "smm-call-out"}));
  EXPECT_NE(firmware.diagnostics()[0].message.find("LocateProtocol"), std::string::npos);
  EXPECT_NE(firmware.diagnostics()[1].message.find("GetVariable"), std::string::npos);
  // Outside the SMI the runtime table is no call-out.
  UINTN size = 0;
  firmware.runtimeServices()->GetVariable(u"MYGUID", &kMyGuidVariableGuid, nullptr, &size, nullptr);
  EXPECT_EQ(firmware.diagnostics().size(), 2u);
}

TEST_F(SmmFoundationTest, SoftwareSmiWritesTheCommandPortThenRunsOnlyItsHandlersInPhaseSmi) {
  RegisterSw(0x10, PortHandler);
  RegisterSw(0x11, PortHandler);
  RegisterSw(0x10, PortHandler, EFI_INVALID_PARAMETER);   // a value has one handler
  RegisterSw(0x100, PortHandler, EFI_INVALID_PARAMETER);  // above MaximumSwiValue
  bus.SetPhase("os");
  // Clearing after the registrations makes the count of two below cover the SMI alone.
  bus.Trace().Clear();
  smm->RaiseSoftwareSmi({.value = 0x11});
  EXPECT_EQ(gRan, std::vector<std::string>{"sw 17"});
  const auto& trace = bus.Trace().All();
  ASSERT_EQ(trace.size(), 2u);
  // The write that raises the SMI still belongs to the interrupted phase; the phase turns to "smi"
  // for the handler and must be back at "os" afterwards.
  EXPECT_EQ(trace[0].addr, 0xB0u);
  EXPECT_EQ(trace[0].value, 0x11u);
  EXPECT_EQ(trace[0].phase, "os");
  EXPECT_EQ(trace[1].addr, 0x80u);
  EXPECT_EQ(trace[1].phase, "smi");
  EXPECT_EQ(bus.Phase(), "os");
  EXPECT_FALSE(smm->inSmm());
}

TEST_F(SmmFoundationTest, UnregisteredHandlerNoLongerRuns) {
  EFI_HANDLE handle = RegisterSw(0x10, PortHandler);
  EXPECT_EQ(smm->swDispatch()->UnRegister(smm->swDispatch(), handle), EFI_SUCCESS);
  // A handle is good for one removal; the second attempt must be refused.
  EXPECT_EQ(smm->swDispatch()->UnRegister(smm->swDispatch(), handle), EFI_INVALID_PARAMETER);
  smm->RaiseSoftwareSmi({.value = 0x10});
  EXPECT_TRUE(gRan.empty());
  RegisterSw(0x10, PortHandler);  // the value is free again
}

TEST_F(SmmFoundationTest, SleepSmiRunsTheEntryHandlersOfThatStateInRegistrationOrder) {
  // The two S4 entry handlers are registered with an S3 handler and an S4 exit handler between
  // them, so the result shows selection by both state and phase as well as order.
  RegisterSx(SxS4, SxEntry, S4HandlerA);
  RegisterSx(SxS3, SxEntry, S3Handler);
  RegisterSx(SxS4, SxExit, S4ExitHandler);
  RegisterSx(SxS4, SxEntry, S4HandlerB);
  smm->RaiseSleepSmi(SxS4);
  EXPECT_EQ(gRan, (std::vector<std::string>{"s4a", "s4b"}));
  EXPECT_THROW(smm->RaiseSleepSmi(SxS1), std::invalid_argument);
}

TEST_F(SmmFoundationTest, SmmPoolAndConfigurationTableLiveInSmram) {
  EFI_SMM_SYSTEM_TABLE* smst = smm->smst();
  EXPECT_TRUE(smm->smram().Contains(smst));
  EXPECT_TRUE(smm->smram().Contains(smst->CpuSaveState));
  void* block = nullptr;
  ASSERT_EQ(smst->SmmAllocatePool(EfiRuntimeServicesData, 64, &block), EFI_SUCCESS);
  EXPECT_TRUE(smm->smram().Contains(block));
  // SMRAM is host memory on the bus: the access layer reaches what SMM code stores there.
  static_cast<uint8_t*>(block)[0] = 0x3C;
  EXPECT_EQ(bus.MemRead(reinterpret_cast<uint64_t>(block), 1), 0x3Cu);

  // Both optional tables are there by default; a third entry is appended, replaced, removed.
  ASSERT_EQ(smst->NumberOfTableEntries, 2u);
  // Only the addresses of these two matter: they tell the first installed table from its
  // replacement.
  int a = 0, b = 0;
  EXPECT_EQ(smst->SmmInstallConfigurationTable(smst, &kRomTableFileGuid, &a, sizeof a), EFI_SUCCESS);
  EXPECT_EQ(smst->SmmInstallConfigurationTable(smst, &kRomTableFileGuid, &b, sizeof b), EFI_SUCCESS);
  ASSERT_EQ(smst->NumberOfTableEntries, 3u);
  EXPECT_EQ(smst->SmmConfigurationTable[2].VendorTable, &b);
  // A null table removes the entry with that GUID. The entries after it move down, so the one
  // holding b goes from index 2 to index 1.
  EXPECT_EQ(smst->SmmInstallConfigurationTable(smst, &kSmmRuntimeServicesTableGuid, nullptr, 0), EFI_SUCCESS);
  ASSERT_EQ(smst->NumberOfTableEntries, 2u);
  EXPECT_EQ(smst->SmmConfigurationTable[1].VendorTable, &b);
}

}  // namespace
}  // namespace smm_test
