// The models through which the platform's own events reach SMM or end the run: the reset logic
// (0xCF9, the keyboard controller's pulse, the timed power cycle), the trap of OS writes to
// 0xCF9, the PM1 block (sleep requests, the power button) and SMI status register 0x84. Each
// test drives the model from the bus as the OS or a handler would and asks the registry which
// handlers ran.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/bus/bus.h"
#include "sim/chipset/chipset_core.h"
#include "sim/chipset/pm1_block.h"
#include "sim/chipset/reset_logic.h"
#include "sim/chipset/smi_status.h"

namespace sim {
namespace {

// What the native handlers below do when their SMI comes; a test sets it.
std::function<void(const SmiHandlerRecord&)> gOnSmi;
std::vector<std::string> gRan;  // DispatcherName of each handler that ran

void EnterNative(const SmiHandlerRecord& record) {
  gRan.push_back(DispatcherName(record.context));
  if (gOnSmi) gOnSmi(record);
}

class PlatformControl : public ::testing::Test {
 protected:
  explicit PlatformControl(ChipsetDefaults defaults = {}) : core(bus, defaults), smm(firmware, bus) {
    gRan.clear();
    gOnSmi = nullptr;
  }
  void Handle(const SmiContext& context) {
    smm.registry().Add({"Native", context, nullptr, nullptr, EnterNative, true});
  }
  // The run end a write raises, or nullopt when it does not end the run.
  template <class Access>
  std::optional<std::string> EndOf(Access access) {
    try {
      access();
    } catch (const PlatformEnded& ended) {
      return ended.what();
    }
    return std::nullopt;
  }

  Bus bus;
  ChipsetCore core;
  Firmware firmware;
  SmmFoundation smm;
  ResetLogic& reset = bus.Make<ResetLogic>(core, smm);
  Pm1Block pm1{core, smm};
  SmiStatus smiStatus{core, smm, {}};
};

TEST_F(PlatformControl, ResetWritesEndTheRunAtTheWriteNamingIt) {
  // clang-format off
  const struct {
    uint16_t port;
    uint8_t value;
    std::optional<std::string> end;
  } cases[] = {
      {0xCF9, 0x06, "reset (0xCF9 0x06)"},
      {0xCF9, 0x0E, "reset (0xCF9 0x0E)"},
      {0xCF9, 0x04, "reset (0xCF9 0x04)"},  // processor-only reset: bit 2 alone starts it
      {0xCF9, 0x02, std::nullopt},          // selects the hard kind, starts nothing
      {0x64, 0xFE, "reset (0x64 0xFE)"},
      {0x64, 0xD1, std::nullopt},           // another keyboard-controller command
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.port) + " " + std::to_string(c.value));
    EXPECT_EQ(EndOf([&] { bus.IoWrite(c.port, 1, c.value); }), c.end);
    EXPECT_EQ(bus.IoRead(c.port, 1), c.value);  // both stay plain registers
    // The write is in the trace before the run ends.
    EXPECT_EQ(bus.Trace().All()[bus.Trace().All().size() - 2].value, c.value);
  }
}

TEST_F(PlatformControl, OsWriteTo0xCF9IsTrappedAndOnlyTheHandlersWriteResets) {
  bus.IoWrite(0xCF9, 1, 0x02);  // no trap yet: the register takes it
  Handle(ChipsetIoTrapDispatchContext{0xCF9, 1, 0});
  gOnSmi = [&](const SmiHandlerRecord&) {
    EXPECT_TRUE(smm.inSmi());
    bus.IoWrite(0xCF9, 1, bus.IoRead(0xCF9, 1) | 0x04);  // as the reset-port handler does
  };
  EXPECT_EQ(EndOf([&] { bus.IoWrite(0xCF9, 1, 0x0E); }), "reset (0xCF9 0x06)");
  EXPECT_EQ(gRan, std::vector<std::string>{"ChipsetIoTrapDispatch"});
  ASSERT_FALSE(smm.raised().empty());
  EXPECT_EQ(smm.raised().back().name, "I/O trap 0x0CF9");

  // A handler that does not write leaves the register as it was: the OS's value went nowhere.
  gOnSmi = nullptr;
  bus.IoWrite(0xCF9, 1, 0x00);
  EXPECT_EQ(EndOf([&] { bus.IoWrite(0xCF9, 1, 0x06); }), std::nullopt);
  EXPECT_EQ(reset.resetControl(), 0x06);
}

TEST_F(PlatformControl, PowerCycleBitWakesAtTheAlarmWhenOneIsArmed) {
  bus.MemWrite(0xFED803D6, 1, 0x01);  // other bits: storage
  EXPECT_EQ(bus.MemRead(0xFED803D6, 1), 0x01u);
  EXPECT_EQ(EndOf([&] { bus.MemWrite(0xFED803D6, 1, 0x41); }), "powered off (S5)");
  bus.MemWrite(0xFED8070B, 1, 0x22);  // alarm interrupt enable, 24-hour mode
  EXPECT_EQ(EndOf([&] { bus.MemWrite(0xFED803D6, 1, 0x40); }), "power cycle (RTC alarm)");
}

TEST_F(PlatformControl, OsSleepRequestRaisesTheSleepSmiOfItsStateThenSleeps) {
  Handle(ChipsetSxDispatchContext{3, 0, 1});
  Handle(ChipsetSxDispatchContext{5, 0, 1});
  const uint16_t control = pm1.base() + Pm1Block::kControl;
  bus.IoWrite(control, 2, 0x0001);  // SCI_EN
  bus.IoWrite(control, 2, 0x0001 | 3 << 10 | 0x2000);
  EXPECT_EQ(gRan, std::vector<std::string>{"ChipsetSxDispatch"});
  EXPECT_EQ(pm1.TakeSleepRequest(), SxS3);
  EXPECT_EQ(pm1.TakeSleepRequest(), std::nullopt);
  EXPECT_EQ(bus.IoRead(control, 2), 0x0C01u);  // SLP_EN reads 0

  bus.IoWrite(control, 2, 2 << 10 | 0x2000);  // SLP_TYP 2 enters no state on this board
  EXPECT_EQ(gRan.size(), 1u);
  EXPECT_EQ(pm1.TakeSleepRequest(), std::nullopt);

  EXPECT_EQ(EndOf([&] { bus.IoWrite(control, 4, 5 << 10 | 0x2000); }), "powered off (S5)");
  EXPECT_EQ(gRan.size(), 2u);  // S5's handler ran before the platform went off
  EXPECT_EQ(smm.raised().back().name, "sleep entry S5");
}

TEST_F(PlatformControl, PowerButtonSetsItsStatusAndTheHandlersS5WriteSleepsWithoutAnotherSmi) {
  Handle(ChipsetPowerButtonDispatchContext{0});
  Handle(ChipsetSxDispatchContext{5, 0, 1});
  const uint16_t base = pm1.base();
  std::optional<uint16_t> statusSeen;
  gOnSmi = [&](const SmiHandlerRecord& record) {
    if (record.As<ChipsetPowerButtonDispatchContext>() == nullptr) return;
    statusSeen = static_cast<uint16_t>(bus.IoRead(base, 2));
    bus.IoWrite(base, 2, *statusSeen);  // write 1 to clear
    bus.IoWrite(base + 4, 2, 5 << 10);
    bus.IoWrite(base + 4, 2, 5 << 10 | 0x2000);
  };
  EXPECT_EQ(EndOf([&] { pm1.PressPowerButton(); }), "powered off (S5)");
  EXPECT_EQ(statusSeen, 0x0100);
  EXPECT_EQ(pm1.status(), 0u);
  EXPECT_EQ(gRan, std::vector<std::string>{"ChipsetPowerButtonDispatch"});  // no sleep SMI
}

TEST_F(PlatformControl, PmIndex0x60MovesTheBlockAndItsExtraRegistersArePlain) {
  EXPECT_EQ(pm1.base(), 0x0800);
  bus.IoWrite(0x820, 4, 0x12345678);
  EXPECT_EQ(bus.IoRead(0x820, 4), 0x12345678u);
  bus.IoWrite(0xCD6, 1, 0x61);
  bus.IoWrite(0xCD7, 1, 0x0A);  // base 0x0A00
  EXPECT_EQ(pm1.base(), 0x0A00);
  EXPECT_EQ(bus.IoRead(0x0A20, 4), 0x12345678u);
  bus.IoWrite(0x0800, 2, 0x1234);  // plain storage again
  EXPECT_EQ(bus.IoRead(0x0800, 2), 0x1234u);
}

TEST_F(PlatformControl, SmiSourceBitRaisesItsSmiAndClearsByWritingOne) {
  Handle(ChipsetSmiSourceDispatchContext{0x84, 0x8000, 0x80});
  Handle(ChipsetSmiSourceDispatchContext{0x84, 0x0001, 0x80});  // another source: not raised
  std::optional<uint64_t> seen;
  gOnSmi = [&](const SmiHandlerRecord&) {
    seen = bus.MemRead(0xFED80285, 1);
    bus.MemWrite(0xFED80285, 1, *seen | 0x80);
  };
  smiStatus.Assert();
  EXPECT_EQ(gRan, std::vector<std::string>{"ChipsetSmiSourceDispatch"});
  EXPECT_EQ(seen, 0x80u);
  EXPECT_EQ(bus.MemRead(0xFED80284, 4), 0u);
  EXPECT_EQ(smm.raised().back().name, "SMI source 0x84 mask 0x8000");
}

class StuckSmiStatus : public PlatformControl {
 protected:
  SmiStatus stuck{core, smm, {.stuckBits = 0x8000}};  // claims register 0x84 after the first
};

TEST_F(StuckSmiStatus, StuckBitStaysSetWhateverIsWritten) {
  stuck.Assert();
  bus.MemWrite(0xFED80285, 1, 0x80);
  EXPECT_EQ(bus.MemRead(0xFED80285, 1), 0x80u);
}

}  // namespace
}  // namespace sim
