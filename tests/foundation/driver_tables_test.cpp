// The shared routines of every driver, run against the simulated firmware core.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "foundation/driver_tables.h"
#include "platform/guids.h"
#include "platform/hob.h"
#include "sim/firmware/firmware.h"
#include "tests/support/concat.h"

namespace {

using test_support::Concat;
using Bytes = std::vector<uint8_t>;

// Gives each test its own simulated firmware, while gDriverTables is a global that outlives it.
// image starts null and is passed to Install by address, so the capture has to come after the
// install.
class DriverTablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A capture is ignored once one has been made, so without this reset a test would keep
    // pointers into the firmware object of the test before it.
    gDriverTables = DriverTables{};  // as at image load
    fw.protocols().Install(&image, kLoadedImageProtocolGuid, &imageMarker);
    CaptureDriverTables(image, fw.systemTable());
  }

  Bytes PathBytes(const EFI_DEVICE_PATH_PROTOCOL* path, size_t size) {
    const auto* p = reinterpret_cast<const uint8_t*>(path);
    return Bytes(p, p + size);
  }
  // Size of the pool block a routine returned; 0 when it is not one.
  size_t PoolSize(const void* pointer) {
    auto block = fw.pool().BlockAt(pointer);
    return block ? block->size : 0;
  }

  sim::Firmware fw;
  int imageMarker = 0;
  EFI_HANDLE image = nullptr;
};

// The result points into the vector, so it is valid only while that vector lives and is not
// resized.
const auto* AsPath(const Bytes& bytes) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(bytes.data());
}

// A node of `length` bytes (header included) of the given type, filled with `fill`.
Bytes Node(uint8_t type, uint8_t subType, uint16_t length, uint8_t fill = 0xAB) {
  // length must be at least 4, because the header bytes are written without a check. Length is
  // stored low byte first: 24 becomes 0x18, 0x00.
  Bytes node(length, fill);
  node[0] = type;
  node[1] = subType;
  node[2] = static_cast<uint8_t>(length);
  node[3] = static_cast<uint8_t>(length >> 8);
  return node;
}

// The node that ends a whole device path: type 0x7F, subtype 0xFF, Length 4.
const Bytes kEnd = {0x7F, 0xFF, 0x04, 0x00};

// SetUp has already captured, so this second call, with a copied table and another handle, must
// leave all four fields alone.
TEST_F(DriverTablesTest, FirstCaptureWins) {
  EFI_SYSTEM_TABLE other = *fw.systemTable();
  int otherImage = 0;
  CaptureDriverTables(&otherImage, &other);
  EXPECT_EQ(gDriverTables.SystemTable, fw.systemTable());
  EXPECT_EQ(gDriverTables.BootServices, fw.bootServices());
  EXPECT_EQ(gDriverTables.RuntimeServices, fw.runtimeServices());
  EXPECT_EQ(gDriverTables.ImageHandle, image);
}

// The length is the sum of the nodes plus 4 for the end node. A node of Type 0 or with a Length
// below 4 stops the walk, and then just the bytes before it count: a 6-byte node followed by a
// Type 0 node gives 6, with no end node included.
TEST_F(DriverTablesTest, DevicePathLength) {
  struct Case {
    const char* what;
    Bytes path;
    size_t length;
  } cases[] = {
      {"end node only", kEnd, 4},
      {"end node written FF FF", {0xFF, 0xFF, 0x04, 0x00}, 4},
      {"end node counts 4 whatever its Length", {0x7F, 0xFF, 0x10, 0x00}, 4},
      {"one 24-byte node and the end", Concat({Node(1, 1, 24), kEnd}), 28},
      {"FF FF end after a node", Concat({Node(1, 1, 24), {0xFF, 0xFF, 0x04, 0x00}}), 28},
      {"second node of Length 0", Concat({Node(1, 1, 24), {0x02, 0x01, 0x00, 0x00}}), 24},
      {"node of Type 0", Concat({Node(1, 1, 6), Node(0, 1, 8), kEnd}), 6},
      {"Length shorter than a header", Concat({Node(1, 1, 8), {0x02, 0x01, 0x02, 0x00}, kEnd}), 8},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DevicePathLength(AsPath(c.path)), c.length) << c.what;
  }
  EXPECT_EQ(DevicePathLength(nullptr), 0u);
}

TEST_F(DriverTablesTest, CopyDevicePathIsPoolCopyOfTheMeasuredLength) {
  // 24 bytes of node, 4 of end node and 2 stray bytes: 30 in the vector, of which 28 are measured
  // and copied.
  Bytes path = Concat({Node(1, 1, 24), kEnd, {0xEE, 0xEE}});  // trailing bytes not copied
  EFI_DEVICE_PATH_PROTOCOL* copy = CopyDevicePath(AsPath(path));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(PoolSize(copy), 28u);
  EXPECT_EQ(PathBytes(copy, 28), Bytes(path.begin(), path.begin() + 28));
  EXPECT_EQ(CopyDevicePath(nullptr), nullptr);

  // The 1 counts from this call on, not from the start of the test: the copy above has already
  // allocated successfully.
  fw.FailCall("AllocatePool", 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(CopyDevicePath(AsPath(path)), nullptr);
}

// The first path loses its end node and the second keeps its own, so 28 and 30 bytes join to 24 +
// 30 = 54. A null side counts as an empty path, and two nulls give a lone end node rather than
// null.
TEST_F(DriverTablesTest, JoinDevicePaths) {
  Bytes a = Concat({Node(1, 1, 24, 0xAA), kEnd});                        // 28 bytes
  Bytes b = Concat({Node(2, 1, 12, 0xBB), Node(4, 6, 14, 0xCC), kEnd});  // 30 bytes

  EFI_DEVICE_PATH_PROTOCOL* endOnly = JoinDevicePaths(nullptr, nullptr);
  ASSERT_NE(endOnly, nullptr);
  EXPECT_EQ(PoolSize(endOnly), 4u);
  EXPECT_EQ(PathBytes(endOnly, 4), kEnd);

  EFI_DEVICE_PATH_PROTOCOL* onlyA = JoinDevicePaths(AsPath(a), nullptr);
  ASSERT_NE(onlyA, nullptr);
  // Even with nothing to join, the result is a new block and not the input pointer, so the two can
  // be released separately.
  EXPECT_NE(static_cast<const void*>(onlyA), a.data());
  EXPECT_EQ(PathBytes(onlyA, 28), a);
  EFI_DEVICE_PATH_PROTOCOL* onlyB = JoinDevicePaths(nullptr, AsPath(b));
  ASSERT_NE(onlyB, nullptr);
  EXPECT_EQ(PathBytes(onlyB, 30), b);

  EFI_DEVICE_PATH_PROTOCOL* joined = JoinDevicePaths(AsPath(a), AsPath(b));
  ASSERT_NE(joined, nullptr);
  EXPECT_EQ(PoolSize(joined), 54u);
  EXPECT_EQ(PathBytes(joined, 54), Concat({Bytes(a.begin(), a.begin() + 24), b}));
  // Measuring the result again shows that no end node is left in the middle; one there would stop
  // the walk at 28.
  EXPECT_EQ(DevicePathLength(joined), 54u);

  fw.FailCall("AllocatePool", 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(JoinDevicePaths(AsPath(a), AsPath(b)), nullptr);
}

const CHAR16 kName[] = u"Setup";

// With a null buffer the incoming size is treated as 0. The first read then fails with
// EFI_BUFFER_TOO_SMALL and yields 41, a block of 41 bytes is allocated, and the second read fills
// it.
TEST_F(DriverTablesTest, ReadVariableResizingWithNullBufferAsksSizeThenReads) {
  Bytes data(41);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 3);
  ASSERT_EQ(fw.variables().Set(kName, kSetupVariableGuid, 0x07, data), EFI_SUCCESS);
  // Empties the log so that the counts below cover only what ReadVariableResizing does.
  fw.log().ClearCalls();

  void* buffer = nullptr;
  UINTN size = 1234;  // ignored with a null buffer
  UINT32 attributes = 0;
  EXPECT_EQ(ReadVariableResizing(kName, &kSetupVariableGuid, &attributes, &size, &buffer), EFI_SUCCESS);
  auto reads = fw.log().CallsOf("GetVariable");
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0].Arg("size"), 0u);
  EXPECT_EQ(reads[0].status, EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(reads[1].Arg("size"), 41u);
  auto allocations = fw.log().CallsOf("AllocatePool");
  ASSERT_EQ(allocations.size(), 1u);
  EXPECT_EQ(allocations[0].Arg("size"), 41u);
  EXPECT_EQ(allocations[0].Arg("type"), uint64_t{EfiBootServicesData});
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(size, 41u);
  EXPECT_EQ(attributes, 0x07u);
  EXPECT_EQ(Bytes(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + 41), data);
}

// The sizing read succeeds in its purpose and the block is allocated before the second read fails.
// The caller therefore has to free a non-null buffer even when the status is an error.
TEST_F(DriverTablesTest, ReadVariableResizingReturnsTheSecondCallsStatus) {
  fw.variables().Set(kName, kSetupVariableGuid, 0x07, Bytes(41, 1));
  fw.FailCall("GetVariable", 2, EFI_DEVICE_ERROR);
  void* buffer = nullptr;
  UINTN size = 0;
  EXPECT_EQ(ReadVariableResizing(kName, &kSetupVariableGuid, nullptr, &size, &buffer), EFI_DEVICE_ERROR);
  EXPECT_NE(buffer, nullptr);  // the buffer stays the caller's
}

// The caller's 8 bytes are tried first; when they prove too small the routine frees that block and
// puts a new one of 41 bytes in its place. A buffer passed in must therefore come from the pool,
// and any other copy of its pointer is stale afterwards.
TEST_F(DriverTablesTest, ReadVariableResizingReplacesATooSmallBuffer) {
  fw.variables().Set(kName, kSetupVariableGuid, 0x07, Bytes(41, 7));
  void* small = AllocateBootPool(8);
  void* buffer = small;
  UINTN size = 8;
  EXPECT_EQ(ReadVariableResizing(kName, &kSetupVariableGuid, nullptr, &size, &buffer), EFI_SUCCESS);
  EXPECT_EQ(fw.log().CallsOf("GetVariable")[0].Arg("size"), 8u);
  auto frees = fw.log().CallsOf("FreePool");
  ASSERT_EQ(frees.size(), 1u);
  EXPECT_EQ(frees[0].Arg("address"), reinterpret_cast<uint64_t>(small));
  EXPECT_EQ(PoolSize(buffer), 41u);
  EXPECT_TRUE(fw.diagnostics().empty());
}

// Any status other than a too-small buffer ends the routine at once: a missing variable costs one
// read and no allocation.
TEST_F(DriverTablesTest, ReadVariableResizingFailurePaths) {
  void* buffer = nullptr;
  UINTN size = 0;
  EXPECT_EQ(ReadVariableResizing(kName, &kSetupVariableGuid, nullptr, &size, &buffer), EFI_NOT_FOUND);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(fw.log().CallsOf("GetVariable").size(), 1u);
  EXPECT_TRUE(fw.log().CallsOf("AllocatePool").empty());

  fw.variables().Set(kName, kSetupVariableGuid, 0x07, Bytes(41, 1));
  fw.FailCall("AllocatePool", 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(ReadVariableResizing(kName, &kSetupVariableGuid, nullptr, &size, &buffer), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(buffer, nullptr);
  // The log is not cleared in between, so this is one read from the missing variable plus the
  // sizing read made before the allocation failed.
  EXPECT_EQ(fw.log().CallsOf("GetVariable").size(), 2u);  // no read into a missing buffer
}

TEST_F(DriverTablesTest, AllocateBootPoolYieldsNullOnFailure) {
  void* block = AllocateBootPool(16);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(fw.pool().BlockAt(block)->type, EfiBootServicesData);
  fw.FailCall("AllocatePool", 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(AllocateBootPool(16), nullptr);
}

// The search goes in table order: entry 0 has another GUID, entry 1 matches and is returned, and
// the duplicate in entry 2 is not reached. A GUID that is absent gives null.
TEST_F(DriverTablesTest, FindSystemConfigurationTableReturnsTheFirstMatch) {
  int first = 0, second = 0, other = 0;
  // The firmware service keeps one entry per GUID, so the duplicate is built by hand.
  EFI_CONFIGURATION_TABLE entries[3] = {
      {kSetupVariableGuid, &other}, {kRomTableFileGuid, &first}, {kRomTableFileGuid, &second}};
  EFI_SYSTEM_TABLE st = *fw.systemTable();
  st.NumberOfTableEntries = 3;
  st.ConfigurationTable = entries;
  // SetUp's capture would otherwise win, and the search would run over the firmware's own table
  // instead of st.
  gDriverTables = DriverTables{};
  CaptureDriverTables(image, &st);
  EXPECT_EQ(FindSystemConfigurationTable(&kRomTableFileGuid), &first);
  EXPECT_EQ(FindSystemConfigurationTable(&kMyGuidVariableGuid), nullptr);
  EXPECT_EQ(FindSmmConfigurationTable(&kRomTableFileGuid), nullptr);  // no SMM table known
}

// Without a HOB list the mode reads as 0, and a list installed afterwards is still found, so a
// failed lookup must not be remembered as the answer.
TEST_F(DriverTablesTest, BootModeComesFromTheHobList) {
  EXPECT_EQ(GetBootMode(), 0u);
  fw.InstallHobList(BOOT_ON_S4_RESUME);
  EXPECT_EQ(GetBootMode(), BOOT_ON_S4_RESUME);
}

// Passed as the notify context; it has to outlive the event that points to it.
struct Counter {
  int calls = 0;
  EFI_EVENT event = nullptr;
  bool closeOnCall = false;
};

void EFIAPI CountNotify(EFI_EVENT event, void* context) {
  auto* counter = static_cast<Counter*>(context);
  ++counter->calls;
  // Closes the event from inside its own notify, using the handle passed in rather than the one
  // stored in the counter.
  if (counter->closeOnCall) gDriverTables.BootServices->CloseEvent(event);
}

// A null notify function is accepted although the event is still created as EVT_NOTIFY_SIGNAL, a
// type for which UEFI requires a function, so the routine has to supply one itself. creates[0] is
// that silent event.
TEST_F(DriverTablesTest, ReadyToBootEventWithAndWithoutNotifyFunction) {
  EFI_EVENT silent = nullptr;
  ASSERT_EQ(CreateReadyToBootEvent(TPL_CALLBACK, nullptr, nullptr, &silent), EFI_SUCCESS);
  ASSERT_NE(silent, nullptr);
  EXPECT_TRUE(fw.events().IsOpen(silent));
  Counter counter;
  ASSERT_EQ(CreateReadyToBootEvent(TPL_CALLBACK, CountNotify, &counter, &counter.event), EFI_SUCCESS);
  auto creates = fw.log().CallsOf("CreateEventEx");
  ASSERT_EQ(creates.size(), 2u);
  EXPECT_EQ(creates[0].subject, "7CE88FB3-4BD7-4679-87A8-A8D8DEE50D2B");
  EXPECT_EQ(creates[0].Arg("type"), uint64_t{EVT_NOTIFY_SIGNAL});
  EXPECT_EQ(creates[0].Arg("tpl"), uint64_t{TPL_CALLBACK});
  fw.SignalReadyToBoot();
  fw.SignalReadyToBoot();
  EXPECT_EQ(counter.calls, 2);  // the group may be signalled more than once

  fw.FailCall("CreateEventEx", 1, EFI_OUT_OF_RESOURCES);
  EFI_EVENT failed = nullptr;
  EXPECT_EQ(CreateReadyToBootEvent(TPL_CALLBACK, nullptr, nullptr, &failed), EFI_OUT_OF_RESOURCES);
}

TEST_F(DriverTablesTest, ProtocolNotifyEventRunsOnEachInstallAndMayCloseItself) {
  Counter counter;
  counter.closeOnCall = true;
  void* registration = nullptr;
  CreateProtocolNotifyEvent(&kRomTableProtocolGuid, CountNotify, &counter, &counter.event, &registration);
  ASSERT_NE(registration, nullptr);
  int first = 0, second = 0;
  // Two handles are needed because one handle cannot hold the same protocol twice.
  EFI_HANDLE h1 = nullptr, h2 = nullptr;
  fw.bootServices()->InstallProtocolInterface(&h1, &kRomTableProtocolGuid, EFI_NATIVE_INTERFACE, &first);
  EXPECT_EQ(counter.calls, 1);
  fw.bootServices()->InstallProtocolInterface(&h2, &kRomTableProtocolGuid, EFI_NATIVE_INTERFACE, &second);
  // An event still open would have raised the count to 2.
  EXPECT_EQ(counter.calls, 1);  // closed inside its notify
}

// The create routine's result is not looked at here; what matters is that no registration is
// attempted with an event that does not exist.
TEST_F(DriverTablesTest, ProtocolNotifyEventSkipsRegistrationWhenTheEventFails) {
  fw.FailCall("CreateEvent", 1, EFI_OUT_OF_RESOURCES);
  Counter counter;
  void* registration = nullptr;
  CreateProtocolNotifyEvent(&kRomTableProtocolGuid, CountNotify, &counter, &counter.event, &registration);
  EXPECT_TRUE(fw.log().CallsOf("RegisterProtocolNotify").empty());
}

TEST_F(DriverTablesTest, ByteOperations) {
  uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Source bytes 0-4 overlap target bytes 2-6. Copying upwards would read bytes already
  // overwritten and give 1 2 1 2 1 2 1 8, so the copy has to run from the top down.
  CopyBytes(bytes + 2, bytes, 5);  // overlapping, forward
  EXPECT_EQ(Bytes(bytes, bytes + 8), (Bytes{1, 2, 1, 2, 3, 4, 5, 8}));
  // Here the target lies below the source, so the copy has to run upwards; from the top down, byte
  // 4 would become 8 before it is read for byte 1.
  CopyBytes(bytes, bytes + 3, 5);  // overlapping, backward
  EXPECT_EQ(Bytes(bytes, bytes + 8), (Bytes{2, 3, 4, 5, 8, 4, 5, 8}));
  // The value comes before the count. Byte 3, just past the three filled, must stay 5.
  FillBytes(bytes, 0xEE, 3);
  EXPECT_EQ(bytes[2], 0xEE);
  EXPECT_EQ(bytes[3], 5);
  EXPECT_EQ(CompareBytes("abc", "abc", 3), 0);
  EXPECT_NE(CompareBytes("abc", "abd", 3), 0);
  EXPECT_EQ(ByteStringLength("S4NV"), 4u);
  EXPECT_TRUE(GuidsEqual(&kHobListGuid, &kHobListGuid));
  EXPECT_FALSE(GuidsEqual(&kHobListGuid, &kMyGuidVariableGuid));
}

}  // namespace
