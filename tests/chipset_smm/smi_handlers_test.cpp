// ChipsetSmm's SMI handlers against the simulated chipset: the interrupt-routing save and
// restore, the ACPI mode switch, the power button's PM1 writes, the SMI-source clear loop, the
// reset port and the platform callback, each as the defining rows.
#include <algorithm>

#include "chipset_fixture.h"
#include "chipset_smm/smi_handlers.h"

namespace chipset_test {
namespace {

constexpr uint16_t kPm1Base = 0x0800;  // the board's PM1 event block (power-management index 0x60)

// The revision register, read by every probe.
AccessRow RevisionRead(uint8_t revision) {
  return PciRd(0, 0x14, 0, 0x08, 8, revision);
}

class SmiHandlers : public ChipsetFixture {
 protected:
  SmiHandlers() {
    gIrqRouteSave = InsideSmram(kIrqRouteSaveBytes);
    std::memset(&gChipsetConfig, 0, sizeof gChipsetConfig);
  }
  void SetRevision(uint8_t revision) { bus.PciFunction({0, 0x14, 0})->Poke(0x08, 1, revision); }
  std::vector<std::string> Notes(sim::NoteKind kind) const {
    std::vector<std::string> texts;
    for (const sim::Note& note : bus.Trace().Notes()) {
      if (note.kind == kind) texts.push_back(note.text);
    }
    return texts;
  }
  // Accesses without the timer reads of Stall.
  std::vector<sim::Access> SeenWithoutTimer() const {
    return RegisterAccesses(bus.Trace().All(), {.ignore = {"io:0808", "mem:FED80364"}});
  }
};

TEST_F(SmiHandlers, S3EntrySavesAll256RoutingBytesInOrderAndTheRestoreWritesThemBack) {
  for (int i = 0; i < 256; ++i) core.Route().Poke(static_cast<uint8_t>(i), static_cast<uint8_t>(i * 7 + 3));
  StartTrace();
  EXPECT_EQ(S3EntryHandler(nullptr, nullptr), 0);
  std::vector<AccessRow> reads;
  for (int i = 0; i < 256; ++i) reads.push_back(RouteRd(static_cast<uint8_t>(i)));
  EXPECT_TRUE(MatchesRows(Seen(), reads));  // no fan control: the sleep-entry step touches nothing
  EXPECT_EQ((Notes(sim::NoteKind::Phase)), (std::vector<std::string>{"S3EntryHandler", "SleepEntryStep"}));

  for (int i = 0; i < 256; ++i) core.Route().Poke(static_cast<uint8_t>(i), 0);  // what S3 takes
  StartTrace();
  EXPECT_EQ(ResumeRestoreHandler(nullptr, nullptr), 0);
  std::vector<AccessRow> writes;
  for (int i = 0; i < 256; ++i) writes.push_back(RouteWr(static_cast<uint8_t>(i), static_cast<uint8_t>(i * 7 + 3)));
  const std::vector<sim::Access> seen = Seen();
  ASSERT_GE(seen.size(), writes.size());
  EXPECT_TRUE(MatchesRows({seen.begin(), seen.begin() + writes.size()}, writes));
  EXPECT_EQ((Notes(sim::NoteKind::Phase)), (std::vector<std::string>{"ResumeRestoreHandler", "ResumeEarlyPhase"}));
}

// With the thermal sensor in use the sleep-entry step releases it, after the routing is saved.
TEST_F(SmiHandlers, S3EntryReleasesTheThermalSensorAfterSavingTheRouting) {
  gChipsetConfig.FanControlEnable = 1;
  gChipsetConfig.ThermalSensorArmed = 1;
  core.Chipset().Poke(0x32E, 1, 0xFF);
  core.Chipset().Poke(0x492, 1, 0xFF);
  StartTrace();
  EXPECT_EQ(S3EntryHandler(nullptr, nullptr), 0);
  const std::vector<sim::Access> seen = Seen();
  ASSERT_GT(seen.size(), 256u);
  std::vector<AccessRow> reads;
  for (int i = 0; i < 256; ++i) reads.push_back(RouteRd(static_cast<uint8_t>(i)));
  EXPECT_TRUE(MatchesRows({seen.begin(), seen.begin() + 256}, reads));
  EXPECT_TRUE(MatchesRows({seen.end() - 4, seen.end()},
                          {MemMod(0xFED8032E, 8, 0xF9, 0x00), MemMod(0xFED80492, 8, 0xF7, 0x00)}));
  EXPECT_EQ(gChipsetConfig.ThermalSensorArmed, 0);
}

// The pool is not cleared when it is allocated: an 0xB3 with no S3 entry since boot writes back
// whatever it holds, and the first phase still runs. The handler also leaves the platform
// callback's address in the configuration copy.
TEST_F(SmiHandlers, ResumeRestoreWithoutAnS3EntryWritesWhatThePoolHolds) {
  std::fill(gIrqRouteSave, gIrqRouteSave + kIrqRouteSaveBytes, 0xA5);
  StartTrace();
  ResumeRestoreHandler(nullptr, nullptr);
  std::vector<AccessRow> writes;
  for (int i = 0; i < 256; ++i) writes.push_back(RouteWr(static_cast<uint8_t>(i), 0xA5));
  const std::vector<sim::Access> seen = Seen();
  ASSERT_GE(seen.size(), writes.size());
  EXPECT_TRUE(MatchesRows({seen.begin(), seen.begin() + writes.size()}, writes));
  EXPECT_EQ(gChipsetConfig.PlatformCallback, reinterpret_cast<uint64_t>(&ChipsetPlatformCallback));
  EXPECT_EQ(gChipsetConfig.ResumeFlag, 1);
  EXPECT_TRUE(ContainsRowsInOrder({seen.begin() + writes.size(), seen.end()}, {MemMod(0xFED80300, 8, 0xFF, 0x1E)}));
}

TEST_F(SmiHandlers, AcpiEnableRewritesRoutingIndex9AndClearsThePm1Registers) {
  const struct {
    uint8_t before;
    uint8_t after;
  } cases[] = {{0xFF, 0x99}, {0x00, 0x10}, {0x66, 0x10}};
  for (const auto& c : cases) {
    core.Route().Poke(0x09, c.before);
    bus.IoWrite(kPm1Base + 0x20, 4, 0x12345678);
    bus.IoWrite(kPm1Base + 0x24, 4, 0x9ABCDEF0);
    bus.IoWrite(kPm1Base + 0x04, 4, 0x00000000);
    StartTrace();
    EXPECT_EQ(AcpiEnableHandler(nullptr, nullptr), 0);
    EXPECT_TRUE(MatchesRows(Seen(),
                            {
                                PmRd(0x60, 16),
                                RouteRd(0x09),
                                RouteWr(0x09, c.after),
                                MemMod(0xFED802AC, 8, 0xBF, 0x00),
                                IoMod(kPm1Base + 0x24, 32, 0, 0),
                                IoMod(kPm1Base + 0x20, 32, 0, 0),
                                RouteWr(0x10, 0x09),
                                RouteWr(0x90, 0x09),
                                IoMod(kPm1Base + 0x04, 32, 0xFFFFFFFF, 0x00000001),
                            }))
        << "routing byte " << int{c.before};
  }
}

TEST_F(SmiHandlers, AcpiDisableAfterEnableClearsOnlySciEnable) {
  core.Route().Poke(0x09, 0xFF);
  AcpiEnableHandler(nullptr, nullptr);
  StartTrace();
  EXPECT_EQ(AcpiDisableHandler(nullptr, nullptr), 0);
  EXPECT_TRUE(MatchesRows(Seen(), {PmRd(0x60, 16), IoMod(kPm1Base + 0x04, 32, 0xFFFFFFFE, 0)}));
  EXPECT_EQ(core.Route().Peek(0x09), 0x99);
  EXPECT_EQ(core.Route().Peek(0x10), 0x09);
  EXPECT_EQ(core.Route().Peek(0x90), 0x09);
  EXPECT_EQ(bus.IoRead(kPm1Base + 0x20, 4), 0u);
  EXPECT_EQ(bus.IoRead(kPm1Base + 0x24, 4), 0u);
  EXPECT_EQ(bus.IoRead(kPm1Base + 0x04, 4) & 1, 0u);
}

// PM1 status 0x0121 goes back whole (all three bits cleared); PM1 control gets sleep type 5 in
// one write and sleep enable in the next.
TEST_F(SmiHandlers, PowerButtonClearsPm1StatusAndEntersS5InTwoWrites) {
  for (uint8_t status0E1C : {0x40, 0x00}) {
    bus.IoWrite(kPm1Base, 2, 0x0121);
    bus.IoWrite(kPm1Base + 0x04, 2, 0x0C01);  // SCI enable, an old sleep type 3
    core.Chipset().Poke(0xE1C, 1, status0E1C);
    StartTrace();
    EXPECT_EQ(PowerButtonHandler(nullptr, nullptr), 0);
    // clang-format off
    std::vector<AccessRow> expected = {
        PmMod(0xBE, 8, 0xFF, 0x20),
        PmMod(0x0B, 8, 0xFC, 0x01),
        PmRd(0x26, 16),
        PmRd(0x60, 16),
        MemRd(0xFED80E1C, 8, status0E1C),
    };
    // clang-format on
    if (status0E1C & 0x40) expected.push_back(MemMod(0xFED80E41, 8, 0xBF, 0x00));
    for (const AccessRow& row : {
             MemMod(0xFED802B0, 32, 0xFFFFFFF3, 0),
             IoRd(kPm1Base, 16, 0x0121),
             IoWr(kPm1Base, 16, 0x0121),
             IoRd(kPm1Base + 0x04, 16, 0x0C01),
             IoWr(kPm1Base + 0x04, 16, 0x1401),
             IoWr(kPm1Base + 0x04, 16, 0x3401),
         }) {
      expected.push_back(row);
    }
    EXPECT_TRUE(MatchesRows(Seen(), expected)) << "0xFED80E1C " << int{status0E1C};
  }
}

// An ACPI MMIO base the OS pointed into SMRAM: the handler leaves that register alone and still
// turns the platform off.
TEST_F(SmiHandlers, PowerButtonWritesNoAcpiMmioRegisterInsideSmram) {
  const uint64_t smram = smm.smram().base();
  ASSERT_EQ(smram & 0xFFFF, 0u);
  ASSERT_LT(smram, 0x100000000ull);
  core.Pm().PokeLittleEndian(0x26, 2, static_cast<uint32_t>(smram >> 16));
  bus.IoWrite(kPm1Base, 2, 0x0100);
  bus.IoWrite(kPm1Base + 0x04, 2, 0x0000);
  StartTrace();
  PowerButtonHandler(nullptr, nullptr);
  EXPECT_TRUE(MatchesRows(Seen(), {
                                      PmMod(0xBE, 8, 0xFF, 0x20),
                                      PmMod(0x0B, 8, 0xFC, 0x01),
                                      PmRd(0x26, 16, static_cast<uint32_t>(smram >> 16)),
                                      PmRd(0x60, 16),
                                      MemRd(0xFED80E1C, 8),
                                      IoMod(kPm1Base, 16, 0xFFFF, 0x0100),
                                      IoRd(kPm1Base + 0x04, 16),
                                      IoWr(kPm1Base + 0x04, 16, 0x1400),
                                      IoWr(kPm1Base + 0x04, 16, 0x3400),
                                  }));
}

TEST_F(SmiHandlers, SleepTypeHandlersAndTheAuxHandler) {
  gChipsetConfig.FanControlEnable = 0;
  core.Chipset().Poke(0x206, 1, 0x41);
  StartTrace();
  EXPECT_EQ(S5EntryHandler(nullptr, nullptr), 0);
  EXPECT_EQ(AuxHandler(nullptr, nullptr), 0);
  EXPECT_EQ(S4EntryHandler(nullptr, nullptr), 0);  // the sleep-entry step, nothing without fans
  EXPECT_TRUE(MatchesRows(Seen(), {MemMod(0xFED80206, 8, 0xF7, 0x08)}));
  EXPECT_EQ(core.Chipset().Peek(0x206, 1), 0x49u);
  // Each names itself as it begins (the aux handler does nothing to name); S4's step after it.
  EXPECT_EQ((Notes(sim::NoteKind::Phase)),
            (std::vector<std::string>{"S5EntryHandler", "S4EntryHandler", "SleepEntryStep"}));
}

// The SMI status byte of the registration context (register 0x84, bit 0x8000 is bit 7 of
// 0xFED80285): write 1 to clear, or, for the bounded-loop case, a bit that never clears.
class SmiStatusByte : public sim::MmioDevice {
 public:
  explicit SmiStatusByte(bool clears) : clears_(clears) {}
  uint64_t MmioRead(uint64_t, uint8_t) override { return value_; }
  void MmioWrite(uint64_t, uint8_t, uint64_t value) override {
    ++writes_;
    if (clears_) value_ &= static_cast<uint8_t>(~(value & 0x80));
  }
  uint8_t value_ = 0x81;
  int writes_ = 0;

 private:
  bool clears_;
};

TEST_F(SmiHandlers, SmiSourceOnRevision11ClearsTheStatusBitBetweenTheSmbusWrites) {
  SmiStatusByte& status = bus.Make<SmiStatusByte>(true);
  core.Chipset().Claim(0x285, 1, status);
  bus.IoWrite(0xB04, 1, 0x42);
  StartTrace();
  EXPECT_EQ(SmiSourceHandler(nullptr, nullptr), 0);
  EXPECT_TRUE(MatchesRows(Seen(), {
                                      RevisionRead(0x11),
                                      IoWr(0xB00, 8, 0xFF),
                                      IoRd(0xB04, 8, 0x42),
                                      IoWr(0xB04, 8, 0x42),
                                      MemRd(0xFED80285, 8, 0x81),
                                      MemWr(0xFED80285, 8, 0x81),
                                      MemRd(0xFED80285, 8, 0x01),
                                      IoWr(0xB00, 8, 0xFF),
                                  }));
}

TEST_F(SmiHandlers, SmiSourceGivesUpOnABitThatNeverClears) {
  SmiStatusByte& status = bus.Make<SmiStatusByte>(false);
  core.Chipset().Claim(0x285, 1, status);
  StartTrace();
  SmiSourceHandler(nullptr, nullptr);
  EXPECT_EQ(status.writes_, static_cast<int>(kSmiSourceClearTries));
  const std::vector<sim::Access> seen = Seen();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().target, "io:0B00");  // the handler still ends as it should
  ASSERT_EQ(Notes(sim::NoteKind::WaitExpired).size(), 1u);
  EXPECT_EQ(bus.Trace().Notes().back().reg, 0xFED80285u);
}

TEST_F(SmiHandlers, SmiSourceOnRevision12TouchesNothingButTheRevision) {
  SetRevision(0x12);
  core.Chipset().Poke(0x285, 1, 0x80);
  StartTrace();
  EXPECT_EQ(SmiSourceHandler(nullptr, nullptr), 0);
  EXPECT_TRUE(MatchesRows(Seen(), {RevisionRead(0x12)}));
}

// The reset starts from what port 0xCF9 holds plus bit 2, whatever the trapped write carried.
TEST_F(SmiHandlers, ResetPortPulsesThePmResetControlThenSetsTheResetBit) {
  bus.IoWrite(0xCF9, 1, 0x02);
  StartTrace();
  EXPECT_EQ(ResetPortHandler(nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_TRUE(MatchesRows(SeenWithoutTimer(), {
                                                  IoWr(0x80, 8, 0x99),
                                                  PmWr(0xF3, 8, 0x87),
                                                  PmWr(0xF3, 8, 0x00),
                                                  PmMod(0xD2, 8, 0xBF, 0x00),
                                                  IoRd(0xCF9, 8, 0x02),
                                                  IoWr(0xCF9, 8, 0x06),
                                              }));
  // The 5 us pulse is timed on the PM timer between the two PM writes.
  EXPECT_TRUE(ContainsRowsInOrder(RegisterAccesses(bus.Trace().All()),
                                  {PmWr(0xF3, 8, 0x87), MemRd(0xFED80364, 16), PmWr(0xF3, 8, 0x00)}));
}

TEST_F(SmiHandlers, PlatformCallbackProgramsTheSataRegistersOnlyForItsFunction) {
  StartTrace();
  for (UINTN other : {UINTN{0}, UINTN{0x10111}, UINTN{0x110110}}) EXPECT_EQ(ChipsetPlatformCallback(other), 0u);
  EXPECT_TRUE(Seen().empty());
  EXPECT_EQ(ChipsetPlatformCallback(0x10110), 0u);
  EXPECT_TRUE(MatchesRows(Seen(), {
                                      PciMod(0, 0x11, 0, 0x88, 32, 0, 0x01B4A05A),
                                      PciMod(0, 0x11, 0, 0x8C, 32, 0, 0x01B4A05A),
                                      PciMod(0, 0x11, 0, 0x90, 32, 0, 0x01B4A05A),
                                      PciMod(0, 0x11, 0, 0x94, 32, 0, 0x01B4A05A),
                                      PciMod(0, 0x11, 0, 0x98, 32, 0, 0x01B4A05A),
                                      PciMod(0, 0x11, 0, 0x9C, 32, 0, 0x01B4A05A),
                                      PciMod(0, 0x11, 0, 0xA0, 32, 0, 0xA0DAA0DA),
                                      PciMod(0, 0x11, 0, 0xA4, 32, 0, 0xA0DAA0DA),
                                      PciMod(0, 0x11, 0, 0xA8, 32, 0, 0xA0DAA0DA),
                                  }));
}

}  // namespace
}  // namespace chipset_test
