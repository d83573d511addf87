// Settings wider than their register field. Where the arithmetic that places a setting beside its
// neighbours would let an out-of-range byte carry into the next field, the setting is masked to
// its own field first; each case shows the neighbour untouched.
#include <functional>

#include "chipset_fixture.h"
#include "chipset_smm/bridge_space_settings.h"
#include "chipset_smm/early_setup.h"
#include "chipset_smm/fan_control.h"
#include "chipset_smm/network_controller.h"
#include "chipset_smm/sata_controller.h"
#include "chipset_smm/support_routines.h"
#include "chipset_smm/usb_restore.h"

namespace chipset_test {
namespace {

// Addresses are full AB addresses such as 0xC0000090. Callers AND the result with the field and
// the neighbouring bits a carry would reach, so a spill changes the value they compare.
uint32_t Bridge(ChipsetBoard& board, uint32_t address) {
  return board.core.Bridge().Peek({sim::BridgeSpace::Bank::Direct, address});
}

// One setting and the place where it ends up. The loop calls set on a fresh block, then run on the
// same block, then observe, which widens a block field or a register to 32 bits so that one
// comparison serves all cases.
struct WidthCase {
  const char* what;
  std::function<void(ChipsetConfig&)> set;
  std::function<void(ChipsetConfig*)> run;
  std::function<uint32_t(ChipsetBoard&)> observe;
  uint32_t expected;  // the setting masked to its field; the unmasked sum is in the case's name
};

TEST(ConfigFieldWidth, OutOfRangeSettingsStayInTheirFields) {
  // NetPinMode 7 keeps its low two bits, and 3 << 5 is the expected 0x60. AbOption90 0x28 is less
  // direct: its low three bits are 0, so bits 14:12 stay clear, and the 0x8000 is the separate bit
  // 15 that goes with a nonzero option. A USB pair setting keeps one bit that stands for two
  // ports, so 3 on pair 2 becomes 1 and gives 0x0C.
  const WidthCase cases[] = {
      {"SataPortSpeed 5 on port 0 (as it stands: 5, port 1 at speed 1)",
       [](ChipsetConfig& c) { c.SataPortSpeed[0] = 5; }, SataAhciSetup,
       [](ChipsetBoard& b) { return uint32_t{b.config.SataSpeedWord}; }, 0x0001},
      {"SataPortSpeed 7 on port 6 (0x7000: port 7 at speed 1)", [](ChipsetConfig& c) { c.SataPortSpeed[6] = 7; },
       SataAhciSetup, [](ChipsetBoard& b) { return uint32_t{b.config.SataSpeedWord}; }, 0x3000},
      {"SataDisablePort 2 on port 0 (0x0A: port 1 disabled)",
       [](ChipsetConfig& c) {
         // Bit 0 of 2 is clear, so port 0 adds nothing once masked. Port 3 is set as well so that
         // the result is a nonzero 0x08, which shows that the step did build the mask.
         c.SataDisablePort[0] = 2;
         c.SataDisablePort[3] = 1;
       },
       SataIdentityAndPhy, [](ChipsetBoard& b) { return uint32_t{b.config.SataDisableMask}; }, 0x08},
      {"SataKeepPort 3 on port 1 (0x06: port 2 kept)", [](ChipsetConfig& c) { c.SataKeepPort[1] = 3; }, SataAhciSetup,
       [](ChipsetBoard& b) { return uint32_t{b.config.SataKeepMask}; }, 0x02},
      {"UsbPair1Enable 2 (0x06: the second pair's first port on)", [](ChipsetConfig& c) { c.UsbPair1Enable = 2; },
       EnableUsbControllers, [](ChipsetBoard& b) { return uint32_t{b.config.UsbEnableByte}; }, 0x00},
      {"UsbPair2Enable 3 (0x24: the third pair's second port on)", [](ChipsetConfig& c) { c.UsbPair2Enable = 3; },
       EnableUsbControllers, [](ChipsetBoard& b) { return uint32_t{b.config.UsbEnableByte}; }, 0x0C},
      {"UsbPair3Enable 3 (0x90: into the single port's bit 6)", [](ChipsetConfig& c) { c.UsbPair3Enable = 3; },
       EnableUsbControllers, [](ChipsetBoard& b) { return uint32_t{b.config.UsbEnableByte}; }, 0x30},
      {"CfgDevice5Mode 6 (0x26: bit 2 of device 5's register 0xAB)", [](ChipsetConfig& c) { c.CfgDevice5Mode = 6; },
       RunEarlyChipsetSetup, [](ChipsetBoard& b) { return uint32_t{b.device5.Peek(0xAB)}; }, 0x22},
      {"AbOption90 0x28 (0x28000: bit 17 of AB 0xC0000090)", [](ChipsetConfig& c) { c.AbOption90 = 0x28; },
       ApplyBridgeSpaceSettings, [](ChipsetBoard& b) { return Bridge(b, 0xC0000090) & 0x2F000; }, 0x8000},
      {"AbOptionA8 6 (0x140000: bit 20 of AB 0xC00000A8)", [](ChipsetConfig& c) { c.AbOptionA8 = 6; },
       ApplyBridgeSpaceSettings, [](ChipsetBoard& b) { return Bridge(b, 0xC00000A8) & 0x1C0000; }, 0x40000},
      {"NetPinMode 7 (0xE0: bit 7 of 0xFED803F8)", [](ChipsetConfig& c) { c.NetPinMode = 7; }, EnableNetworkController,
       [](ChipsetBoard& b) { return b.core.Chipset().Peek(0x3F8, 1) & 0xE0; }, 0x60},
      {"PmReg5BValue 0x0A (0x0E: bit 3 of 0xFED8035B)", [](ChipsetConfig& c) { c.PmReg5BValue = 0x0A; },
       [](ChipsetConfig* c) { SetPmReg5B(c->PmReg5BValue); },
       [](ChipsetBoard& b) { return b.core.Chipset().Peek(0x35B, 1) & 0x0F; }, 0x06},
      {"FanPmB4Value 0x1A (0x01A00000: bit 24 of 0xFED803B4)", [](ChipsetConfig& c) { c.FanPmB4Value = 0x1A; },
       RestoreFanControl, [](ChipsetBoard& b) { return b.core.Chipset().Peek(0x3B4, 4) & 0x01F00000; }, 0x00A00000},
  };
  for (const WidthCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new board for each case, because the steps write results back into the block,
    // SataSpeedWord for one, and into registers.
    ChipsetBoard board;
    board.config.SataEnable = 1;
    board.config.ResumeFlag = 1;
    // These three registers are observed through masks that include bits beside the field.
    // Starting from 0 means that a set neighbour must have come from the step.
    board.core.Chipset().Poke(0x3F8, 1, 0x00);
    board.core.Chipset().Poke(0x35B, 1, 0x00);
    board.core.Chipset().Poke(0x3B4, 4, 0x00000000);
    c.set(board.config);
    c.run(&board.config);
    EXPECT_EQ(c.observe(board), c.expected);
  }
}

}  // namespace
}  // namespace chipset_test
