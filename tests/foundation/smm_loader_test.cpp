#include <gtest/gtest.h>

#include "foundation/smm_loader.h"
#include "sim/parts/text.h"
#include "tests/support/smm_fixture.h"

namespace smm_test {
namespace {

struct SmmInitProbe {
  int calls = 0;
  // What ProbeSmmInit returns, so a test can choose the status the loader has to pass on.
  EfiStatus result = EFI_SUCCESS;
  EFI_RUNTIME_SERVICES* runtimeSeen = nullptr;
  EFI_SMM_SYSTEM_TABLE* smstSeen = nullptr;
};
SmmInitProbe gProbe;

// Copies the table pointers at the moment of the call. That lets a test tell a swap made before
// SmmInit from one made only afterwards, which the final state of gDriverTables could not show.
EfiStatus ProbeSmmInit(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  ++gProbe.calls;
  gProbe.runtimeSeen = gDriverTables.RuntimeServices;
  gProbe.smstSeen = gDriverTables.Smst;
  return gProbe.result;
}

class SmmLoaderTest : public SmmFixture {
 protected:
  // Fills gDriverTables before the loader runs. Tests that call LoadSmmDriver directly do so after
  // an Enter, and rely on the tables it captured.
  EfiStatus Enter(EFI_HANDLE image) {
    CaptureDriverTables(image, firmware.systemTable());
    return LoadSmmDriver(image, firmware.systemTable(), ProbeSmmInit);
  }
};

TEST_F(SmmLoaderTest, WithoutSmmBaseEitherPhaseFailsWithTheLocateStatus) {
  EFI_HANDLE image = MakeImageHandle();
  EXPECT_EQ(Enter(image), EFI_NOT_FOUND);
  Install(kSmmBaseProtocolGuid, standIn.protocol());
  // The protocol is installed by now, so this failure comes from the call itself. Its status
  // differs from the EFI_NOT_FOUND above, which shows that the loader returns what it was given
  // and not a fixed code.
  firmware.FailCall("LocateProtocol", 1, EFI_DEVICE_ERROR);
  EXPECT_EQ(LoadSmmDriver(image, firmware.systemTable(), ProbeSmmInit), EFI_DEVICE_ERROR);
  EXPECT_TRUE(standIn.registerCalls.empty());
  EXPECT_EQ(gProbe.calls, 0);
}

class SmmLoaderRegisterTest : public SmmLoaderTest, public ::testing::WithParamInterface<EfiStatus> {};

TEST_P(SmmLoaderRegisterTest, BootPhaseRegistersTheJoinedPathAndReturnsRegisterStatusUnchanged) {
  Install(kSmmBaseProtocolGuid, standIn.protocol());
  standIn.registerStatus = GetParam();
  EXPECT_EQ(Enter(MakeImageHandle()), GetParam());

  // An assertion and not an expectation, since registerCalls[0] is read next and must exist.
  ASSERT_EQ(standIn.registerCalls.size(), 1u);
  const RegisterCall& call = standIn.registerCalls[0];
  // Every node of the device's path but its end node, then the whole file path.
  std::vector<uint8_t> expected(volumePath.begin(), volumePath.end() - 4);
  expected.insert(expected.end(), filePath.begin(), filePath.end());
  EXPECT_EQ(call.path, expected);
  EXPECT_EQ(call.sourceBuffer, nullptr);
  EXPECT_EQ(call.sourceSize, 0u);
  EXPECT_TRUE(call.handleGiven);
  EXPECT_EQ(call.legacy, FALSE);
  // The joined path was pool memory while Register ran and is released before the return.
  EXPECT_TRUE(call.pathWasLivePool);
  // Looked up after the loader has returned. As the test is run for each status, the path has to
  // be released when Register fails too.
  EXPECT_FALSE(firmware.pool().BlockAt(call.pathPointer).has_value());
  EXPECT_EQ(standIn.getSmstCalls, 0);
  EXPECT_EQ(gProbe.calls, 0);
}

INSTANTIATE_TEST_SUITE_P(Statuses, SmmLoaderRegisterTest,
                         ::testing::Values(EFI_SUCCESS, EFI_OUT_OF_RESOURCES, EFI_LOAD_ERROR), StatusLabel);

TEST_F(SmmLoaderTest, BootPhaseWithoutLoadedImageOrDevicePathFailsWithThatStatus) {
  Install(kSmmBaseProtocolGuid, standIn.protocol());
  void* unused = nullptr;
  // Installing an unrelated interface yields a valid handle that carries no loaded image protocol.
  EFI_HANDLE bare = Install(kPciIoProtocolGuid, &unrelatedInterface);
  // The expected status is asked of the firmware itself, so the test does not depend on which
  // error it uses for a missing protocol.
  EfiStatus noLoadedImage = firmware.bootServices()->HandleProtocol(bare, &kLoadedImageProtocolGuid, &unused);
  ASSERT_TRUE(EfiError(noLoadedImage));
  EXPECT_EQ(Enter(bare), noLoadedImage);

  // Now the loaded image is found, and the lookup fails one step later, on the device handle it
  // names.
  EFI_HANDLE image = MakeImageHandle(/*deviceHasPath=*/false);
  EfiStatus noDevicePath =
      firmware.bootServices()->HandleProtocol(loadedImage.DeviceHandle, &kDevicePathProtocolGuid, &unused);
  ASSERT_TRUE(EfiError(noDevicePath));
  EXPECT_EQ(LoadSmmDriver(image, firmware.systemTable(), ProbeSmmInit), noDevicePath);
  EXPECT_TRUE(standIn.registerCalls.empty());
}

TEST_F(SmmLoaderTest, BootPhaseWithoutPoolForTheJoinedPathIsOutOfResourcesAndRegistersNothing) {
  Install(kSmmBaseProtocolGuid, standIn.protocol());
  EFI_HANDLE image = MakeImageHandle();
  // Whatever the pool reports, the entry reports the exhaustion itself.
  firmware.FailCall("AllocatePool", 1, EFI_DEVICE_ERROR);
  EXPECT_EQ(Enter(image), EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(standIn.registerCalls.empty());
}

TEST_F(SmmLoaderTest, SmmPhaseGetSmstLocationFailureIsReturnedAndSmmInitDoesNotRun) {
  StartSmm();
  InstallStandInWithDispatch();
  standIn.inSmm = TRUE;
  standIn.smstStatus = EFI_DEVICE_ERROR;
  EXPECT_EQ(Enter(MakeImageHandle()), EFI_DEVICE_ERROR);
  EXPECT_EQ(gProbe.calls, 0);
  // The swap to the SMM runtime table must not have happened, since it depends on the system table
  // that could not be fetched.
  EXPECT_EQ(gDriverTables.RuntimeServices, firmware.runtimeServices());
  EXPECT_TRUE(standIn.registerCalls.empty());
}

class SmmLoaderInitStatusTest : public SmmLoaderTest, public ::testing::WithParamInterface<EfiStatus> {};

TEST_P(SmmLoaderInitStatusTest, SmmPhaseSwapsInTheSmmRuntimeTableThenReturnsSmmInitStatus) {
  StartSmm();
  InstallStandInWithDispatch();
  standIn.inSmm = TRUE;
  gProbe.result = GetParam();
  EXPECT_EQ(Enter(MakeImageHandle()), GetParam());

  EXPECT_EQ(gProbe.calls, 1);
  EXPECT_EQ(gProbe.smstSeen, smm->smst());
  // Without this, a null SMM runtime table would let the comparisons below pass on two null
  // pointers.
  ASSERT_NE(smm->smmRuntimeServices(), nullptr);
  EXPECT_EQ(gProbe.runtimeSeen, smm->smmRuntimeServices());
  // Also checked when SmmInit returns an error: the swapped table stays in place and is not rolled
  // back.
  EXPECT_EQ(gDriverTables.RuntimeServices, smm->smmRuntimeServices());
  EXPECT_EQ(SmiRuntimeServices(), smm->smmRuntimeServices());
  EXPECT_EQ(gDriverTables.SmmStatusCode, smm->statusCode());
  EXPECT_TRUE(standIn.registerCalls.empty());
}

// The error values show that a failing SmmInit decides the loader's result, even though everything
// before it succeeded.
INSTANTIATE_TEST_SUITE_P(Statuses, SmmLoaderInitStatusTest,
                         ::testing::Values(EFI_SUCCESS, EFI_NOT_FOUND, EFI_DEVICE_ERROR), StatusLabel);

TEST_F(SmmLoaderTest, SmmPhaseWithoutSmmRuntimeTableOrStatusCodeKeepsTheBootTimeTable) {
  StartSmm(sim::SmmOptions{.smmRuntimeServices = false});
  Install(kSmmBaseProtocolGuid, standIn.protocol());
  standIn.inSmm = TRUE;
  // Neither missing table is an error: the load succeeds and SmmInit still runs.
  EXPECT_EQ(Enter(MakeImageHandle()), EFI_SUCCESS);

  EXPECT_EQ(gProbe.calls, 1);
  EXPECT_EQ(gProbe.runtimeSeen, firmware.runtimeServices());
  EXPECT_EQ(gDriverTables.RuntimeServices, firmware.runtimeServices());
  // The boot-time table stays for SmmInit, but SMI handlers get none.
  EXPECT_EQ(SmiRuntimeServices(), nullptr);
  EXPECT_EQ(gDriverTables.SmmStatusCode, nullptr);
}

}  // namespace
}  // namespace smm_test
