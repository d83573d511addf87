// The thermal-sensor programming and its release at sleep entry, against the simulated SMBus
// host and its sensor.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "chipset_smm/thermal_sensor.h"
#include "foundation/host_bus.h"
#include "sim/bus/bus.h"
#include "sim/chipset/chipset_core.h"
#include "sim/chipset/smbus_host.h"
#include "tests/support/access_rows.h"
#include "tests/support/concat.h"

namespace {

using namespace test_support;
using SensorWrite = sim::SmbusHost::SensorWrite;

// Board puts this base into both the simulated host and the config, so the code under test and the
// simulator agree on the port. Offset 0x16 is therefore the target "io:0B16" in the trace.
constexpr uint16_t kBase = 0x0B00;

// Each test builds its own Board. The constructor turns on fan control and sets mode 1, the
// combination that takes the programming path, and a test then changes just the field it is about.
struct Board {
  explicit Board(uint8_t revision, sim::SmbusOptions options = {})
      : core(bus, Defaults(revision)), smbus(bus.Make<sim::SmbusHost>(bus, WithBase(options))) {
    // The global is repointed by each new Board, so accesses through it go to the Board built
    // last. Finish with one Board before constructing the next.
    gHostBus = bus.Host();
    // Zeroing first means ThermalSensorArmed starts at 0, which lets a test read a later 1 as the
    // work of the call.
    std::memset(&config, 0, sizeof(config));
    config.SmbusIoBase = kBase;
    config.FanControlEnable = 1;
    config.ThermalSensorMode = 1;
  }
  static sim::ChipsetDefaults Defaults(uint8_t revision) {
    sim::ChipsetDefaults defaults;
    defaults.identity.revision = revision;
    return defaults;
  }
  // The base is forced here, after the caller's options are taken, so a test can name just the one
  // option it changes, such as semaphore_held_reads.
  static sim::SmbusOptions WithBase(sim::SmbusOptions options) {
    options.io_base = kBase;
    return options;
  }
  // Register accesses without the timer reads of the waits and the chip-revision probes.
  std::vector<sim::Access> Seen() const {
    return RegisterAccesses(bus.Trace().All(), {.ignore = {"io:0808", "mem:FED80364", "pci:00:14.0:008"}});
  }
  // Keeps the trace order while dropping the other registers, for tests that check the exact
  // sequence on one port.
  std::vector<sim::Access> SeenAt(const std::string& target) const {
    std::vector<sim::Access> at;
    for (const sim::Access& access : Seen()) {
      if (access.target == target) at.push_back(access);
    }
    return at;
  }

  // bus has to stay the first member: members are initialised in declaration order, and both core
  // and smbus are built from it.
  sim::Bus bus;
  sim::ChipsetCore core;
  sim::SmbusHost& smbus;
  ChipsetConfig config;
};

AccessRow Smbus(uint8_t offset, uint8_t value) {
  return IoWr(kBase + offset, 8, value);
}

TEST(ThermalSensor, ProgrammingPerChipRevision) {
  struct Case {
    uint8_t revision;
    std::vector<AccessRow> rows;
    uint8_t sensor_config;
  };
  // The request is written once and read back as 1 before anything else is touched. The memory
  // step then clears bits 1 and 2 of the byte (mask 0xF9) and sets bit 2.
  const std::vector<AccessRow> take = {Smbus(0x16, 0x01), IoRd(kBase + 0x16, 8, 0x01),
                                       MemMod(0xFED8032E, 8, 0xF9, 0x04)};
  // The busy reads of the wait are left out: the transaction's time on the bus sets how many.
  auto write = [](uint8_t data0) {
    // The second write to offset 2 repeats 0x08 with bit 6 added (0x48) once the other registers
    // are loaded. The 0x09 at offset 3 and data0 at offset 5 reappear below as the pair the sensor
    // received.
    return std::vector<AccessRow>{Smbus(0x00, 0xFF),  Smbus(0x02, 0x08), Smbus(0x03, 0x09),   Smbus(0x04, 0x98),
                                  Smbus(0x05, data0), Smbus(0x02, 0x48), IoRd(kBase, 8, 0x02)};
  };
  // The semaphore goes back last, after bit 3 of 0xFED80492 is set, so the whole sequence runs
  // while the host holds it.
  const std::vector<AccessRow> release = {MemMod(0xFED80492, 8, 0xF7, 0x08), Smbus(0x16, 0x00)};
  // Take and release are the same for both revisions; the sensor write and the rows after it carry
  // the difference.
  auto joined = [&](std::vector<AccessRow> middle, std::vector<AccessRow> tail) {
    return Concat({take, middle, tail, release});
  };
  // clang-format off
  const Case cases[] = {
      {0x11,
       joined(write(0x00), {Smbus(0x02, 0x09), Smbus(0x03, 0x01), Smbus(0x04, 0x99), Smbus(0x14, 0x0F)}),
       0x00},
      {0x13,
       joined(write(0x20), {Smbus(0x02, 0x08), Smbus(0x03, 0x10), Smbus(0x04, 0x99), Smbus(0x14, 0x80),
                            Smbus(0x17, 0x01), Smbus(0x14, 0x81)}),
       0x20},
  };
  // clang-format on
  for (const Case& c : cases) {
    // A fresh Board per case keeps the first revision's trace and sensor writes out of the second
    // case.
    Board board(c.revision);
    ProgramThermalSensor(&board.config);
    std::vector<sim::Access> seen = board.Seen();
    // Reads of the status port with bit 0 set are the polls made while busy. If the port gives
    // 0x01, 0x01, 0x02, the 0x02 stays and matches the last row of write; writes to the same port
    // stay too.
    std::erase_if(seen, [](const sim::Access& a) { return a.target == "io:0B00" && a.op == 'r' && (a.value & 1); });
    EXPECT_TRUE(MatchesRows(seen, c.rows)) << "revision " << std::hex << int{c.revision};
    // Comparing the whole vector also proves that exactly one write reached the sensor.
    EXPECT_EQ(board.smbus.sensor_writes(), (std::vector<SensorWrite>{{0x09, c.sensor_config}}));
    EXPECT_FALSE(board.smbus.HostHoldsSemaphore());
    EXPECT_EQ(board.config.ThermalSensorArmed, 1);
  }
}

TEST(ThermalSensor, WaitsForTheSemaphoreTheMicrocontrollerHolds) {
  // Three reads return 0 and the fourth returns 1. The expected rows hold a single request write,
  // so the wait polls without asking again.
  Board board(0x11, {.semaphore_held_reads = 3});
  ProgramThermalSensor(&board.config);
  EXPECT_TRUE(MatchesRows(board.SeenAt("io:0B16"),
                          {Smbus(0x16, 0x01), IoRd(kBase + 0x16, 8, 0x00), IoRd(kBase + 0x16, 8, 0x00),
                           IoRd(kBase + 0x16, 8, 0x00), IoRd(kBase + 0x16, 8, 0x01), Smbus(0x16, 0x00)}));
  EXPECT_EQ(board.config.ThermalSensorArmed, 1);
}

TEST(ThermalSensor, ASemaphoreNeverGrantedSkipsTheWholeHandshake) {
  Board board(0x11, {.semaphore_held_reads = std::nullopt});
  const uint64_t start = board.bus.Now();
  ProgramThermalSensor(&board.config);

  EXPECT_GT(board.bus.Now() - start, 100'000'000u);  // the wait ran its bound and gave up
  // Seen has already dropped the timer reads, so an access to any other target would be a
  // handshake step made without the semaphore.
  for (const sim::Access& access : board.Seen()) {
    EXPECT_EQ(access.target, "io:0B16") << sim::Describe(access);
    if (access.op == 'w') {
      EXPECT_EQ(access.value, 0x01u) << "the bus was never ours to release";
    }
  }
  EXPECT_TRUE(board.smbus.sensor_writes().empty());
  EXPECT_EQ(board.config.ThermalSensorArmed, 0);
  // The recorded expiry names the wait and its port, which ties the early end to the semaphore and
  // not to a later wait.
  EXPECT_EQ(ExpiredWaits(board.bus.Trace()), std::vector<std::string>{"SMBus semaphore granted at 0x00000B16"});
}

TEST(ThermalSensor, ATransactionThatNeverEndsIsGivenUpAndTheHandshakeGoesOn) {
  // With no limit on the busy reads the status stays at 0x01. The rows are matched as an ordered
  // subset because the number of polls is not fixed.
  Board board(0x11, {.busy_reads = std::nullopt});
  ProgramThermalSensor(&board.config);
  // clang-format off
  EXPECT_TRUE(ContainsRowsInOrder(
      board.Seen(), {Smbus(0x02, 0x48), IoRd(kBase, 8, 0x01), Smbus(0x02, 0x09), Smbus(0x03, 0x01),
                     Smbus(0x04, 0x99), Smbus(0x14, 0x0F), MemMod(0xFED80492, 8, 0xF7, 0x08),
                     Smbus(0x16, 0x00)}));
  // clang-format on
  EXPECT_EQ(board.config.ThermalSensorArmed, 1);
  // Armed is 1 even though the transaction timed out: this wait's result does not decide the flag,
  // while a refused semaphore leaves it at 0.
  EXPECT_EQ(ExpiredWaits(board.bus.Trace()), std::vector<std::string>{"SMBus transaction done at 0x00000B00"});
}

// The sensor takes only a transaction the host starts while it holds the semaphore. Without fan
// control the take is skipped (it acts only with fan control and the direct mode), so a
// programming run then collides with the microcontroller and reaches nothing.
TEST(ThermalSensor, TheSensorSeesOnlyTheWriteMadeUnderTheSemaphore) {
  for (uint8_t fanControl : {1, 0}) {
    SCOPED_TRACE(int{fanControl});
    Board board(0x11);
    board.config.FanControlEnable = fanControl;
    ProgramThermalSensor(&board.config);
    // The two checks mirror each other: fan control 1 gives a sensor write and no unguarded start,
    // fan control 0 gives no write and one unguarded start.
    EXPECT_EQ(board.smbus.sensor_writes().empty(), fanControl == 0);
    EXPECT_EQ(board.smbus.UnguardedStarts(), fanControl == 0 ? 1u : 0u);
  }
}

TEST(ThermalSensor, OtherModesReleaseTheSensorInstead) {
  for (uint8_t mode : {0, 2}) {
    Board board(0x11);
    board.config.ThermalSensorMode = mode;
    // Preset to 1 so that the 0 at the end shows the call cleared it.
    board.config.ThermalSensorArmed = 1;
    ProgramThermalSensor(&board.config);
    // The rows hold no access to offset 0x16: on this path the semaphore is neither requested nor
    // given back, unlike in ReleaseThermalSensor.
    EXPECT_TRUE(MatchesRows(board.Seen(),
                            {Smbus(0x14, 0x00), MemMod(0xFED8032E, 8, 0xF9, 0x00), MemMod(0xFED80492, 8, 0xF7, 0x00)}))
        << "mode " << int{mode};
    EXPECT_TRUE(board.smbus.sensor_writes().empty());
    EXPECT_EQ(board.config.ThermalSensorArmed, 0);
  }
}

TEST(ThermalSensor, ReleaseTakesTheSemaphoreAndKeepsIt) {
  Board board(0x11);
  board.config.ThermalSensorArmed = 1;
  ReleaseThermalSensor(&board.config);
  // Offset 0x14 is zeroed before the semaphore is requested. No write of 0 to offset 0x16 follows,
  // which is why the host still holds it at the end.
  EXPECT_TRUE(MatchesRows(board.Seen(), {Smbus(0x14, 0x00), Smbus(0x16, 0x01), IoRd(kBase + 0x16, 8, 0x01),
                                         MemMod(0xFED8032E, 8, 0xF9, 0x00), MemMod(0xFED80492, 8, 0xF7, 0x00)}));
  EXPECT_TRUE(board.smbus.HostHoldsSemaphore());
  EXPECT_EQ(board.config.ThermalSensorArmed, 0);

  Board without_fans(0x11);
  without_fans.config.FanControlEnable = 0;
  without_fans.config.ThermalSensorArmed = 1;
  ReleaseThermalSensor(&without_fans.config);
  // The raw trace is checked here instead of Seen, so not even a timer read or a revision probe is
  // allowed.
  EXPECT_TRUE(without_fans.bus.Trace().All().empty());
  // Nothing was released, so the flag keeps its value.
  EXPECT_EQ(without_fans.config.ThermalSensorArmed, 1);
}

}  // namespace
