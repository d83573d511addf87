// ChipsetSmm's entry in both phases and its registration sequence, against the simulated
// chipset's dispatchers and configuration protocol: which handlers it registers with which
// contexts, the three scripted writes of revision 0x11 parts, and what each failure leaves.
#include <cstdio>
#include <cstring>
#include <string>
#include <variant>

#include "chipset_smm/chipset_smm_entry.h"
#include "chipset_smm/smi_handlers.h"
#include "foundation/hw_access.h"
#include "sim/chipset/chipset_core.h"
#include "sim/outside/chipset_driver.h"
#include "tests/support/smm_fixture.h"

namespace chipset_entry_test {
namespace {

// One registration as the dispatchers keep it: protocol, context fields, handler.
struct Registration {
  std::string context;
  void* handler;
  bool operator==(const Registration&) const = default;
};

std::string DescribeContext(const sim::SmiContext& context) {
  char text[96];
  std::visit(
      [&](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, ChipsetSwDispatchContext>) {
          std::snprintf(text, sizeof text, "sw 0x%llX 0x%llX", static_cast<unsigned long long>(c.SwSmiInputValue),
                        static_cast<unsigned long long>(c.Flags));
        } else if constexpr (std::is_same_v<C, ChipsetSxDispatchContext>) {
          std::snprintf(text, sizeof text, "sx %u %u %u", c.Type, c.Phase, unsigned{c.Flags});
        } else if constexpr (std::is_same_v<C, ChipsetPowerButtonDispatchContext>) {
          std::snprintf(text, sizeof text, "power-button %u", c.Phase);
        } else if constexpr (std::is_same_v<C, ChipsetAuxDispatchContext>) {
          std::snprintf(text, sizeof text, "aux %u", c.Value);
        } else if constexpr (std::is_same_v<C, ChipsetSmiSourceDispatchContext>) {
          std::snprintf(text, sizeof text, "smi-source 0x%X 0x%X 0x%X", c.StatusRegister, c.StatusMask,
                        unsigned{c.Flags});
        } else if constexpr (std::is_same_v<C, ChipsetIoTrapDispatchContext>) {
          std::snprintf(text, sizeof text, "io-trap 0x%X %u %u", unsigned{c.Address}, unsigned{c.Length}, c.Type);
        } else {
          std::snprintf(text, sizeof text, "%s", sim::DispatcherName(context));
        }
      },
      context);
  return text;
}

template <class F>
void* Fn(F function) {
  return reinterpret_cast<void*>(function);
}

// The registrations of every revision, in order, then the two of revision 0x11 parts.
// clang-format off
const std::vector<Registration> kCommonRegistrations = {
    {"sw 0xB3 0x80", Fn(ResumeRestoreHandler)},
    {"sw 0xB4 0x80", Fn(ResumeCompleteHandler)},
    {"sw 0xA0 0x80", Fn(AcpiEnableHandler)},
    {"sw 0xA1 0x80", Fn(AcpiDisableHandler)},
    {"power-button 0", Fn(PowerButtonHandler)},
    {"aux 1", Fn(AuxHandler)},
    {"sx 3 0 1", Fn(S3EntryHandler)},
    {"sx 4 0 1", Fn(S4EntryHandler)},
    {"sx 5 0 1", Fn(S5EntryHandler)},
};
// clang-format on
const std::vector<Registration> kRevision11Registrations = {
    {"smi-source 0x84 0x8000 0x80", Fn(SmiSourceHandler)},
    {"io-trap 0xCF9 1 0", Fn(ResetPortHandler)},
};

class ChipsetSmmEntryTest : public smm_test::SmmFixture {
 protected:
  void SetUp() override {
    StartSmm();
    chipsetDriver.emplace(*smm);
    chipsetDriver->Install(firmware);
    firmware.InstallBootScriptSave();
    Install(kSmmBaseProtocolGuid, standIn.protocol());
    standIn.inSmm = TRUE;
    gDriverTables = DriverTables{};
    gAccessBootScript = nullptr;
    gIrqRouteSave = nullptr;
    std::memset(&gChipsetConfig, 0, sizeof gChipsetConfig);
    for (size_t i = 0; i < block().size(); ++i) block()[i] = static_cast<uint8_t>(i * 13 + 1);
    SetRevision(0x11);
  }

  sim::ChipsetDriver::ConfigBlock& block() { return chipsetDriver->config(); }
  void SetRevision(uint8_t revision) { bus.PciFunction({0, 0x14, 0})->Poke(0x08, 1, revision); }
  EfiStatus Enter(EFI_HANDLE imageHandle = nullptr) { return ChipsetSmmEntry(imageHandle, firmware.systemTable()); }

  std::vector<Registration> Registered() const {
    std::vector<Registration> seen;
    for (const auto& record : smm->registry().all()) {
      if (record->active) seen.push_back({DescribeContext(record->context), record->function});
    }
    return seen;
  }
  static std::vector<Registration> Join(std::vector<Registration> first, const std::vector<Registration>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
  }
  // Takes a published protocol away, as a platform without it would be.
  void Remove(const EFI_GUID& guid) {
    std::vector<EFI_HANDLE> handles;
    ASSERT_EQ(firmware.protocols().LocateHandles(ByProtocol, &guid, nullptr, &handles), EFI_SUCCESS);
    void* interface = nullptr;
    ASSERT_EQ(firmware.protocols().HandleProtocol(handles.at(0), guid, &interface), EFI_SUCCESS);
    ASSERT_EQ(firmware.protocols().Uninstall(handles.at(0), guid, interface), EFI_SUCCESS);
  }
  struct ScriptWrite {
    uint64_t address;
    uint64_t value;
    bool operator==(const ScriptWrite&) const = default;
  };
  std::vector<ScriptWrite> ScriptWrites() {
    std::vector<ScriptWrite> writes;
    for (const sim::BootScriptEntry& entry : firmware.bootScript().entries()) {
      EXPECT_EQ(entry.kind, sim::BootScriptEntry::Kind::MemWrite);
      EXPECT_EQ(entry.width, 0u);  // 8-bit
      EXPECT_EQ(entry.count, 1u);
      writes.push_back({entry.address, entry.Value(0)});
    }
    return writes;
  }

  std::optional<sim::ChipsetDriver> chipsetDriver;
};

TEST_F(ChipsetSmmEntryTest, Revision11RegistersEveryHandlerAndRecordsItsThreeWritesInOrder) {
  core.Chipset().Poke(0x2AB, 1, 0x95);
  core.Chipset().Poke(0x3D2, 1, 0x01);
  EXPECT_EQ(Enter(), EFI_SUCCESS);

  EXPECT_EQ(Registered(), Join(kCommonRegistrations, kRevision11Registrations));
  // (0x95 AND 0x7F) = 0x15, then OR 0x40 = 0x55; (0x01 AND 0xBF) OR 0x40 = 0x41.
  EXPECT_EQ(ScriptWrites(), (std::vector<ScriptWrite>{{0xFED802AB, 0x15}, {0xFED802AB, 0x55}, {0xFED803D2, 0x41}}));
  EXPECT_EQ(core.Chipset().Peek(0x2AB, 1), 0x55u);
  EXPECT_EQ(core.Chipset().Peek(0x3D2, 1), 0x41u);

  // The driver's own copy of the whole block, and the routing buffer in SMRAM.
  EXPECT_EQ(std::memcmp(&gChipsetConfig, block().data(), block().size()), 0);
  ASSERT_NE(gIrqRouteSave, nullptr);
  EXPECT_TRUE(smm->smram().Contains(gIrqRouteSave));
  EXPECT_TRUE(smm->smram().Contains(gIrqRouteSave + kIrqRouteSaveBytes - 1));
  block()[0x100] ^= 0xFF;  // later changes to the producer's block are not seen
  EXPECT_NE(reinterpret_cast<const uint8_t*>(&gChipsetConfig)[0x100], block()[0x100]);
}

// The revision 0x11 steps in the order the firmware sees them: the SMI source registered before
// its two scripted writes, the reset port's scripted write before the trap that would run its
// handler.
TEST_F(ChipsetSmmEntryTest, Revision11RegistersTheSmiSourceBeforeItsWritesAndTheTrapAfterItsWrite) {
  firmware.log().ClearCalls();
  EXPECT_EQ(Enter(), EFI_SUCCESS);
  std::vector<std::string> order;
  for (const sim::ServiceCall& call : firmware.log().calls()) {
    if (call.service == "ChipsetSmiSourceDispatch.Register" || call.service == "ChipsetIoTrapDispatch.Register" ||
        call.service == "BootScriptSave.Write") {
      order.push_back(call.service);
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"ChipsetSmiSourceDispatch.Register", "BootScriptSave.Write",
                                             "BootScriptSave.Write", "BootScriptSave.Write",
                                             "ChipsetIoTrapDispatch.Register"}));
}

TEST_F(ChipsetSmmEntryTest, Revision12RegistersTheCommonHandlersAndRecordsNothing) {
  SetRevision(0x12);
  EXPECT_EQ(Enter(), EFI_SUCCESS);
  EXPECT_EQ(Registered(), kCommonRegistrations);
  EXPECT_TRUE(firmware.bootScript().entries().empty());
}

// The software-SMI step stops at its first failure; every later step still runs.
TEST_F(ChipsetSmmEntryTest, AFailed0xB4RegistrationLeavesOutOnlyTheLaterSoftwareSmis) {
  firmware.FailCall("ChipsetSwDispatch.Register", 2, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Enter(), EFI_SUCCESS);
  std::vector<Registration> expected = {kCommonRegistrations[0]};
  expected.insert(expected.end(), kCommonRegistrations.begin() + 4, kCommonRegistrations.end());
  EXPECT_EQ(Registered(), Join(expected, kRevision11Registrations));
}

// Steps 5 and 6 make their scripted writes whatever Register returned; only the last step's
// status is the entry's.
TEST_F(ChipsetSmmEntryTest, FailedRegistrationsSurfaceOnlyFromTheLastStep) {
  firmware.FailCall("ChipsetSmiSourceDispatch.Register", 1, EFI_DEVICE_ERROR);
  firmware.FailCall("ChipsetSxDispatch.Register", 1, EFI_DEVICE_ERROR);
  EXPECT_EQ(Enter(), EFI_SUCCESS);
  EXPECT_EQ(ScriptWrites().size(), 3u);
  std::vector<Registration> expected = kCommonRegistrations;
  expected.erase(expected.begin() + 6);  // S3's registration failed; S4's and S5's went on
  expected.push_back(kRevision11Registrations[1]);
  EXPECT_EQ(Registered(), expected);

  firmware.FailCall("ChipsetIoTrapDispatch.Register", 1, EFI_OUT_OF_RESOURCES);
  core.Chipset().Poke(0x3D2, 1, 0x00);
  EXPECT_EQ(Enter(), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(core.Chipset().Peek(0x3D2, 1), 0x40u);  // recorded before the trap's Register
}

// A dispatch protocol the platform does not publish: its step registers nothing and its status
// is the lookup's; the rest go on. On revision 0x12 the last step is only the trap's lookup.
TEST_F(ChipsetSmmEntryTest, AMissingDispatchProtocolSkipsOnlyItsStep) {
  Remove(kChipsetSwDispatchProtocolGuid);
  Remove(kChipsetPowerButtonDispatchProtocolGuid);
  EXPECT_EQ(Enter(), EFI_SUCCESS);
  std::vector<Registration> expected(kCommonRegistrations.begin() + 5, kCommonRegistrations.end());
  EXPECT_EQ(Registered(), Join(expected, kRevision11Registrations));
}

TEST_F(ChipsetSmmEntryTest, OnRevision12AMissingResetTrapProtocolIsTheEntrysResult) {
  SetRevision(0x12);
  Remove(kChipsetIoTrapDispatchProtocolGuid);
  EXPECT_EQ(Enter(), EFI_NOT_FOUND);
  EXPECT_EQ(Registered(), kCommonRegistrations);
}

TEST_F(ChipsetSmmEntryTest, WithoutPoolOrConfigurationNothingIsRegistered) {
  firmware.FailCall("Smst.SmmAllocatePool", 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Enter(), EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(Registered().empty());

  Remove(kChipsetConfigProtocolGuid);
  const size_t smramBlocks = smm->smram().arena().Outstanding().blocks.size();
  EXPECT_EQ(Enter(), EFI_ABORTED);
  EXPECT_TRUE(Registered().empty());
  // The copy is discarded: its routing buffer goes back to SMRAM.
  EXPECT_EQ(smm->smram().arena().Outstanding().blocks.size(), smramBlocks);

  // GetSmstLocation gave no table: there is no SMRAM pool to take the routing buffer from.
  standIn.smst = nullptr;
  EXPECT_EQ(Enter(), EFI_NOT_FOUND);
  EXPECT_TRUE(Registered().empty());
  EXPECT_TRUE(firmware.bootScript().entries().empty());
}

TEST_F(ChipsetSmmEntryTest, BootServicePhaseRegistersTheImageAndSucceedsWhateverRegisterSays) {
  standIn.inSmm = FALSE;
  EXPECT_EQ(Enter(nullptr), EFI_SUCCESS);  // no image handle: nothing to register
  EXPECT_TRUE(standIn.registerCalls.empty());

  standIn.registerStatus = EFI_LOAD_ERROR;
  EXPECT_EQ(Enter(MakeImageHandle()), EFI_SUCCESS);
  ASSERT_EQ(standIn.registerCalls.size(), 1u);
  EXPECT_TRUE(standIn.registerCalls[0].pathWasLivePool);
  EXPECT_FALSE(firmware.pool().BlockAt(standIn.registerCalls[0].pathPointer).has_value())
      << "the joined path is freed after Register";
  EXPECT_EQ(standIn.getSmstCalls, 2);  // asked in both entries, before InSmm
  EXPECT_TRUE(Registered().empty());

  // A handle whose device has no device path: that lookup's status, and no Register.
  EXPECT_EQ(Enter(MakeImageHandle(/*deviceHasPath=*/false)), EFI_UNSUPPORTED);
  EXPECT_EQ(standIn.registerCalls.size(), 1u);
}

TEST_F(ChipsetSmmEntryTest, WithoutTheSmmBaseTheEntryFailsWithTheLookup) {
  Remove(kSmmBaseProtocolGuid);
  EXPECT_EQ(Enter(), EFI_NOT_FOUND);
  EXPECT_TRUE(Registered().empty());
}

}  // namespace
}  // namespace chipset_entry_test
