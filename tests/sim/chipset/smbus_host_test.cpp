// The SMBus host and the temperature sensor behind it, driven through the host's ports: the
// protocol the control register selects, the status bits and their clearing, the time a
// transaction takes, and the semaphore that gives the host the bus.
#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

#include "sim/bus/bus.h"
#include "sim/chipset/smbus_host.h"

namespace {

constexpr uint16_t kBase = 0x0B00;
constexpr uint8_t kSensorWrite = 0x98;  // address 0x4C, write
constexpr uint8_t kSensorRead = 0x99;

using SensorWrite = sim::SmbusHost::SensorWrite;

struct Host {
  explicit Host(sim::SmbusOptions options = {}) : smbus(bus.Make<sim::SmbusHost>(bus, WithBase(options))) {}
  static sim::SmbusOptions WithBase(sim::SmbusOptions options) {
    options.io_base = kBase;
    options.busy_reads = 0;
    return options;
  }
  uint8_t Read(uint8_t offset) { return static_cast<uint8_t>(bus.IoRead(kBase + offset, 1)); }
  void Write(uint8_t offset, uint8_t value) { bus.IoWrite(kBase + offset, 1, value); }
  void TakeSemaphore() {
    Write(0x16, 0x01);
    ASSERT_NE(Read(0x16), 0);
  }
  // One transaction: clear the status, set it up, start it, and poll until the host is idle.
  // Returns the status it ended with and how long it took.
  std::pair<uint8_t, uint64_t> Transact(uint8_t protocol, uint8_t address, uint8_t command, uint8_t data0 = 0,
                                        uint8_t data1 = 0) {
    Write(0x00, 0xFF);
    Write(0x03, command);
    Write(0x04, address);
    Write(0x05, data0);
    Write(0x06, data1);
    const uint64_t start = bus.Now();
    Write(0x02, static_cast<uint8_t>(0x40 | protocol << 2));
    uint8_t status = Read(0x00);
    for (int poll = 0; poll < 10000 && (status & 0x01) != 0; ++poll) status = Read(0x00);
    return {status, bus.Now() - start};
  }

  sim::Bus bus;
  sim::SmbusHost& smbus;
};

// The sensor keeps 8-bit registers behind a pointer. Byte data writes and reads a register; a
// send byte sets the pointer and a receive byte reads at it; the quick command only addresses
// it; a word read takes two registers. Each transaction ends with done (bit 1) and no error.
TEST(SmbusHostModel, RunsTheProtocolTheControlRegisterSelects) {
  Host host;
  host.TakeSemaphore();
  EXPECT_EQ(host.Transact(2, kSensorWrite, 0x09, 0x20).first, 0x02);  // byte data write
  EXPECT_EQ(host.Transact(2, kSensorWrite, 0x0A, 0x07).first, 0x02);
  EXPECT_EQ(host.Transact(2, kSensorRead, 0x09).first, 0x02);  // byte data read
  EXPECT_EQ(host.Read(0x05), 0x20);
  EXPECT_EQ(host.Transact(3, kSensorRead, 0x09).first, 0x02);  // word data read: 0x09, 0x0A
  EXPECT_EQ(host.Read(0x05), 0x20);
  EXPECT_EQ(host.Read(0x06), 0x07);
  EXPECT_EQ(host.Transact(1, kSensorWrite, 0x0A).first, 0x02);  // send byte: pointer 0x0A
  EXPECT_EQ(host.Transact(1, kSensorRead, 0x00).first, 0x02);   // receive byte at the pointer
  EXPECT_EQ(host.Read(0x05), 0x07);
  EXPECT_EQ(host.Transact(0, kSensorWrite, 0x55, 0x55).first, 0x02);  // quick: nothing sent
  EXPECT_EQ(host.smbus.sensor_writes(), (std::vector<SensorWrite>{{0x09, 0x20}, {0x0A, 0x07}}));
}

// What the sensor refuses, and an address nobody answers, end with the device error (bit 2)
// and change no sensor register.
TEST(SmbusHostModel, RefusedTransactionsEndWithTheDeviceError) {
  struct Case {
    const char* name;
    uint8_t protocol;
    uint8_t address;
  };
  const Case cases[] = {
      {"word data write", 3, kSensorWrite}, {"process call", 4, kSensorWrite}, {"block write", 5, kSensorWrite},
      {"block read", 5, kSensorRead},       {"no device at 0x2D", 2, 0x5A},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Host host;
    host.TakeSemaphore();
    EXPECT_EQ(host.Transact(c.protocol, c.address, 0x09, 0x20, 0x30).first, 0x04);
    EXPECT_TRUE(host.smbus.sensor_writes().empty());
  }
}

// A transaction takes its bytes' time on a 100 kHz bus (9 clocks a byte, 2 more for start and
// stop): busy reads until then. The done and error bits stay until written 1; busy is not
// cleared by a write.
TEST(SmbusHostModel, TransactionsTakeTheirTimeAndStatusBitsAreWrittenOneToClear) {
  Host host;
  host.TakeSemaphore();
  const auto [status, took] = host.Transact(2, kSensorWrite, 0x09, 0x20);  // address, command, data
  EXPECT_EQ(status, 0x02);
  EXPECT_GE(took, 290'000u);
  EXPECT_LT(took, 300'000u);
  EXPECT_GE(host.Transact(0, kSensorWrite, 0).second, 110'000u);  // the address alone

  host.Write(0x00, 0x04);  // not the done bit: it stays
  EXPECT_EQ(host.Read(0x00), 0x02);
  host.Write(0x00, 0x02);
  EXPECT_EQ(host.Read(0x00), 0x00);

  // A kill (control bit 1) ends a transaction under way as failed (bit 4).
  host.Write(0x02, 0x48);
  EXPECT_EQ(host.Read(0x00) & 0x01, 0x01);
  host.Write(0x00, 0x01);
  EXPECT_EQ(host.Read(0x00) & 0x01, 0x01);
  host.Write(0x02, 0x0A);
  EXPECT_EQ(host.Read(0x00), 0x10);
}

// Without the semaphore the microcontroller owns the bus: the host's start collides (bit 3),
// nothing reaches the sensor and the start is counted and reported. Released, the same.
TEST(SmbusHostModel, AStartWithoutTheSemaphoreCollidesAndIsReported) {
  Host host;
  EXPECT_EQ(host.Transact(2, kSensorWrite, 0x09, 0x20).first, 0x08);
  host.TakeSemaphore();
  EXPECT_EQ(host.Transact(2, kSensorWrite, 0x09, 0x21).first, 0x02);
  host.Write(0x16, 0x00);
  EXPECT_EQ(host.Transact(2, kSensorWrite, 0x09, 0x22).first, 0x08);

  EXPECT_EQ(host.smbus.sensor_writes(), (std::vector<SensorWrite>{{0x09, 0x21}}));
  EXPECT_EQ(host.smbus.UnguardedStarts(), 2u);
  const std::optional<sim::ReportSection> section = host.smbus.Section();
  ASSERT_TRUE(section.has_value());
  EXPECT_EQ(section->json()["unguarded_starts"], 2);
  EXPECT_NE(section->text.find("without the semaphore (collided, not sent): 2"), std::string::npos);
}

}  // namespace
