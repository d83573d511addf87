// The microcontroller behind the 0x3E/0x3F mailbox, driven from the bus as a handler would:
// parameters from 0x82 on, then the command at 0x80 makes a message.
#include <gtest/gtest.h>

#include <vector>

#include "sim/bus/bus.h"
#include "sim/chipset/chipset_core.h"
#include "sim/chipset/microcontroller.h"

namespace sim {
namespace {

using Message = Microcontroller::Message;

void MailboxWrite(Bus& bus, uint8_t index, uint8_t width, uint32_t value) {
  bus.IoWrite(0x3E, 1, index);
  bus.IoWrite(0x3F, width, value);
}

TEST(MicrocontrollerModel, OnlyTheParameterRegistersMakeUpAMessage) {
  Bus bus;
  ChipsetCore core(bus);
  Microcontroller& mcu = bus.Make<Microcontroller>(core, MicrocontrollerOptions{});
  MailboxWrite(bus, 0x83, 1, 0x11);
  MailboxWrite(bus, 0x81, 1, 0x22);  // beside the parameters, not one of them
  MailboxWrite(bus, 0x80, 1, 0x96);
  // A doubleword at the command register: the command, then 0x81, then two parameters of the
  // next message.
  MailboxWrite(bus, 0x80, 4, 0xBBAA3394);
  MailboxWrite(bus, 0x80, 1, 0x95);
  EXPECT_EQ(mcu.messages(), (std::vector<Message>{{0x96, {0x00, 0x11}}, {0x94, {}}, {0x95, {0xAA, 0xBB}}}));
}

}  // namespace
}  // namespace sim
