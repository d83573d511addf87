// The chipset models the resume steps restore: the xHCI indirect banks, the network function's
// BAR window and image request, logical device 5's window, the northbridge bit and the chipset
// block registers S3 takes and the interrupt-routing table; each loses its state at S3 and its check names what is not
// back.
#include <gtest/gtest.h>

#include "sim/chipset/device5_window.h"
#include "sim/chipset/interrupt_routing.h"
#include "sim/chipset/network_function.h"
#include "sim/chipset/northbridge_function.h"
#include "sim/chipset/resume_registers.h"
#include "sim/chipset/xhci_controller.h"

namespace sim {
namespace {

// A configuration access through the 0xCF8/0xCFC mechanism.
void ConfigWrite(Bus& bus, PciLocation at, uint16_t reg, uint8_t bytes, uint32_t value) {
  // Bit 31 enables the access, and the register is rounded down to its dword. Device 0x10,
  // function 1, register 0x10 on bus 0 gives 0x80008110. The 0xFC mask also limits these helpers
  // to registers below 0x100.
  bus.IoWrite(0xCF8, 4, 0x80000000u | at.bus << 16 | at.device << 11 | at.function << 8 | (reg & 0xFC));
  // The low two bits of the register pick the byte lane in the data port: register 0x4D is written
  // at 0xCFD.
  bus.IoWrite(static_cast<uint16_t>(0xCFC + (reg & 3)), bytes, value);
}
uint32_t ConfigRead(Bus& bus, PciLocation at, uint16_t reg, uint8_t bytes) {
  // The address is selected anew for each read, so a read does not depend on which register was
  // accessed last.
  bus.IoWrite(0xCF8, 4, 0x80000000u | at.bus << 16 | at.device << 11 | at.function << 8 | (reg & 0xFC));
  return bus.IoRead(static_cast<uint16_t>(0xCFC + (reg & 3)), bytes);
}

TEST(XhciModel, EachFunctionHasItsOwnIndirectBankBehind0x48And0x4C) {
  Bus bus;
  XhciController xhci(bus);
  // Register 0x48 selects the indirect register and 0x4C carries its data. The byte write to 0x4D
  // then replaces bits 15:8 alone, turning 0x1500 into 0x0F00.
  ConfigWrite(bus, XhciController::kFunction0, 0x48, 4, 0x40000008);
  ConfigWrite(bus, XhciController::kFunction0, 0x4C, 4, 0x00001500);
  ConfigWrite(bus, XhciController::kFunction0, 0x4D, 1, 0x0F);  // one byte lane of the register
  EXPECT_EQ(xhci.Function(0).Indirect(0x40000008), 0x00000F00u);
  EXPECT_EQ(ConfigRead(bus, XhciController::kFunction0, 0x4C, 4), 0x00000F00u);
  // The same index in function 1 must still read zero, which shows that the banks are not shared.
  EXPECT_EQ(xhci.Function(1).Indirect(0x40000008), 0u);
  EXPECT_EQ(ConfigRead(bus, XhciController::kFunction1, 0x10, 4), XhciController::kBar1);
}

TEST(XhciModel, S3TakesTheBanksAndTheCheckNamesARegisterNotRestored) {
  Bus bus;
  XhciController xhci(bus);
  xhci.Function(0).SetIndirect(0x94, 0x21);
  xhci.Function(1).SetIndirect(0x94, 0x21);
  // The values noted here are what CheckAfterResume compares with, so the note has to come before
  // the state is lost.
  xhci.NoteBeforeSleep();
  xhci.LoseStateForS3();
  EXPECT_EQ(xhci.Function(0).Indirect(0x94), 0u);
  // Restoring function 0 alone leaves exactly one problem, and its text must name the other
  // function, 00:10.1.
  xhci.Function(0).SetIndirect(0x94, 0x21);
  const auto problems = xhci.CheckAfterResume();
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("00:10.1"), std::string::npos) << problems[0];
  xhci.Function(1).SetIndirect(0x94, 0x21);
  EXPECT_TRUE(xhci.CheckAfterResume().empty());
}

TEST(NetworkModel, BarPlacesTheWindowAndTheImageRequestIsLatchedAcrossSleep) {
  Bus bus;
  NetworkController controller(bus);
  NetworkFunction& net = controller.Function();
  // Writing all ones sizes the BAR: the address bits that stay zero give the window's length.
  // 0xFFFF8000 has its low 15 bits clear, which is 0x8000 bytes.
  ConfigWrite(bus, NetworkFunction::kLocation, 0x10, 4, 0xFFFFFFFF);
  EXPECT_EQ(ConfigRead(bus, NetworkFunction::kLocation, 0x10, 4), 0xFFFF8000u);  // 32 KiB
  ConfigWrite(bus, NetworkFunction::kLocation, 0x10, 4, 0xFEB30000);
  bus.MemWrite(0xFEB30000 + NetworkFunction::kImageLoadRegister, 4, 0x20000001);
  EXPECT_EQ(net.ImageLoadRequest(), 0x20000001u);
  // A different value goes to the default address, so a window still decoding there would show up
  // as a changed request.
  bus.MemWrite(NetworkFunction::kDefaultBar + NetworkFunction::kImageLoadRegister, 4, 0x5);
  EXPECT_EQ(net.ImageLoadRequest(), 0x20000001u);  // the old place no longer decodes

  controller.NoteBeforeSleep();
  controller.LoseStateForS3();
  EXPECT_EQ(controller.CheckAfterResume().size(), 1u);
  // Only the image request is repeated after S3, not the BAR write, and that has to be enough for
  // the check to pass.
  bus.MemWrite(0xFEB30000 + NetworkFunction::kImageLoadRegister, 4, 0x20000001);
  EXPECT_TRUE(controller.CheckAfterResume().empty());
}

TEST(Device5WindowModel, DecodesOnlyWhileLogicalDevice5IsActiveAt0x550) {
  Bus bus;
  Device5Window& window = Device5Window::Install(bus);
  // Before activation the index and data writes reach nothing: the port reads back 0xFF and the
  // window's register stays zero.
  bus.IoWrite(0x550, 1, 0xAB);
  bus.IoWrite(0x551, 1, 0x22);
  EXPECT_EQ(bus.IoRead(0x551, 1), 0xFFu);
  EXPECT_EQ(window.Peek(0xAB), 0x00);

  // Registers 0x60 and 0x61 hold the high and low byte of the base, here 0x05 and 0x50 for 0x550,
  // and bit 0 of register 0x30 activates the device. The same two writes as before then land.
  bus.CfgPort().Poke(5, 0x60, 0x05);
  bus.CfgPort().Poke(5, 0x61, 0x50);
  bus.CfgPort().Poke(5, 0x30, 0x01);
  bus.IoWrite(0x550, 1, 0xAB);
  bus.IoWrite(0x551, 1, 0x22);
  EXPECT_EQ(bus.IoRead(0x551, 1), 0x22u);
  EXPECT_EQ(window.Peek(0xAB), 0x22);
}

TEST(ResumeRegisterModels, S3TakesThemAndTheChecksWantTheirValuesBack) {
  Bus bus;
  Northbridge northbridge(bus);
  ChipsetResumeRegisters registers(bus.Chipset());
  // These values have to differ from the power-on ones, because a register still at its power-on
  // value is left out of the check, as the last test shows.
  northbridge.Function().Poke(0xBC, 1, 0x81);
  bus.Chipset().Poke(0x3EF, 1, 0x73);
  bus.Chipset().Poke(0x350, 4, 0xFED0001F);
  bus.Chipset().Poke(0x3F6, 1, 0x09);
  northbridge.NoteBeforeSleep();
  registers.NoteBeforeSleep();
  northbridge.LoseStateForS3();
  registers.LoseStateForS3();
  EXPECT_EQ(bus.Chipset().Peek(0x3F6, 1), 0x08u);  // only the disable bit is lost
  EXPECT_EQ(northbridge.CheckAfterResume().size(), 1u);
  // One problem for each of 0x3EF, 0x350 and 0x3F6; the last counts although it lost a single bit,
  // going from 0x09 to 0x08.
  EXPECT_EQ(registers.CheckAfterResume().size(), 3u);

  // 0x80 satisfies the check although 0x81 was noted, so bit 0 of this register is not part of the
  // comparison.
  northbridge.Function().Poke(0xBC, 1, 0x80);
  bus.Chipset().Poke(0x3EF, 1, 0x73);
  bus.Chipset().Poke(0x350, 4, 0xFED0001F);
  bus.Chipset().Poke(0x3F6, 1, 0x09);
  EXPECT_TRUE(northbridge.CheckAfterResume().empty());
  EXPECT_TRUE(registers.CheckAfterResume().empty());
}

TEST(ResumeRegisterModels, S3TakesTheRoutingTableAndTheCheckNamesEachByteNotBack) {
  Bus bus;
  InterruptRouting routing(bus.Route());
  // Index 0x20 is filled through the index and data ports and 0xF0 by a direct poke; both must end
  // up in the same table.
  bus.IoWrite(0xC00, 1, 0x20);
  bus.IoWrite(0xC01, 1, 0x0B);
  bus.Route().Poke(0xF0, 0x0E);
  routing.NoteBeforeSleep();
  routing.LoseStateForS3();
  EXPECT_EQ(bus.Route().Peek(0x20), 0u);
  // The messages come in index order and give the present value first, then the one noted before
  // sleep.
  EXPECT_EQ(routing.CheckAfterResume(),
            (std::vector<std::string>{"interrupt routing index 0x20 holds 0x00, 0x0B before sleep",
                                      "interrupt routing index 0xF0 holds 0x00, 0x0E before sleep"}));
  bus.Route().Poke(0x20, 0x0B);
  bus.Route().Poke(0xF0, 0x0E);
  EXPECT_TRUE(routing.CheckAfterResume().empty());
}

// The simulated boot runs none of the platform's own chipset initialisation, so what still
// held its power-on value before sleep is not held against a resume that programs it.
TEST(ResumeRegisterModels, WhatHeldItsPowerOnValueBeforeSleepIsNotChecked) {
  Bus bus;
  Northbridge northbridge(bus);
  ChipsetResumeRegisters registers(bus.Chipset());
  InterruptRouting routing(bus.Route());
  northbridge.NoteBeforeSleep();
  registers.NoteBeforeSleep();
  routing.NoteBeforeSleep();
  // The registers now differ from what was noted, but the noted values were the power-on ones, so
  // no check may report them.
  northbridge.Function().Poke(0xBC, 1, 0x80);
  bus.Chipset().Poke(0x3EF, 1, 0x80);
  bus.Route().Poke(0x08, 0x05);
  EXPECT_TRUE(northbridge.CheckAfterResume().empty());
  EXPECT_TRUE(registers.CheckAfterResume().empty());
  EXPECT_TRUE(routing.CheckAfterResume().empty());
}

}  // namespace
}  // namespace sim
