// The USB controller enables (the pair arithmetic, the xHCI bit and list, the strap-dependent
// control step) and the late xHCI setting.
#include "chipset_smm/usb_restore.h"

#include "chipset_fixture.h"

namespace chipset_test {
namespace {

// One row of the xHCI indexed list, on function 0 and then function 1.
std::vector<AccessRow> XhciRow(uint32_t index, uint32_t mask, uint32_t value) {
  // Each entry becomes four rows: the index goes to 0x48 before the data at 0x4C is modified,
  // because the index chooses what the data access reaches. Function 0 is finished before function
  // 1 starts.
  std::vector<AccessRow> rows;
  for (uint8_t function : {0, 1}) {
    rows.push_back(PciWr(0, 0x10, function, 0x48, 32, index));
    rows.push_back(PciMod(0, 0x10, function, 0x4C, 32, mask, value));
  }
  return rows;
}

// Five entries are common to both revisions. The revision is read once, after them and before the
// two entries that depend on it, and the position of that read is part of the expected order.
std::vector<AccessRow> XhciList(bool revision11) {
  std::vector<AccessRow> rows;
  auto add = [&](uint32_t index, uint32_t mask, uint32_t value) {
    auto part = XhciRow(index, mask, value);
    rows.insert(rows.end(), part.begin(), part.end());
  };
  add(0x00000094, 0xFFFFFC00, 0x00000021);
  add(0x000000D4, 0xFFFFFC00, 0x00000021);
  add(0x00000098, 0xFFFFFFC0, 0x0000000A);
  add(0x000000D8, 0xFFFFFFC0, 0x0000000A);
  // The mask clears bits 24 to 26 and the value sets all three again; the other bits keep what
  // they held.
  add(0x00000000, 0xF8FFFFFF, 0x07000000);
  rows.push_back(PciRd(0, 0x14, 0, 0x08, 8));
  if (revision11) {
    add(0x4000000C, 0xFFFFF0FF, 0x00000000);
    add(0x40000008, 0xFFFF00FF, 0x00001500);
  } else {
    add(0x4000000C, 0xFFFFF0FF, 0x00000200);
    add(0x40000008, 0xFFFF00FF, 0x00000F00);
  }
  return rows;
}

// Reading a strap takes four steps: set bit 5 of 0xFED803C8, write the index 0x18 to 0xFED803D8,
// read the value at 0xFED803D9, then clear bit 5 again.
const std::vector<AccessRow> kStrap18Read = {MemMod(0xFED803C8, 8, 0xDF, 0x20), MemWr(0xFED803D8, 8, 0x18),
                                             MemRd(0xFED803D9, 8), MemMod(0xFED803C8, 8, 0xDF, 0x00)};

// The enable bytes the tests expect rest on this mix of pair settings, with the second pair off.
// Changing one here changes 0x73 and 0xC3 below.
class UsbRestore : public ChipsetFixture {
 protected:
  UsbRestore() {
    config.UsbPair1Enable = 1;
    config.UsbPair2Enable = 0;
    config.UsbPair3Enable = 1;
    config.UsbSingleEnable = 1;
  }
};

TEST_F(UsbRestore, EnableByteWithoutXhciAndTheStrapDependentControlStep) {
  // 0xC3 differs from 0x73 in having bit 7 set and bits 4 and 5 clear. Strap value 0x03 drops the
  // control step but not the strap read, and XhciEnable 2 changes the byte without bringing in the
  // indexed list.
  const struct {
    const char* what;
    uint8_t xhci, strap18;
    uint8_t enable;
    bool controlStep;
  } cases[] = {
      {"xHCI off", 0, 0x00, 0x73, true},
      {"xHCI off and strapped off", 0, 0x03, 0x73, false},
      {"XhciEnable 2 sets the xHCI bit but is not 1", 2, 0x00, 0xC3, true},
  };
  for (const auto& c : cases) {
    config.XhciEnable = c.xhci;
    core.Chipset().Straps()[0x18] = c.strap18;
    // Tracing restarts for each case because the cases share one fixture, and the rows must cover
    // a single call.
    StartTrace();
    EnableUsbControllers(&config);
    // clang-format off
    std::vector<AccessRow> rows = {MemMod(0xFED803F0, 16, 0xFFFB, 0x0384),
                                   MemMod(0xFED803EF, 8, 0x00, c.enable),
                                   MemMod(0xFED803EE, 8, 0xFB, 0x00)};
    // clang-format on
    rows.insert(rows.end(), kStrap18Read.begin(), kStrap18Read.end());
    // Mask 0xF0FFFBFF with value 0 clears bits 24 to 27 and bit 10.
    if (c.controlStep) rows.push_back(MemMod(0xFED81C00, 32, 0xF0FFFBFF, 0));
    EXPECT_TRUE(MatchesRows(Seen(), rows)) << c.what;
    EXPECT_EQ(config.UsbEnableByte, c.enable) << c.what;
  }
}

TEST_F(UsbRestore, XhciEnable1TurnsTheThirdPairOffAndAppliesTheListForTheRevision) {
  for (uint8_t revision : {0x11, 0x13}) {
    bus.PciFunction({0, 0x14, 0})->Poke(0x08, 1, revision);
    config.XhciEnable = 1;
    StartTrace();
    EnableUsbControllers(&config);
    // clang-format off
    std::vector<AccessRow> rows = {MemMod(0xFED803F0, 16, 0xFFFB, 0x0384),
                                   MemMod(0xFED803EF, 8, 0x00, 0xC3),
                                   MemMod(0xFED803EE, 8, 0xFB, 0x00)};
    // clang-format on
    const auto list = XhciList(revision == 0x11);
    // With XhciEnable 1 the list follows the enable bytes directly; neither the strap read nor the
    // control step is expected.
    rows.insert(rows.end(), list.begin(), list.end());
    EXPECT_TRUE(MatchesRows(Seen(), rows)) << "revision " << std::hex << int{revision};
    EXPECT_EQ(config.UsbEnableByte, 0xC3);
  }
}

TEST_F(UsbRestore, LateXhciSetting) {
  config.XhciEnable = 1;
  config.XhciLateOption = 1;
  core.Chipset().Poke(0x3ED, 1, 0x10);
  StartTrace();
  // Revision 0x11 is the fixture's starting value and brings the route write, which is absent for
  // 0x13 below. Bit 4 was found set, so two separate modifications take the byte from 0x10 to 0x00
  // and back to 0x10.
  ApplyLateXhciSetting(&config);
  // clang-format off
  EXPECT_TRUE(MatchesRows(Seen(), {
      PciRd(0, 0x14, 0, 0x08, 8, 0x11), RouteWr(0xB5, 0x12),
      MemMod(0xFED81C00, 32, 0xFFDFFFFF, 0x200000), MemRd(0xFED803ED, 8, 0x10),
      MemMod(0xFED803ED, 8, 0xEF, 0x00), MemMod(0xFED803ED, 8, 0xFF, 0x10)}));
  // clang-format on

  // Bit 4 clear: the byte is only read.
  core.Chipset().Poke(0x3ED, 1, 0x00);
  bus.PciFunction({0, 0x14, 0})->Poke(0x08, 1, 0x13);
  StartTrace();
  ApplyLateXhciSetting(&config);
  // clang-format off
  EXPECT_TRUE(MatchesRows(Seen(), {PciRd(0, 0x14, 0, 0x08, 8, 0x13),
                                   MemMod(0xFED81C00, 32, 0xFFDFFFFF, 0x200000),
                                   MemRd(0xFED803ED, 8, 0x00)}));
  // clang-format on

  config.XhciEnable = 2;
  // XhciLateOption is still 1 here, so the empty trace shows that XhciEnable must be exactly 1.
  StartTrace();
  ApplyLateXhciSetting(&config);
  EXPECT_TRUE(MatchesRows(Seen(), {}));
}

}  // namespace
}  // namespace chipset_test
