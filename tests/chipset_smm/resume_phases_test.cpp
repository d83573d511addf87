// The resume phases' step order, seen in the registers the steps reach and in the steps they
// name as they start them; the phases' own registers; the reset request with the timed power
// cycle.
#include <functional>
#include <stdexcept>

#include "chipset_fixture.h"
#include "chipset_smm/bridge_space_settings.h"
#include "chipset_smm/early_setup.h"
#include "chipset_smm/fan_control.h"
#include "chipset_smm/gpp_port_training.h"
#include "chipset_smm/gpp_power_management.h"
#include "chipset_smm/hd_audio.h"
#include "chipset_smm/late_setup.h"
#include "chipset_smm/mcu_mailbox.h"
#include "chipset_smm/network_controller.h"
#include "chipset_smm/resume_phases.h"
#include "chipset_smm/sata_controller.h"
#include "chipset_smm/usb_restore.h"
#include "sim/chipset/microcontroller.h"

namespace chipset_test {
namespace {

class ResumePhases : public ChipsetFixture {
 protected:
  void SetRevision(uint8_t revision) { bus.PciFunction({0, 0x14, 0})->Poke(0x08, 1, revision); }
  // The phases and steps noted, "Phase" or "Phase: step", in order.
  std::vector<std::string> Noted() const {
    std::vector<std::string> noted;
    std::string phase;
    for (const sim::Note& note : bus.Trace().Notes()) {
      if (note.kind == sim::NoteKind::Phase) {
        phase = note.text;
        noted.push_back(phase);
      } else if (note.kind == sim::NoteKind::Step) {
        noted.push_back(phase + ": " + note.text);
      }
    }
    return noted;
  }
};

// The order of the resume-phase list. The steps that run twice per resume (late bridge setup,
// SATA finalisation, HPET base, early microcontroller messages) run in the second phase and
// again in the third.
TEST_F(ResumePhases, EachPhaseRunsItsStepsInOrder) {
  ResumeEarlyPhase(&config);
  ResumeMidPhase(&config);
  ResumeLatePhase(&config);
  EXPECT_EQ(Noted(), (std::vector<std::string>{
                         "ResumeEarlyPhase",
                         "ResumeEarlyPhase: resume control bits",
                         "ResumeEarlyPhase: variant and strap gating",
                         "ResumeEarlyPhase: early chipset setup",
                         "ResumeEarlyPhase: bridge-space settings",
                         "ResumeEarlyPhase: USB controller enables",
                         "ResumeEarlyPhase: SATA identity and PHY",
                         "ResumeEarlyPhase: network controller enable",
                         "ResumeEarlyPhase: HD audio controller enable",
                         "ResumeEarlyPhase: GPP port training",
                         "ResumeEarlyPhase: port-core power-saving bit",
                         "ResumeEarlyPhase: resume control bits",
                         "ResumeMidPhase",
                         "ResumeMidPhase: resume control bits",
                         "ResumeMidPhase: late bridge and power-management setup",
                         "ResumeMidPhase: SATA AHCI setup",
                         "ResumeMidPhase: network-controller image copy",
                         "ResumeMidPhase: HD audio codec setup",
                         "ResumeMidPhase: HPET base",
                         "ResumeMidPhase: SATA port finalisation",
                         "ResumeMidPhase: fixed power-management list",
                         "ResumeMidPhase: resume control bits",
                         "ResumeMidPhase: hardware monitor and fan control",
                         "ResumeMidPhase: early microcontroller messages",
                         "ResumeLatePhase",
                         "ResumeLatePhase: late bridge and power-management setup",
                         "ResumeLatePhase: SATA port finalisation",
                         "ResumeLatePhase: HPET base",
                         "ResumeLatePhase: GPP port power management",
                         "ResumeLatePhase: early microcontroller messages",
                         "ResumeLatePhase: late control register",
                         "ResumeLatePhase: late microcontroller message",
                         "ResumeLatePhase: late xHCI setting",
                         "ResumeLatePhase: reset request",
                     }));
  EXPECT_EQ(config.ResumeFlag, 1);
}

// A board on which every step of the three phases reaches the hardware: the SATA, HPET, audio,
// xHCI, fan and network steps enabled, a microcontroller behind the mailbox, a network image to
// copy. Two such boards start in the same state, so the same steps in the same order give the
// same accesses.
struct EveryStepBoard : ChipsetBoard {
  EveryStepBoard() {
    bus.Make<sim::Microcontroller>(core, sim::MicrocontrollerOptions{});
    config.SataEnable = 1;
    config.HpetEnable = 1;
    config.HpetAddress = 0xFED00000;
    config.AudioMode = 1;
    config.XhciEnable = 1;
    config.XhciLateOption = 1;
    config.FanControlEnable = 1;
    config.AbPowerSaveMode = 1;
    config.NetImagePointer = AddressOf(OutsideSmram(256));
    config.NetImageAddress = static_cast<uint32_t>(AddressOf(OutsideSmram(256)));
    for (size_t i = 0; i < sizeof(config.McuParams); ++i) config.McuParams[i] = static_cast<uint8_t>(i);
    config.McuParamEnableMask = 0xFFFF;
  }
};

using Step = std::function<void(ChipsetConfig*)>;
struct NamedStep {
  const char* name;
  Step run;
};

// The accesses as the step they were made in (the last step noted before them), target,
// operation and value; the timer reads of the bounded waits left out (how often a wait polls is
// not the step order's business).
std::vector<std::string> Effects(const sim::TraceLog& trace) {
  std::vector<std::string> effects;
  const std::vector<sim::Note>& notes = trace.Notes();
  auto note = notes.begin();
  std::string step;
  for (const sim::Access& access : RegisterAccesses(trace.All())) {
    for (; note != notes.end() && note->seq <= access.seq; ++note) {
      if (note->kind == sim::NoteKind::Step) step = note->text;
    }
    if (access.target == "mem:FED80364" || access.target == "io:0808") continue;
    effects.push_back(step + ": " + access.target + " " + access.op + " " + std::to_string(access.value));
  }
  return effects;
}

// The resume phases' step lists as the step functions, in order: the steps that run twice per
// resume appear twice, and the early chipset setup brings its own bridge-space pass. Each access
// belongs to the step the phase noted last before it.
TEST(ResumePhaseEffects, ThePhasesReachTheRegistersOfTheirStepsInTheListedOrder) {
  const std::vector<NamedStep> steps = {
      {"resume control bits", [](ChipsetConfig*) { MemModify(0xFED80300, kWidth8, 0xFF, 0x1E); }},
      {"variant and strap gating", ApplyVariantAndStrapGating},
      {"early chipset setup", RunEarlyChipsetSetup},
      {"bridge-space settings", ApplyBridgeSpaceSettings},
      {"USB controller enables", EnableUsbControllers},
      {"SATA identity and PHY", SataIdentityAndPhy},
      {"network controller enable", EnableNetworkController},
      {"HD audio controller enable", EnableAudioController},
      {"GPP port training", GppPortTraining},
      {"port-core power-saving bit", SetPortCorePowerSavingBit},
      {"resume control bits", [](ChipsetConfig*) { MemModify(0xFED80300, kWidth8, 0xFF, 0x1E); }},
      {"resume control bits", [](ChipsetConfig*) { MemModify(0xFED80300, kWidth8, 0xFF, 0x1E); }},
      {"late bridge and power-management setup", RunLateChipsetSetup},
      {"SATA AHCI setup", SataAhciSetup},
      {"network-controller image copy", CopyNetworkImage},
      {"HD audio codec setup", SetupAudioCodecs},
      {"HPET base", ProgramHpetBase},
      {"SATA port finalisation", SataPortFinalisation},
      {"fixed power-management list", [](ChipsetConfig*) { ApplyFixedPmList(); }},
      {"resume control bits", [](ChipsetConfig*) { MemModify(0xFED80300, kWidth8, 0xFF, 0x1E); }},
      {"hardware monitor and fan control", RestoreFanControl},
      {"early microcontroller messages", SendEarlyMcuMessages},
      {"late bridge and power-management setup", RunLateChipsetSetup},
      {"SATA port finalisation", SataPortFinalisation},
      {"HPET base", ProgramHpetBase},
      {"GPP port power management", GppPortPowerManagement},
      {"early microcontroller messages", SendEarlyMcuMessages},
      {"late control register", [](ChipsetConfig*) { MemModify(0xFED80256, kWidth8, 0x00, 0x16); }},
      {"late microcontroller message", SendLateMcuMessage},
      {"late xHCI setting", ApplyLateXhciSetting},
  };
  std::vector<std::string> expected;
  {
    EveryStepBoard board;
    board.config.ResumeFlag = 1;  // as the phases set it before their steps
    for (const NamedStep& step : steps) {
      board.bus.Trace().Clear();
      NoteStep(step.name);
      step.run(&board.config);
      const std::vector<std::string> effects = Effects(board.bus.Trace());
      EXPECT_FALSE(effects.empty()) << step.name << " reaches nothing on this board, so its place is not seen";
      expected.insert(expected.end(), effects.begin(), effects.end());
    }
  }
  EveryStepBoard board;
  ResumeEarlyPhase(&board.config);
  ResumeMidPhase(&board.config);
  ResumeLatePhase(&board.config);
  EXPECT_EQ(Effects(board.bus.Trace()), expected);
}

// The HPET base step (two writes of the base register: the address, then the control bits) runs
// in each of the two later phases; the late control register is written once, in the last.
TEST_F(ResumePhases, TheDoubledStepsReachTheHardwareTwice) {
  config.HpetEnable = 1;
  config.HpetAddress = 0xFED00000;
  StartTrace();
  ResumeMidPhase(&config);
  ResumeLatePhase(&config);
  std::vector<sim::Access> hpetWrites;
  for (const sim::Access& access : Seen()) {
    if (access.target == "mem:FED80350" && access.op == 'w') hpetWrites.push_back(access);
  }
  EXPECT_EQ(hpetWrites.size(), 4u);
  EXPECT_TRUE(ContainsRowsInOrder(
      Seen(), {MemMod(0xFED80300, 8, 0xFF, 0x1E), MemMod(0xFED80300, 8, 0xFF, 0x1E), MemWr(0xFED80256, 8, 0x16)}));
}

TEST_F(ResumePhases, TheEarlyPhaseSetsItsControlBitsFirstAndLast) {
  StartTrace();
  ResumeEarlyPhase(&config);
  const std::vector<sim::Access> seen = Seen();
  ASSERT_GE(seen.size(), 4u);
  EXPECT_TRUE(MatchesRows({seen.begin(), seen.begin() + 2}, {MemMod(0xFED80300, 8, 0xFF, 0x1E)}));
  EXPECT_TRUE(MatchesRows({seen.end() - 2, seen.end()}, {MemMod(0xFED80300, 8, 0xFF, 0x1E)}));
}

// What a reset write reaches: the keyboard controller or the reset control port. On the board
// the reset logic takes the machine down at the write; here the write ends the call.
struct ResetTaken : std::runtime_error {
  ResetTaken(uint16_t port, uint32_t value) : std::runtime_error("reset"), port(port), value(value) {}
  uint16_t port;
  uint32_t value;
};
class ResetPort : public sim::IoDevice {
 public:
  uint32_t IoRead(uint16_t, uint8_t) override { return 0; }
  void IoWrite(uint16_t port, uint8_t, uint32_t value) override { throw ResetTaken(port, value); }
};

TEST_F(ResumePhases, ResetRequestsOneToThreeWriteTheirResetAndWait) {
  ResetPort& port = bus.Make<ResetPort>();
  bus.MapIo(0x64, 1, port);
  bus.MapIo(0xCF9, 1, port);
  const struct {
    uint8_t request;
    uint16_t port;
    uint8_t value;
  } cases[] = {{1, 0x64, 0xFE}, {2, 0xCF9, 0x06}, {3, 0xCF9, 0x0E}};
  for (const auto& c : cases) {
    config.ResetRequest = c.request;
    try {
      RequestReset(&config);
      ADD_FAILURE() << "request " << int{c.request} << " returned";
    } catch (const ResetTaken& reset) {
      EXPECT_EQ(reset.port, c.port) << int{c.request};
      EXPECT_EQ(reset.value, c.value) << int{c.request};
    }
  }
}

TEST_F(ResumePhases, OtherRequestsAndThePowerCycleBelowRevision13ReturnUntouched) {
  const struct {
    uint8_t request;
    uint8_t revision;
  } cases[] = {{0, 0x13}, {4, 0x11}, {4, 0x12}, {5, 0x13}, {0xFF, 0x13}};
  for (const auto& c : cases) {
    SetRevision(c.revision);
    config.ResetRequest = c.request;
    StartTrace();
    RequestReset(&config);
    std::vector<AccessRow> expected;
    if (c.request == 4) expected.push_back(PciRd(0, 0x14, 0, 0x08, 8, c.revision));
    EXPECT_TRUE(MatchesRows(Seen(), expected)) << int{c.request} << " on " << int{c.revision};
  }
}

// The power-off control byte: bit 6 starts the power-off, which the platform takes a few reads'
// time to carry out; then the byte reads 0.
class PowerOffControl : public sim::MmioDevice {
 public:
  uint64_t MmioRead(uint64_t, uint8_t) override {
    if (value_ & 0x40) {
      if (readsUntilOff_ == 0)
        value_ = 0;
      else
        --readsUntilOff_;
    }
    return value_;
  }
  void MmioWrite(uint64_t, uint8_t, uint64_t value) override { value_ = static_cast<uint8_t>(value); }
  uint8_t value_ = 0x01;
  int readsUntilOff_ = 2;
};

TEST_F(ResumePhases, TheTimedPowerCycleArmsTheRtcAlarmWithPlainByteAccesses) {
  SetRevision(0x13);
  core.Chipset().Poke(0x357, 1, 0x10);
  core.Chipset().Poke(0x356, 1, 0x01);
  core.Chipset().Poke(0x35B, 1, 0xFF);
  core.Chipset().Poke(0x70B, 1, 0x04);
  PowerOffControl& control = bus.Make<PowerOffControl>();
  core.Chipset().Claim(0x3D6, 1, control);
  config.ResetRequest = 4;
  StartTrace();
  RequestReset(&config);
  EXPECT_TRUE(MatchesRows(Seen(), {
                                      PciRd(0, 0x14, 0, 0x08, 8, 0x13),
                                      MemRd(0xFED80357, 8, 0x10),
                                      MemWr(0xFED80357, 8, 0x13),
                                      MemRd(0xFED80356, 8, 0x01),
                                      MemWr(0xFED80356, 8, 0x81),
                                      MemRd(0xFED80356, 8, 0x81),
                                      MemWr(0xFED80356, 8, 0x01),
                                      MemWr(0xFED8035B, 8, 0x04),
                                      MemWr(0xFED80700, 8, 0x00),
                                      MemWr(0xFED80701, 8, 0x02),
                                      MemWr(0xFED80702, 8, 0x00),
                                      MemWr(0xFED80703, 8, 0x00),
                                      MemWr(0xFED80704, 8, 0x00),
                                      MemWr(0xFED80705, 8, 0x00),
                                      MemWr(0xFED8070D, 8, 0x80),
                                      MemRd(0xFED8070B, 8, 0x04),
                                      MemWr(0xFED8070B, 8, 0x26),
                                      IoWr(0x80, 8, 0xEF),
                                      MemRd(0xFED803D6, 8, 0x01),
                                      MemWr(0xFED803D6, 8, 0x41),
                                      IoWr(0x80, 8, 0xFE),
                                      MemRd(0xFED803D6, 8, 0x41),
                                      IoWr(0x80, 8, 0xFE),
                                      MemRd(0xFED803D6, 8, 0x41),
                                      IoWr(0x80, 8, 0xFE),
                                      MemRd(0xFED803D6, 8, 0x00),
                                  }));
}

}  // namespace
}  // namespace chipset_test
