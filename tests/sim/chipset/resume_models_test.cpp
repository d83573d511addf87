// The chipset models the resume steps restore: the xHCI indirect banks, the network function's
// BAR window and image request, logical device 5's window, the northbridge bit and the chipset
// block registers S3 takes and the interrupt-routing table; each loses its state at S3, and what
// it held before sleep, compared after, names what is not back.
#include <gtest/gtest.h>

#include "sim/chipset/chipset_core.h"
#include "sim/chipset/device5_window.h"
#include "sim/chipset/interrupt_routing.h"
#include "sim/chipset/network_function.h"
#include "sim/chipset/northbridge_function.h"
#include "sim/chipset/resume_registers.h"
#include "sim/chipset/xhci_controller.h"
#include "tests/support/held_before_sleep.h"

namespace sim {
namespace {

using test_support::HeldBeforeSleep;
using Lines = std::vector<std::string>;

// A configuration access through the 0xCF8/0xCFC mechanism.
void ConfigWrite(Bus& bus, PciLocation at, uint16_t reg, uint8_t bytes, uint32_t value) {
  // The address dword has the enable bit at 31 and names a whole dword, so the low two bits of reg
  // go to the data port instead: register 0x4D is written as address 0x4C and port 0xCFD.
  bus.IoWrite(0xCF8, 4, 0x80000000u | at.bus << 16 | at.device << 11 | at.function << 8 | (reg & 0xFC));
  bus.IoWrite(static_cast<uint16_t>(0xCFC + (reg & 3)), bytes, value);
}
uint32_t ConfigRead(Bus& bus, PciLocation at, uint16_t reg, uint8_t bytes) {
  // The address is latched again for each read, because 0xCF8 is a single register that the last
  // access to any function may have left elsewhere.
  bus.IoWrite(0xCF8, 4, 0x80000000u | at.bus << 16 | at.device << 11 | at.function << 8 | (reg & 0xFC));
  return bus.IoRead(static_cast<uint16_t>(0xCFC + (reg & 3)), bytes);
}

TEST(XhciModel, EachFunctionHasItsOwnIndirectBankBehind0x48And0x4C) {
  Bus bus;
  XhciController xhci(bus);
  // 0x48 selects the indirect register and 0x4C is its data, so the index has to be written first.
  ConfigWrite(bus, XhciController::kFunction0, 0x48, 4, 0x40000008);
  ConfigWrite(bus, XhciController::kFunction0, 0x4C, 4, 0x00001500);
  // The index still stands from the first write. Only bits 15:8 change, from 0x15 to 0x0F, which
  // turns 0x1500 into 0x0F00.
  ConfigWrite(bus, XhciController::kFunction0, 0x4D, 1, 0x0F);  // one byte lane of the register
  EXPECT_EQ(xhci.Function(0).Indirect(0x40000008), 0x00000F00u);
  EXPECT_EQ(ConfigRead(bus, XhciController::kFunction0, 0x4C, 4), 0x00000F00u);
  // The same index in function 1 reads 0, which shows that the write did not land in a bank shared
  // by both.
  EXPECT_EQ(xhci.Function(1).Indirect(0x40000008), 0u);
  EXPECT_EQ(ConfigRead(bus, XhciController::kFunction1, 0x10, 4), XhciController::kBar1);
}

// A register written 0 before sleep reads as one never written, so S3 taking it changes nothing.
TEST(XhciModel, S3TakesTheBanksAndARegisterNotWrittenAgainIsNamed) {
  Bus bus;
  XhciController xhci(bus);
  xhci.Function(0).SetIndirect(0x94, 0x21);
  xhci.Function(1).SetIndirect(0x94, 0x21);
  xhci.Function(1).SetIndirect(0x98, 0);
  // The snapshot has to be taken before the state is lost; taken after, it would hold the lost
  // values and name nothing.
  const HeldBeforeSleep before(xhci);
  xhci.LoseStateForS3();
  EXPECT_EQ(xhci.Function(0).Indirect(0x94), 0u);
  // Function 0 alone is put back, so the one line expected is function 1's 0x94. Its 0x98 held 0
  // and reads 0 after the loss, so it gives no line.
  xhci.Function(0).SetIndirect(0x94, 0x21);
  EXPECT_EQ(
      before.NotHeldAgain(),
      Lines{"xHCI 00:10.0 and 00:10.1: 00:10.1 indirect register 00000094 holds 00000000, before sleep 00000021"});
  xhci.Function(1).SetIndirect(0x94, 0x21);
  EXPECT_TRUE(before.NotHeldAgain().empty());
}

TEST(NetworkModel, BarPlacesTheWindowAndTheImageRequestIsLatchedAcrossSleep) {
  Bus bus;
  NetworkController controller(bus);
  NetworkFunction& net = controller.Function();
  // Writing all ones asks for the size: the address bits below it read back as 0, and 0xFFFF8000
  // leaves 0x8000 bytes.
  ConfigWrite(bus, NetworkFunction::kLocation, 0x10, 4, 0xFFFFFFFF);
  EXPECT_EQ(ConfigRead(bus, NetworkFunction::kLocation, 0x10, 4), 0xFFFF8000u);  // 32 KiB
  ConfigWrite(bus, NetworkFunction::kLocation, 0x10, 4, 0xFEB30000);
  EXPECT_EQ(bus.MemRead(0xFEB30000 + NetworkFunction::kImageLoadRegister, 4), 0u);  // the window starts zeroed
  bus.MemWrite(0xFEB30000 + NetworkFunction::kImageLoadRegister, 4, 0x20000001);
  EXPECT_EQ(net.ImageLoadRequest(), 0x20000001u);
  // An unaligned read that starts two bytes early: two zero bytes, then 0x01 and 0x00 from the low
  // half of the request, which make 0x00010000 in little-endian order.
  EXPECT_EQ(bus.MemRead(0xFEB30000 + NetworkFunction::kImageLoadRegister - 2, 4), 0x00010000u);
  bus.MemWrite(NetworkFunction::kDefaultBar + NetworkFunction::kImageLoadRegister, 4, 0x5);
  EXPECT_EQ(net.ImageLoadRequest(), 0x20000001u);  // the old place no longer decodes

  const HeldBeforeSleep before(controller);
  // S3 drops the request but not the window's place: the writes below still reach it at 0xFEB30000
  // without the BAR being set again.
  controller.LoseStateForS3();
  EXPECT_EQ(before.NotHeldAgain(),
            Lines{"network controller 00:14.6: image load request holds none, before sleep 0x20000001"});
  // A request of another value is not enough, since the value itself is compared with the one held
  // before sleep.
  bus.MemWrite(0xFEB30000 + NetworkFunction::kImageLoadRegister, 4, 0x20000002);
  EXPECT_EQ(before.NotHeldAgain(),
            Lines{"network controller 00:14.6: image load request holds 0x20000002, before sleep 0x20000001"});
  bus.MemWrite(0xFEB30000 + NetworkFunction::kImageLoadRegister, 4, 0x20000001);
  EXPECT_TRUE(before.NotHeldAgain().empty());
}

TEST(Device5WindowModel, DecodesOnlyWhileLogicalDevice5IsActiveAt0x550) {
  Bus bus;
  ChipsetCore core{bus};
  Device5Window& window = Device5Window::Install(core);
  // Port 0x550 takes the index and 0x551 the data. With the logical device inactive nothing
  // decodes them, so the read gives 0xFF and the register behind index 0xAB stays 0.
  bus.IoWrite(0x550, 1, 0xAB);
  bus.IoWrite(0x551, 1, 0x22);
  EXPECT_EQ(bus.IoRead(0x551, 1), 0xFFu);
  EXPECT_EQ(window.Peek(0xAB), 0x00);

  // Registers 0x60 and 0x61 hold the high and low byte of the base, 0x0550, and 0x30 activates the
  // device, here after its base is set.
  core.CfgPort().Poke(5, 0x60, 0x05);
  core.CfgPort().Poke(5, 0x61, 0x50);
  core.CfgPort().Poke(5, 0x30, 0x01);
  // The index is written again because the first write went to ports that nothing decoded.
  bus.IoWrite(0x550, 1, 0xAB);
  bus.IoWrite(0x551, 1, 0x22);
  EXPECT_EQ(bus.IoRead(0x551, 1), 0x22u);
  EXPECT_EQ(window.Peek(0xAB), 0x22);
}

TEST(ResumeRegisterModels, S3TakesThemAndTheirValuesMustBeBack) {
  Bus bus;
  ChipsetCore core{bus};
  Northbridge northbridge(bus);
  ChipsetResumeRegisters registers(core.Chipset());
  northbridge.Function().Poke(0xBC, 1, 0x81);
  core.Chipset().Poke(0x3EF, 1, 0x73);
  core.Chipset().Poke(0x350, 4, 0xFED0001F);
  core.Chipset().Poke(0x3F6, 1, 0x09);
  // Each model has its own snapshot, so a loss in the northbridge cannot show up in the list of
  // the chipset registers.
  const HeldBeforeSleep northbridgeBefore(northbridge);
  const HeldBeforeSleep registersBefore(registers);
  northbridge.LoseStateForS3();
  registers.LoseStateForS3();
  EXPECT_EQ(core.Chipset().Peek(0x3F6, 1), 0x08u);  // only the disable bit is lost
  // Register 0xBC held 0x81, yet bit 7 is the one bit reported.
  EXPECT_EQ(northbridgeBefore.NotHeldAgain(),
            Lines{"northbridge 00:18.1: register 0xBC bit 7 holds 0, before sleep 1"});
  // The base comes back with bit 4 missing. The whole dword is compared, so 0xFED0000F against
  // 0xFED0001F is named although the address part is right.
  core.Chipset().Poke(0x350, 4, 0xFED0000F);
  EXPECT_EQ(registersBefore.NotHeldAgain(),
            (Lines{"chipset resume registers: USB enable byte 0xFED803EF holds 0x7F, before sleep 0x73",
                   "chipset resume registers: HPET base 0xFED80350 holds 0xFED0000F, before sleep 0xFED0001F",
                   "chipset resume registers: network disable bit 0xFED803F6 bit 0 holds 0x00, before sleep 0x01"}));

  // 0x80 is enough where 0x81 was held, because bit 0 of this register is not part of what must be
  // back.
  northbridge.Function().Poke(0xBC, 1, 0x80);
  core.Chipset().Poke(0x3EF, 1, 0x73);
  core.Chipset().Poke(0x350, 4, 0xFED0001F);
  core.Chipset().Poke(0x3F6, 1, 0x09);
  EXPECT_TRUE(northbridgeBefore.NotHeldAgain().empty());
  EXPECT_TRUE(registersBefore.NotHeldAgain().empty());
}

TEST(ResumeRegisterModels, S3TakesTheRoutingTableAndEachByteNotBackIsNamed) {
  Bus bus;
  ChipsetCore core{bus};
  InterruptRouting routing(core.Route());
  // One byte goes in through the index and data ports and the other by Poke below, and the
  // snapshot has to see both.
  bus.IoWrite(0xC00, 1, 0x20);
  bus.IoWrite(0xC01, 1, 0x0B);
  core.Route().Poke(0xF0, 0x0E);
  const HeldBeforeSleep before(routing);
  routing.LoseStateForS3();
  EXPECT_EQ(core.Route().Peek(0x20), 0u);
  // Index 0x20 is left at 0 and 0xF0 gets a wrong value, so a byte not restored and a byte
  // restored wrongly each give a line.
  core.Route().Poke(0xF0, 0x0A);
  EXPECT_EQ(before.NotHeldAgain(), (Lines{"interrupt routing: index 0x20 holds 0x00, before sleep 0x0B",
                                          "interrupt routing: index 0xF0 holds 0x0A, before sleep 0x0E"}));
  core.Route().Poke(0x20, 0x0B);
  core.Route().Poke(0xF0, 0x0E);
  EXPECT_TRUE(before.NotHeldAgain().empty());
}

// The registers power on at their reset values, and every one is held from the first cycle on:
// a resume that writes a register whole where it should set bits, or sets what was not set before
// sleep, is named.
TEST(ResumeRegisterModels, AResumeThatSetsWhatWasNotSoBeforeSleepIsNamed) {
  Bus bus;
  ChipsetCore core{bus};
  Northbridge northbridge(bus);
  ChipsetResumeRegisters registers(core.Chipset());
  InterruptRouting routing(core.Route());
  NetworkController network(bus);
  EXPECT_EQ(core.Chipset().Peek(0x300, 1), 0x01u);
  core.Chipset().Poke(0x300, 1, 0x1F);  // the cold boot's OR 0x1E
  // One snapshot per model, in the order of the lists expected at the end.
  const HeldBeforeSleep before[] = {HeldBeforeSleep(northbridge), HeldBeforeSleep(registers), HeldBeforeSleep(routing),
                                    HeldBeforeSleep(network)};
  northbridge.LoseStateForS3();
  registers.LoseStateForS3();
  routing.LoseStateForS3();
  network.LoseStateForS3();
  EXPECT_EQ(core.Chipset().Peek(0x300, 1), 0x01u);
  // Bit 7 was clear before sleep, so setting it is a difference just as losing it would be.
  northbridge.Function().Poke(0xBC, 1, 0x80);
  core.Chipset().Poke(0x300, 1, 0x1E);  // written whole: bit 0 lost
  core.Route().Poke(0x08, 0x05);
  // No BAR is written in this test, so the window is still at its default place.
  bus.MemWrite(NetworkFunction::kDefaultBar + NetworkFunction::kImageLoadRegister, 4, 0x20000001);
  std::vector<Lines> named;
  // Each inner list must hold exactly one line, so registers that lost their state but came back
  // to the value held before sleep must not appear.
  for (const HeldBeforeSleep& part : before) named.push_back(part.NotHeldAgain());
  EXPECT_EQ(named, (std::vector<Lines>{
                       {"northbridge 00:18.1: register 0xBC bit 7 holds 1, before sleep 0"},
                       {"chipset resume registers: resume control 0xFED80300 holds 0x1E, before sleep 0x1F"},
                       {"interrupt routing: index 0x08 holds 0x05, before sleep 0x00"},
                       {"network controller 00:14.6: image load request holds 0x20000001, before sleep none"},
                   }));
}

}  // namespace
}  // namespace sim
