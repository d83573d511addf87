/*
 * Pool blocks are allocated and freed through the boot services, then checked against the arena's
 * bounds, the leak report and the diagnostics. Each test owns a local Firmware, which must be gone
 * before the next is built because just one may live at a time.
 */
#include <gtest/gtest.h>

#include "sim/firmware/firmware.h"

namespace {

TEST(PoolTest, BlocksLieBelow4GiBInsideTheArenaAndAreAccountedByType) {
  sim::Firmware fw;
  EFI_BOOT_SERVICES* bs = fw.bootServices();
  void* data = nullptr;
  void* nvs = nullptr;
  ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, 100, &data), EFI_SUCCESS);
  ASSERT_EQ(bs->AllocatePool(EfiACPIMemoryNVS, 3, &nvs), EFI_SUCCESS);
  auto address = reinterpret_cast<uint64_t>(data);
  EXPECT_LT(address + 100, uint64_t{1} << 32);
  EXPECT_GE(address, fw.pool().base());
  EXPECT_LE(address + 100, fw.pool().base() + fw.pool().size());
  EXPECT_EQ(address % 16, 0u);

  sim::LeakReport leaks = fw.Leaks();
  // Accounting uses the requested size: 100 bytes, not a size rounded up to the 16-byte alignment.
  EXPECT_EQ(leaks.byType[EfiBootServicesData].outstandingBytes, 100u);
  EXPECT_EQ(leaks.byType[EfiACPIMemoryNVS].outstandingBlocks, 1u);
  EXPECT_EQ(bs->FreePool(data), EFI_SUCCESS);
  // The NVS block is still held.
  EXPECT_EQ(fw.Leaks().blocks.size(), 1u);
  EXPECT_TRUE(fw.diagnostics().empty());
}

TEST(PoolTest, FreeOfForeignOrFreedPointerIsADiagnosticNotACrash) {
  sim::Firmware fw;
  EFI_BOOT_SERVICES* bs = fw.bootServices();
  int onStack = 0;
  EXPECT_EQ(bs->FreePool(&onStack), EFI_INVALID_PARAMETER);
  void* block = nullptr;
  bs->AllocatePool(EfiBootServicesData, 8, &block);
  // A pointer inside a live block is refused too, and the block stays allocated for the next free.
  EXPECT_EQ(bs->FreePool(static_cast<char*>(block) + 4), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->FreePool(block), EFI_SUCCESS);
  EXPECT_EQ(bs->FreePool(block), EFI_INVALID_PARAMETER);
  // One each for the stack address, the inner pointer and the second free.
  ASSERT_EQ(fw.diagnostics().size(), 3u);
  EXPECT_EQ(fw.diagnostics()[0].kind, "free-pool-foreign");
}

TEST(PoolTest, InvalidTypeAndNullResultAreRejected) {
  sim::Firmware fw;
  EFI_BOOT_SERVICES* bs = fw.bootServices();
  void* block = nullptr;
  EXPECT_EQ(bs->AllocatePool(EfiConventionalMemory, 8, &block), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, 8, nullptr), EFI_INVALID_PARAMETER);
  // 1 TiB cannot fit below 4 GiB.
  EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, size_t{1} << 40, &block), EFI_OUT_OF_RESOURCES);
}

TEST(PoolTest, SecondLiveFirmwareIsRefused) {
  sim::Firmware fw;
  // The failed constructor must leave the first instance current.
  EXPECT_THROW(sim::Firmware second, std::logic_error);
  EXPECT_EQ(&sim::Firmware::Current(), &fw);
}

}  // namespace
