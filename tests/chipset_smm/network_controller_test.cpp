// The network controller: its enable (forced off by NetForceDisable and by the reduced chip,
// NetPinMode's field) and the image copy with its refusals of addresses that reach SMRAM.
#include "chipset_smm/network_controller.h"

#include "chipset_fixture.h"
#include "chipset_smm/early_setup.h"

namespace chipset_test {
namespace {

// Runs the network controller's enable step and image copy against the simulated chipset and
// compares the register accesses each one makes. The enable tests set fields in config, start the
// trace, run the step and match the recorded rows, including the short path taken when the
// controller is forced off. The image tests share two buffers outside SMRAM, a known byte pattern
// and a BAR address, so a copy is judged both by the bytes that arrive and by the load request
// written at BAR + 0x6804. Tracing starts after the setup, just before the call under test.
class NetworkController : public ChipsetFixture {};

// NetPinMode lands in bits 5 and 6 of 0x3F8, so 3 gives 3 << 5 = 0x60. NetOption 1 sets bit 3 of
// 0x3F6, after bit 0 of that register was cleared at the start.
TEST_F(NetworkController, EnabledWithPinsModeAndOption) {
  config.NetPinMode = 3;
  config.NetOption = 1;
  StartTrace();
  EnableNetworkController(&config);
  // clang-format off
  EXPECT_TRUE(MatchesRows(Seen(), {
      MemMod(0xFED803F6, 8, 0xFE, 0x00), MemMod(0xFED80D6B, 8, 0x00, 0x00),
      MemMod(0xFED80D75, 8, 0x00, 0x01), MemMod(0xFED80DA6, 8, 0x00, 0x01),
      MemMod(0xFED80DB5, 8, 0x00, 0x01), MemMod(0xFED803F8, 8, 0x9F, 0x60),
      MemMod(0xFED803F6, 8, 0xF7, 0x08)}));
  // clang-format on

  config.NetPinMode = 4;  // outside the two-bit field: bit 7 stays as it was
  // A NetOption of 2 leaves bit 3 of 0x3F6 clear, so the field is not a plain nonzero test.
  config.NetOption = 2;
  // Preset to all ones so the AND mask shows: 0xFF & 0x9F leaves 0x9F, with only the pin-mode bits
  // cleared.
  core.Chipset().Poke(0x3F8, 1, 0xFF);
  StartTrace();
  EnableNetworkController(&config);
  EXPECT_TRUE(ContainsRowsInOrder(Seen(), {MemMod(0xFED803F8, 8, 0x9F, 0x00), MemMod(0xFED803F6, 8, 0xF7, 0x00)}));
  EXPECT_EQ(core.Chipset().Peek(0x3F8, 1), 0x9Fu);
}

TEST_F(NetworkController, ForcedOffByTheBlockOrByTheReducedChip) {
  const struct {
    const char* what;
    uint8_t variant, forceDisable;
  } cases[] = {{"NetForceDisable", 0, 1}, {"variant 7", 7, 0}};
  for (const auto& c : cases) {
    // NetDisable is expected to be 1 at the end of each case, so a value left by the first would
    // let the second pass without doing anything.
    std::memset(&config, 0, sizeof(config));
    config.ChipsetVariant = c.variant;
    config.NetForceDisable = c.forceDisable;
    ApplyVariantAndStrapGating(&config);
    StartTrace();
    EnableNetworkController(&config);
    // The single row is the whole expected trace: bit 0 is set, and the pin-mode and option
    // registers are not touched.
    EXPECT_TRUE(MatchesRows(Seen(), {MemMod(0xFED803F6, 8, 0xFE, 0x01)})) << c.what;
    EXPECT_EQ(config.NetDisable, 1) << c.what;
  }
}

class NetworkImage : public ChipsetFixture {
 protected:
  NetworkImage() {
    source = OutsideSmram(kNetImageBytes);
    destination = OutsideSmram(kNetImageBytes);
    // Byte 0 becomes 0x5A, so a destination still zeroed fails Copied() at its first byte.
    for (size_t i = 0; i < kNetImageBytes; ++i) source[i] = static_cast<uint8_t>(i ^ 0x5A);
    std::memset(destination, 0, kNetImageBytes);
    network.Write(0x10, 4, kBar);
  }
  void Point(const void* from, const void* to) {
    config.NetImagePointer = AddressOf(from);
    config.NetImageAddress = static_cast<uint32_t>(AddressOf(to));
  }
  bool Copied() const {
    for (size_t i = 0; i < kNetImageBytes; ++i) {
      if (destination[i] != static_cast<uint8_t>(i ^ 0x5A)) return false;
    }
    return true;
  }
  // Matches the exact start address of a write; width and value are not compared.
  bool WroteAt(uint64_t address) const {
    for (const auto& a : bus.Trace().All()) {
      if (a.op == 'w' && a.addr == address) return true;
    }
    return false;
  }

  static constexpr uint32_t kBar = 0xFEB20000;
  uint8_t* source = nullptr;
  uint8_t* destination = nullptr;
};

TEST_F(NetworkImage, CopiesByteByByteThenTellsTheController) {
  Point(source, destination);
  StartTrace();
  CopyNetworkImage(&config);
  EXPECT_TRUE(Copied());
  std::vector<AccessRow> expected;
  for (uint32_t i = 0; i < kNetImageBytes; ++i) {
    expected.push_back(MemRd(static_cast<uint32_t>(AddressOf(source)) + i, 8, source[i]));
    expected.push_back(MemWr(static_cast<uint32_t>(AddressOf(destination)) + i, 8, source[i]));
  }
  // The BAR is read only after the last byte is copied, so the controller is not told to load an
  // incomplete image.
  expected.push_back(PciRd(0, 0x14, 6, 0x10, 32, kBar));
  // An AND mask of 0 replaces the whole register and keeps none of its earlier bits.
  expected.push_back(MemMod(kBar + 0x6804, 32, 0, 0x20000001));
  EXPECT_TRUE(MatchesRows(Seen(), expected));
  EXPECT_EQ(network.ImageLoadRequest(), 0x20000001u);
}

// A memory BAR's low bits say what kind of BAR it is (here 64-bit and prefetchable): they are
// not part of the address the load request goes to.
TEST_F(NetworkImage, TheBarsTypeBitsAreNotPartOfTheAddress) {
  Point(source, destination);
  bus.RemovePciFunction(sim::NetworkFunction::kLocation);
  // The BAR reads 0xFEB2000C here. Adding 0x6804 without masking would give 0xFEB26810 instead of
  // the expected 0xFEB26804.
  bus.AddPciFunction(sim::NetworkFunction::kLocation).Poke(0x10, 4, kBar | 0x0C);
  StartTrace();
  CopyNetworkImage(&config);
  EXPECT_TRUE(WroteAt(kBar + 0x6804));
}

TEST_F(NetworkImage, RefusesWhatWouldReachSmramOrIsNotThere) {
  uint8_t* smram = InsideSmram(kNetImageBytes);
  const uint64_t smramBase = smm.smram().base();
  const struct {
    const char* what;
    uint64_t from;
    uint64_t to;
    uint32_t bar;
    // The two results are separate because a bad source or destination stops the copy itself,
    // while a bad BAR is met after the copy and stops only the load request.
    bool copies, barWrite;
  } cases[] = {
      {"no image", 0, AddressOf(destination), kBar, false, false},
      {"zero destination", AddressOf(source), 0, kBar, false, false},
      {"source in SMRAM", AddressOf(smram), AddressOf(destination), kBar, false, false},
      {"destination in SMRAM", AddressOf(source), AddressOf(smram), kBar, false, false},
      {"destination runs into SMRAM", AddressOf(source), smramBase - 0x80, kBar, false, false},
      {"source above 4 GiB", uint64_t{1} << 32, AddressOf(destination), kBar, false, false},
      {"BAR unassigned", AddressOf(source), AddressOf(destination), 0, true, false},
      {"BAR moved into SMRAM", AddressOf(source), AddressOf(destination), static_cast<uint32_t>(smramBase + 0x8000),
       true, false},
      // Last: the function is removed.
      {"BAR all ones (no function answers)", AddressOf(source), AddressOf(destination), 0xFFFFFFFF, true, false},
  };
  for (const auto& c : cases) {
    // Some cases do copy, so the destination is cleared each round to keep one case's bytes from
    // counting for the next.
    std::memset(destination, 0, kNetImageBytes);
    std::memset(smram, 0xEE, kNetImageBytes);
    config.NetImagePointer = c.from;
    config.NetImageAddress = static_cast<uint32_t>(c.to);
    // An absent function reads all ones; the model's BAR takes the other values.
    if (c.bar == 0xFFFFFFFF) bus.RemovePciFunction(sim::NetworkFunction::kLocation);
    if (c.bar != 0xFFFFFFFF) network.Write(0x10, 4, c.bar);
    StartTrace();
    CopyNetworkImage(&config);
    EXPECT_EQ(Copied(), c.copies) << c.what;
    // The pattern starts with 0x5A, so a copy to this buffer would replace the 0xEE fill.
    EXPECT_EQ(smram[0], 0xEE) << c.what;
    // The sum wraps at 32 bits: for the all-ones BAR, 0xFFFFFFF0 + 0x6804 gives 0x67F4.
    EXPECT_EQ(WroteAt((c.bar & 0xFFFFFFF0u) + 0x6804u), c.barWrite) << c.what;
  }
}

}  // namespace
}  // namespace chipset_test
