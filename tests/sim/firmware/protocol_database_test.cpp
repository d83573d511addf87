/*
 * Protocol interfaces are installed on handles, then found, watched, opened and removed through
 * the boot services, with the firmware's own records checked alongside. An interface is just an
 * address to the database, so plain ints serve for most of them. The later tests build on the
 * earlier rules: a BY_DRIVER open is exclusive, and connecting drivers relies on that to start a
 * driver once per controller.
 */
#include <gtest/gtest.h>

#include "platform/driver_model.h"
#include "platform/guids.h"
#include "sim/firmware/firmware.h"

namespace {

constexpr EFI_GUID kWidgetGuid = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};

// For events whose registration key is polled: a signal event cannot be created without a notify
// function.
void EFIAPI IgnoreEvent(EFI_EVENT, void*) {}

class ProtocolDatabaseTest : public ::testing::Test {
 protected:
  sim::Firmware fw;
  EFI_BOOT_SERVICES* bs = fw.bootServices();
  // Only their addresses matter; the values are not read.
  int widgetA = 1, widgetB = 2, widgetC = 3;
};

TEST_F(ProtocolDatabaseTest, InstallMakesHandleAndRefusesDuplicateOnOneHandle) {
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(bs->InstallProtocolInterface(&handle, &kWidgetGuid, EFI_NATIVE_INTERFACE, &widgetA), EFI_SUCCESS);
  ASSERT_NE(handle, nullptr);
  // The refusal must keep the first interface, which the lookup below confirms.
  EXPECT_EQ(bs->InstallProtocolInterface(&handle, &kWidgetGuid, EFI_NATIVE_INTERFACE, &widgetB), EFI_INVALID_PARAMETER);
  void* found = nullptr;
  EXPECT_EQ(bs->HandleProtocol(handle, &kWidgetGuid, &found), EFI_SUCCESS);
  EXPECT_EQ(found, &widgetA);
  // Removal needs the exact interface pointer as well as the GUID, so a wrong pointer removes
  // nothing.
  EXPECT_EQ(bs->UninstallProtocolInterface(handle, &kWidgetGuid, &widgetB), EFI_NOT_FOUND);
  EXPECT_EQ(bs->UninstallProtocolInterface(handle, &kWidgetGuid, &widgetA), EFI_SUCCESS);
  // The handle died with its last interface.
  EXPECT_EQ(bs->HandleProtocol(handle, &kWidgetGuid, &found), EFI_INVALID_PARAMETER);
}

// A registration key works as a cursor over interfaces installed after it was made: each
// successful lookup moves past one, giving B, then C, then not found. A null key has no position
// and keeps returning A.
TEST_F(ProtocolDatabaseTest, LocateProtocolReturnsFirstInstalledAndFollowsRegistrationKeys) {
  EFI_HANDLE h1 = nullptr, h2 = nullptr, h3 = nullptr;
  bs->InstallProtocolInterface(&h1, &kWidgetGuid, EFI_NATIVE_INTERFACE, &widgetA);

  EFI_EVENT event = nullptr;
  ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, IgnoreEvent, nullptr, &event), EFI_SUCCESS);
  void* key = nullptr;
  ASSERT_EQ(bs->RegisterProtocolNotify(&kWidgetGuid, event, &key), EFI_SUCCESS);

  void* found = nullptr;
  // Nothing new since registration.
  EXPECT_EQ(bs->LocateProtocol(&kWidgetGuid, key, &found), EFI_NOT_FOUND);
  EXPECT_EQ(found, nullptr);

  bs->InstallProtocolInterface(&h2, &kWidgetGuid, EFI_NATIVE_INTERFACE, &widgetB);
  bs->InstallProtocolInterface(&h3, &kWidgetGuid, EFI_NATIVE_INTERFACE, &widgetC);
  EXPECT_EQ(bs->LocateProtocol(&kWidgetGuid, nullptr, &found), EFI_SUCCESS);
  EXPECT_EQ(found, &widgetA);
  EXPECT_EQ(bs->LocateProtocol(&kWidgetGuid, key, &found), EFI_SUCCESS);
  EXPECT_EQ(found, &widgetB);
  EXPECT_EQ(bs->LocateProtocol(&kWidgetGuid, key, &found), EFI_SUCCESS);
  EXPECT_EQ(found, &widgetC);
  EXPECT_EQ(bs->LocateProtocol(&kWidgetGuid, key, &found), EFI_NOT_FOUND);
}

struct NotifyProbe {
  EFI_BOOT_SERVICES* bs;
  int calls = 0;
  EFI_TPL tplSeen = 0;
  bool sawInterface = false;
};

void EFIAPI ProbeNotify(EFI_EVENT, void* context) {
  auto* probe = static_cast<NotifyProbe*>(context);
  ++probe->calls;
  // RaiseTPL returns the previous level, so raising and restoring at once reads the current TPL.
  // TPL_HIGH_LEVEL is used because a raise may not go below the current level, whatever that is.
  probe->tplSeen = probe->bs->RaiseTPL(TPL_HIGH_LEVEL);
  probe->bs->RestoreTPL(probe->tplSeen);
  void* found = nullptr;
  // True only if the new interface is already in the database when the notify runs.
  probe->sawInterface = probe->bs->LocateProtocol(&kWidgetGuid, nullptr, &found) == EFI_SUCCESS;
}

TEST_F(ProtocolDatabaseTest, WatcherRunsInsideInstallBelowItsTplAndOnRestoreOtherwise) {
  NotifyProbe probe{bs};
  EFI_EVENT event = nullptr;
  void* key = nullptr;
  bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, ProbeNotify, &probe, &event);
  bs->RegisterProtocolNotify(&kWidgetGuid, event, &key);

  EFI_HANDLE handle = nullptr;
  bs->InstallProtocolInterface(&handle, &kWidgetGuid, EFI_NATIVE_INTERFACE, &widgetA);
  EXPECT_EQ(probe.calls, 1);  // before InstallProtocolInterface returned
  EXPECT_EQ(probe.tplSeen, TPL_CALLBACK);
  EXPECT_TRUE(probe.sawInterface);

  // At the event's own TPL the notify cannot preempt the caller, so the install just queues it and
  // RestoreTPL runs it.
  EFI_TPL old = bs->RaiseTPL(TPL_CALLBACK);
  EFI_HANDLE other = nullptr;
  bs->InstallProtocolInterface(&other, &kWidgetGuid, EFI_NATIVE_INTERFACE, &widgetB);
  EXPECT_EQ(probe.calls, 1);  // caller already at the event's TPL
  bs->RestoreTPL(old);
  EXPECT_EQ(probe.calls, 2);
}

TEST_F(ProtocolDatabaseTest, InstallMultipleTakesVariadicPairsAndIsAllOrNothing) {
  EFI_HANDLE image = nullptr;
  bs->InstallProtocolInterface(&image, &kLoadedImageProtocolGuid, EFI_NATIVE_INTERFACE, &widgetA);
  EFI_HANDLE handle = image;
  // The list is pairs of GUID pointer and interface, and the final nullptr ends it; without it the
  // call would read past the arguments. Passing an existing handle adds to that handle.
  ASSERT_EQ(bs->InstallMultipleProtocolInterfaces(&handle, &kWidgetGuid, &widgetB, &kComponentNameProtocolGuid,
                                                  &widgetC, nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(handle, image);
  // The loaded image installed first plus the two new ones.
  EXPECT_EQ(fw.protocols().ProtocolsOn(image).size(), 3u);

  // A duplicate in the list leaves nothing behind.
  EFI_HANDLE fresh = nullptr;
  EXPECT_EQ(bs->InstallMultipleProtocolInterfaces(&fresh, &kDriverBindingProtocolGuid, &widgetA,
                                                  &kDriverBindingProtocolGuid, &widgetB, nullptr),
            EFI_INVALID_PARAMETER);
  // The first pair was valid alone, so its install has to be undone along with the handle made for
  // it.
  EXPECT_EQ(fresh, nullptr);
  void* found = nullptr;
  EXPECT_EQ(bs->LocateProtocol(&kDriverBindingProtocolGuid, nullptr, &found), EFI_NOT_FOUND);

  EXPECT_EQ(bs->UninstallMultipleProtocolInterfaces(image, &kWidgetGuid, &widgetB, &kComponentNameProtocolGuid,
                                                    &widgetC, nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(fw.protocols().ProtocolsOn(image).size(), 1u);
}

TEST_F(ProtocolDatabaseTest, LocateHandleBufferIsCallerFreedPool) {
  EFI_HANDLE h1 = nullptr, h2 = nullptr;
  bs->InstallProtocolInterface(&h1, &kWidgetGuid, EFI_NATIVE_INTERFACE, &widgetA);
  bs->InstallProtocolInterface(&h2, &kPciIoProtocolGuid, EFI_NATIVE_INTERFACE, &widgetB);
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  // The array comes from pool, so each successful call needs its own FreePool. A lookup that finds
  // nothing leaves none to free, which the empty leak report at the end confirms.
  ASSERT_EQ(bs->LocateHandleBuffer(ByProtocol, &kWidgetGuid, nullptr, &count, &handles), EFI_SUCCESS);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(handles[0], h1);
  EXPECT_EQ(bs->FreePool(handles), EFI_SUCCESS);
  ASSERT_EQ(bs->LocateHandleBuffer(AllHandles, nullptr, nullptr, &count, &handles), EFI_SUCCESS);
  // AllHandles ignores the protocol, so the PCI handle counts as well.
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(bs->FreePool(handles), EFI_SUCCESS);
  EXPECT_EQ(bs->LocateHandleBuffer(ByProtocol, &kRomTableProtocolGuid, nullptr, &count, &handles), EFI_NOT_FOUND);
  EXPECT_TRUE(fw.Leaks().empty());
}

// Handles identify the agents. The error tells who holds the protocol: the same agent asking again
// gets already started, another agent gets access denied.
TEST_F(ProtocolDatabaseTest, OpenByDriverIsExclusivePerAgent) {
  EFI_HANDLE controller = nullptr, driverA = nullptr, driverB = nullptr;
  bs->InstallProtocolInterface(&controller, &kPciIoProtocolGuid, EFI_NATIVE_INTERFACE, &widgetA);
  bs->InstallProtocolInterface(&driverA, &kLoadedImageProtocolGuid, EFI_NATIVE_INTERFACE, &widgetB);
  bs->InstallProtocolInterface(&driverB, &kLoadedImageProtocolGuid, EFI_NATIVE_INTERFACE, &widgetC);
  void* pci = nullptr;
  EXPECT_EQ(bs->OpenProtocol(controller, &kPciIoProtocolGuid, &pci, driverA, controller, EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_SUCCESS);
  EXPECT_EQ(pci, &widgetA);
  EXPECT_EQ(bs->OpenProtocol(controller, &kPciIoProtocolGuid, &pci, driverA, controller, EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_ALREADY_STARTED);
  EXPECT_EQ(bs->OpenProtocol(controller, &kPciIoProtocolGuid, &pci, driverB, controller, EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_ACCESS_DENIED);
  // Shared opens are still allowed, and the holder cannot be uninstalled from under it.
  EXPECT_EQ(
      bs->OpenProtocol(controller, &kPciIoProtocolGuid, &pci, driverB, controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL),
      EFI_SUCCESS);
  EXPECT_EQ(bs->UninstallProtocolInterface(controller, &kPciIoProtocolGuid, &widgetA), EFI_ACCESS_DENIED);
  EXPECT_EQ(
      bs->OpenProtocol(controller, &kRomTableProtocolGuid, &pci, driverA, controller, EFI_OPEN_PROTOCOL_BY_DRIVER),
      EFI_UNSUPPORTED);

  EXPECT_EQ(bs->CloseProtocol(controller, &kPciIoProtocolGuid, driverA, controller), EFI_SUCCESS);
  // The first close removed this agent's open record, so there is nothing left to close. That also
  // frees the exclusive claim for driverB.
  EXPECT_EQ(bs->CloseProtocol(controller, &kPciIoProtocolGuid, driverA, controller), EFI_NOT_FOUND);
  EXPECT_EQ(bs->OpenProtocol(controller, &kPciIoProtocolGuid, &pci, driverB, controller, EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_SUCCESS);
}

// A driver binding that claims controllers carrying PCI I/O, opening it BY_DRIVER.
struct TestDriver {
  // Must stay the first member: the callbacks receive a pointer to it and cast that back to
  // TestDriver.
  EFI_DRIVER_BINDING_PROTOCOL binding;
  EFI_BOOT_SERVICES* bs;
  int starts = 0;
};

// Tests for support by making the same exclusive open that start will make, then closing it. Left
// open, it would make the open in TestStart fail as already started.
EfiStatus EFIAPI TestSupported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL*) {
  auto* driver = reinterpret_cast<TestDriver*>(This);
  void* pci = nullptr;
  EfiStatus status = driver->bs->OpenProtocol(controller, &kPciIoProtocolGuid, &pci, This->DriverBindingHandle,
                                              controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  // Passes the open's own error on, so a controller this driver already manages reports already
  // started.
  if (EfiError(status)) return status;
  driver->bs->CloseProtocol(controller, &kPciIoProtocolGuid, This->DriverBindingHandle, controller);
  return EFI_SUCCESS;
}

// Keeps the open on success. That record marks the controller as taken and makes a later support
// check fail; starts counts successful opens only.
EfiStatus EFIAPI TestStart(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL*) {
  auto* driver = reinterpret_cast<TestDriver*>(This);
  void* pci = nullptr;
  EfiStatus status = driver->bs->OpenProtocol(controller, &kPciIoProtocolGuid, &pci, This->DriverBindingHandle,
                                              controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (!EfiError(status)) ++driver->starts;
  return status;
}

EfiStatus EFIAPI TestStop(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE, UINTN, EFI_HANDLE*) {
  return EFI_SUCCESS;
}

TEST_F(ProtocolDatabaseTest, ConnectAllStartsBindingOnceOnSupportedControllers) {
  EFI_HANDLE controller = nullptr, unrelated = nullptr, image = nullptr;
  bs->InstallProtocolInterface(&controller, &kPciIoProtocolGuid, EFI_NATIVE_INTERFACE, &widgetA);
  bs->InstallProtocolInterface(&unrelated, &kWidgetGuid, EFI_NATIVE_INTERFACE, &widgetB);
  bs->InstallProtocolInterface(&image, &kLoadedImageProtocolGuid, EFI_NATIVE_INTERFACE, &widgetC);
  // Built after the image handle exists, because it is copied here as both the image and the
  // driver binding handle. The latter is the agent in the open records.
  TestDriver driver{{TestSupported, TestStart, TestStop, 0x10, image, image}, bs};
  {
    // While this scope lives, database changes are attributed to the named image; the braces end
    // it before the connect.
    auto scope = fw.RunningImage("TestDriver");
    bs->InstallProtocolInterface(&image, &kDriverBindingProtocolGuid, EFI_NATIVE_INTERFACE, &driver.binding);
  }
  fw.ConnectAll();
  EXPECT_EQ(driver.starts, 1);
  fw.ConnectAll();  // already started: Supported sees EFI_ALREADY_STARTED
  EXPECT_EQ(driver.starts, 1);
  // This handle carries no PCI I/O, so the support check fails and no driver is found.
  EXPECT_EQ(bs->ConnectController(unrelated, nullptr, nullptr, FALSE), EFI_NOT_FOUND);
  auto opens = fw.protocols().OpenRecords(controller, kPciIoProtocolGuid);
  // The support check closed its own open, so only the one from start remains.
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].agent, image);
  EXPECT_EQ(fw.protocols().history().back().image, "TestDriver");
}

}  // namespace
