// What S3 takes from the USB controllers, the xHCI banks, the HPET base, the network controller
// and the northbridge bit comes back when this firmware's steps run again after the resume;
// without them what the models held before sleep, compared after, names every loss.
#include <algorithm>

#include "chipset_fixture.h"
#include "chipset_smm/early_setup.h"
#include "chipset_smm/late_setup.h"
#include "chipset_smm/network_controller.h"
#include "chipset_smm/usb_restore.h"
#include "tests/support/held_before_sleep.h"

namespace chipset_test {
namespace {

class ResumeRestore : public ChipsetFixture {
 protected:
  ResumeRestore() {
    config.UsbPair1Enable = 1;
    config.UsbPair3Enable = 1;
    config.UsbSingleEnable = 1;
    config.XhciEnable = 1;
    config.HpetEnable = 1;
    config.HpetAddress = 0xFED00000;
    image = OutsideSmram(kNetImageBytes);
    destination = OutsideSmram(kNetImageBytes);
    config.NetImagePointer = AddressOf(image);
    config.NetImageAddress = static_cast<uint32_t>(AddressOf(destination));
  }
  // The steps of this firmware that touch what S3 takes, in their phases' order.
  void RunSteps() {
    ApplyVariantAndStrapGating(&config);
    EnableUsbControllers(&config);
    EnableNetworkController(&config);
    RunLateChipsetSetup(&config);
    CopyNetworkImage(&config);
    ProgramHpetBase(&config);
  }
  std::vector<std::string> Checks() {
    std::vector<std::string> problems;
    for (const test_support::HeldBeforeSleep& part : heldBeforeSleep) {
      for (std::string& problem : part.NotHeldAgain()) problems.push_back(std::move(problem));
    }
    return problems;
  }
  void Sleep() {
    heldBeforeSleep.clear();
    for (sim::Component* part :
         std::initializer_list<sim::Component*>{&xhci, &networkController, &northbridge, &resumeRegisters}) {
      heldBeforeSleep.emplace_back(*part);
    }
    xhci.LoseStateForS3();
    networkController.LoseStateForS3();
    northbridge.LoseStateForS3();
    resumeRegisters.LoseStateForS3();
  }

  uint8_t* image = nullptr;
  uint8_t* destination = nullptr;
  std::vector<test_support::HeldBeforeSleep> heldBeforeSleep;
};

TEST_F(ResumeRestore, TheStepsBringBackWhatS3Took) {
  core.Chipset().Poke(0x3F6, 1, 0x01);  // the network controller starts disabled
  RunSteps();
  EXPECT_EQ(xhci.Function(1).Indirect(0x94), 0x21u);
  EXPECT_EQ(core.Chipset().Peek(0x3EF, 1), 0x43u | 0x80u);
  Sleep();
  const std::vector<std::string> lost = Checks();
  for (const char* part : {"00:10.0", "00:10.1", "00:14.6", "00:18.1", "0xFED803EF", "0xFED80350"}) {
    EXPECT_TRUE(
        std::any_of(lost.begin(), lost.end(), [&](const std::string& p) { return p.find(part) != std::string::npos; }))
        << part << " is not reported lost";
  }
  RunSteps();
  const std::vector<std::string> after = Checks();
  EXPECT_TRUE(after.empty()) << after.front();
}

}  // namespace
}  // namespace chipset_test
