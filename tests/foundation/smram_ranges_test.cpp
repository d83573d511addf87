// The SMRAM check SMM code applies to outside addresses: the ranges come from the platform's SMM
// access protocol at initialisation, and a buffer passes only when no byte of it lies in SMRAM.
#include <gtest/gtest.h>

#include <vector>

#include "foundation/smram_ranges.h"
#include "tests/support/smm_fixture.h"

namespace smm_test {
namespace {

class SmramRangesTest : public SmmFixture {
 protected:
  void SetUp() override {
    StartSmm();
    gDriverTables = DriverTables{};
    CaptureDriverTables(nullptr, firmware.systemTable());
  }

  // The values written to the POST port (0x80) so far.
  std::vector<uint64_t> PostCodes() const {
    std::vector<uint64_t> codes;
    for (const sim::Access& access : bus.Trace().Select({.target = "io:0080", .op = 'w'}))
      codes.push_back(access.value);
    return codes;
  }
};

// A capture that fails says so on the POST port (code 0xE5), since every outside address is
// refused from then on; one that succeeds posts nothing.
constexpr uint64_t kSmramMapUnknown = 0xE5;

TEST_F(SmramRangesTest, NothingPassesBeforeTheRangesAreKnownOrWithoutTheAccessProtocol) {
  EXPECT_FALSE(IsBufferOutsideSmram(0x1000, 0x10));
  EXPECT_EQ(CaptureSmramRanges(), EFI_NOT_FOUND);  // the protocol is not installed
  EXPECT_FALSE(IsBufferOutsideSmram(0x1000, 0x10));
  EXPECT_EQ(PostCodes(), std::vector<uint64_t>{kSmramMapUnknown});
}

TEST_F(SmramRangesTest, ABufferPassesOnlyWhenNoByteOfItIsInSmram) {
  smm->Install();
  ASSERT_EQ(CaptureSmramRanges(), EFI_SUCCESS);
  EXPECT_TRUE(PostCodes().empty());
  const uint64_t base = smm->smram().base();
  const uint64_t end = base + smm->smram().size();
  struct Case {
    const char* what;
    uint64_t address;
    uint64_t length;
    bool outside;
  };
  const Case cases[] = {
      {"ends just below SMRAM", base - 0x100, 0x100, true},
      {"last byte is SMRAM's first", base - 0x100, 0x101, false},
      {"wholly inside", base + 0x10, 0x20, false},
      {"starts in the last byte", end - 1, 0x10, false},
      {"starts just above SMRAM", end, 0x10, true},
      {"covers SMRAM from below to above", base - 1, end - base + 2, false},
      {"zero length at SMRAM's start", base, 0, false},
      {"zero length just above", end, 0, true},
      {"wraps past the top of the address space", 0xFFFFFFFFFFFFFF00ull, 0x200, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsBufferOutsideSmram(c.address, c.length), c.outside) << c.what;
  }
}

TEST_F(SmramRangesTest, AFailedSecondCaptureForgetsTheFirstMap) {
  smm->Install();
  ASSERT_EQ(CaptureSmramRanges(), EFI_SUCCESS);
  ASSERT_TRUE(IsBufferOutsideSmram(0x1000, 0x10));
  firmware.ExitBootServices();  // the access protocol is a boot-time service
  EXPECT_TRUE(EfiError(CaptureSmramRanges()));
  EXPECT_FALSE(IsBufferOutsideSmram(0x1000, 0x10));
  EXPECT_EQ(PostCodes(), std::vector<uint64_t>{kSmramMapUnknown});
}

}  // namespace
}  // namespace smm_test
