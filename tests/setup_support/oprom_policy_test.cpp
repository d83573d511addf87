// OpromPolicyDxe against the simulated firmware: the Setup snapshot, the class rules and the
// watchers of OpromLaunchNotify (a board driver registered through RegisterProtocolNotify).
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "platform/guids.h"
#include "setup_support/oprom_policy.h"
#include "sim/firmware/firmware.h"
#include "sim/outside/oprom_watcher.h"

namespace {

using Verdict = sim::OpromLaunchWatcher::Verdict;

// A PCI function reduced to its configuration space, with a Pci.Read that can be made to fail.
struct FakePciIo {
  EFI_PCI_IO_PROTOCOL protocol{};
  uint8_t config[256] = {};
  EfiStatus readStatus = EFI_SUCCESS;
  struct Read {
    EFI_PCI_IO_PROTOCOL_WIDTH width;
    uint32_t offset;
    UINTN count;
  };
  std::vector<Read> reads;

  FakePciIo(uint8_t baseClass, uint8_t subClass) {
    protocol.Pci.Read = PciRead;
    config[0x0B] = baseClass;
    config[0x0A] = subClass;
  }
  static EfiStatus EFIAPI PciRead(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                                  UINTN Count, void* Buffer) {
    auto* self = reinterpret_cast<FakePciIo*>(This);
    self->reads.push_back({Width, Offset, Count});
    if (EfiError(self->readStatus)) return self->readStatus;
    *static_cast<uint8_t*>(Buffer) = self->config[Offset];
    return EFI_SUCCESS;
  }
};

std::vector<uint8_t> SetupWith(uint8_t network, uint8_t massStorage, size_t size = 64) {
  std::vector<uint8_t> setup(size, 0x01);
  if (size > 39) setup[39] = network;
  if (size > 40) setup[40] = massStorage;
  return setup;
}

class OpromPolicyTest : public testing::Test {
 protected:
  // Entry with the given Setup (nullopt: no Setup variable), then the protocol it published.
  void Start(std::optional<std::vector<uint8_t>> setup) {
    if (setup) {
      ASSERT_EQ(fw_.variables().Set(u"Setup", kSetupVariableGuid, 0x07, *setup), EFI_SUCCESS);
    }
    {
      auto scope = fw_.RunningImage("OpromPolicyDxe");
      ASSERT_EQ(OpromPolicyDxeEntry(nullptr, fw_.systemTable()), EFI_SUCCESS);
    }
    void* interface = nullptr;
    ASSERT_EQ(fw_.protocols().LocateProtocol(kOpromPolicyProtocolGuid, nullptr, &interface), EFI_SUCCESS);
    policy_ = static_cast<OpromPolicyProtocol*>(interface);
  }
  void Watch(Verdict verdict) { watcher_ = std::make_unique<sim::OpromLaunchWatcher>(fw_.bootServices(), verdict); }
  EfiStatus Check(FakePciIo* device) {
    return policy_->CheckOpRom(policy_, device != nullptr ? &device->protocol : nullptr, 0);
  }
  // No launch context outlives its notification.
  void ExpectNoNotifyInterfaceLeft() {
    void* interface = nullptr;
    EXPECT_EQ(fw_.protocols().LocateProtocol(kOpromLaunchNotifyGuid, nullptr, &interface), EFI_NOT_FOUND);
  }

  sim::Firmware fw_;
  OpromPolicyProtocol* policy_ = nullptr;
  std::unique_ptr<sim::OpromLaunchWatcher> watcher_;
};

struct ClassCase {
  const char* name;
  uint8_t baseClass;
  uint8_t subClass;
  uint8_t setupNetwork;      // byte 39
  uint8_t setupMassStorage;  // byte 40
  EfiStatus expected;
  bool watcherAsked;  // a refusal by Setup is final: no notification
};

void PrintTo(const ClassCase& c, std::ostream* os) {
  *os << c.name;
}

class OpromClassTest : public OpromPolicyTest, public testing::WithParamInterface<ClassCase> {};

TEST_P(OpromClassTest, SetupByteOfTheBaseClassDecidesFirst) {
  const ClassCase& c = GetParam();
  Start(SetupWith(c.setupNetwork, c.setupMassStorage));
  Watch(Verdict::Allow);
  FakePciIo device(c.baseClass, c.subClass);

  EXPECT_EQ(Check(&device), c.expected);
  ASSERT_EQ(device.reads.size(), 1u);
  EXPECT_EQ(device.reads[0].width, EfiPciIoWidthUint8);
  EXPECT_EQ(device.reads[0].offset, 0x0Bu);
  EXPECT_EQ(device.reads[0].count, 1u);
  std::vector<EFI_PCI_IO_PROTOCOL*> seen;
  if (c.watcherAsked) seen.push_back(&device.protocol);
  EXPECT_EQ(watcher_->seen(), seen);
  ExpectNoNotifyInterfaceLeft();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpromClassTest,
    testing::Values(ClassCase{"NetworkRefused", 0x02, 0x00, 0, 1, EFI_ABORTED, false},
                    ClassCase{"NetworkAllowed", 0x02, 0x00, 1, 0, EFI_SUCCESS, true},
                    ClassCase{"MassStorageRefused", 0x01, 0x06, 1, 0, EFI_ABORTED, false},
                    ClassCase{"MassStorageAllowedByAnyNonZero", 0x01, 0x06, 0, 5, EFI_SUCCESS, true},
                    ClassCase{"DisplayNotTestedAgainstSetup", 0x03, 0x00, 0, 0, EFI_SUCCESS, true},
                    // Only the base class counts: a network subclass under another base class is not a
                    // network controller, and any subclass of class 0x02 is.
                    ClassCase{"SubclassIgnoredForOtherClass", 0x06, 0x02, 0, 0, EFI_SUCCESS, true},
                    ClassCase{"NetworkOtherSubclassRefused", 0x02, 0x80, 0, 1, EFI_ABORTED, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OpromPolicyTest, AVetoingWatcherRefusesAnyDeviceSetupAllows) {
  Start(SetupWith(1, 1));
  Watch(Verdict::Veto);
  FakePciIo network(0x02, 0x00);
  FakePciIo display(0x03, 0x00);
  EXPECT_EQ(Check(&network), EFI_ABORTED);
  EXPECT_EQ(Check(&display), EFI_ABORTED);
  EXPECT_EQ(Check(nullptr), EFI_ABORTED);
  EXPECT_EQ(watcher_->seen(), (std::vector<EFI_PCI_IO_PROTOCOL*>{&network.protocol, &display.protocol, nullptr}));
  ExpectNoNotifyInterfaceLeft();
}

// A caller already at the watcher's TPL: the notification cannot run inside the install, and
// when the caller lowers its TPL the record is gone, so the watcher is shown nothing (never a
// stale address) and its veto plays no part.
TEST_F(OpromPolicyTest, WatcherAtTheCallersTplTakesNoPart) {
  Start(SetupWith(1, 1));
  Watch(Verdict::Veto);
  FakePciIo display(0x03, 0x00);
  EFI_TPL old = fw_.bootServices()->RaiseTPL(TPL_CALLBACK);
  EXPECT_EQ(Check(&display), EFI_SUCCESS);
  fw_.bootServices()->RestoreTPL(old);
  EXPECT_TRUE(watcher_->seen().empty());
  ExpectNoNotifyInterfaceLeft();
}

TEST_F(OpromPolicyTest, WithoutWatchersEveryDeviceSetupAllowsMayRun) {
  Start(SetupWith(0, 0));
  FakePciIo display(0x03, 0x00);
  EXPECT_EQ(Check(&display), EFI_SUCCESS);
  EXPECT_EQ(Check(nullptr), EFI_SUCCESS);
}

TEST_F(OpromPolicyTest, FailedClassReadSkipsSetupAndLeavesItToTheWatchers) {
  Start(SetupWith(0, 0));
  Watch(Verdict::Allow);
  FakePciIo network(0x02, 0x00);
  network.readStatus = EFI_DEVICE_ERROR;
  EXPECT_EQ(Check(&network), EFI_SUCCESS);
  EXPECT_EQ(watcher_->seen(), std::vector<EFI_PCI_IO_PROTOCOL*>{&network.protocol});
}

TEST_F(OpromPolicyTest, SignalNoDeviceShowsANullInterfaceAndAlwaysSucceeds) {
  Start(SetupWith(0, 0));
  Watch(Verdict::Veto);
  EXPECT_EQ(policy_->SignalNoDevice(policy_), EFI_SUCCESS);
  EXPECT_EQ(watcher_->seen(), std::vector<EFI_PCI_IO_PROTOCOL*>{nullptr});
  EXPECT_EQ(policy_->ReservedOperation(policy_), EFI_UNSUPPORTED);
  ExpectNoNotifyInterfaceLeft();
}

// Setup missing, or too short to hold a class's byte: that class is not refused by Setup and the
// watchers decide, as for a device whose class cannot be read.
TEST_F(OpromPolicyTest, SetupTooShortForTheByteDoesNotRefuse) {
  Start(SetupWith(0, 0, 40));  // holds byte 39 (0), not byte 40
  Watch(Verdict::Allow);
  FakePciIo network(0x02, 0x00);
  FakePciIo storage(0x01, 0x00);
  EXPECT_EQ(Check(&network), EFI_ABORTED);
  EXPECT_EQ(Check(&storage), EFI_SUCCESS);
  EXPECT_EQ(watcher_->seen(), std::vector<EFI_PCI_IO_PROTOCOL*>{&storage.protocol});
}

TEST_F(OpromPolicyTest, MissingSetupDoesNotRefuse) {
  Start(std::nullopt);
  FakePciIo network(0x02, 0x00);
  FakePciIo storage(0x01, 0x00);
  EXPECT_EQ(Check(&network), EFI_SUCCESS);
  EXPECT_EQ(Check(&storage), EFI_SUCCESS);
}

TEST_F(OpromPolicyTest, SetupIsReadOnceAtEntry) {
  Start(SetupWith(1, 1));
  ASSERT_EQ(fw_.variables().Set(u"Setup", kSetupVariableGuid, 0x07, SetupWith(0, 0)), EFI_SUCCESS);
  FakePciIo network(0x02, 0x00);
  EXPECT_EQ(Check(&network), EFI_SUCCESS);
  EXPECT_EQ(fw_.Leaks().blocks.size(), 1u) << "the snapshot is kept, nothing else";
}

}  // namespace
