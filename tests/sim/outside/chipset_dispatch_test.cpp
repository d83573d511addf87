// The chipset's six dispatch protocols as the simulated chipset publishes them, and its
// configuration protocol: registration keeps a copy of the context, each SMI source runs the
// handlers its query finds, and bad registrations are refused.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/chipset_dispatch.h"
#include "sim/outside/chipset_driver.h"
#include "tests/support/smm_fixture.h"

namespace smm_test {
namespace {

// Registers handlers through the chipset's published protocols, raises SMIs, and compares what ran
// with what was expected. The fixture starts SMM, builds the driver on it and installs its
// protocols; a test then locates a protocol, registers a context and triggers a source. Handlers
// append to one global list, whose order is the order in which they ran. Handles and contexts are
// kept as addresses, because the tests check that a handle is itself the address of the stored
// context.
struct Entered {
  std::string what;
  EFI_HANDLE handle;
  const void* context;
};
std::vector<Entered> gEntered;

// One body serves the context types whose handlers take just a handle and a context. The name
// comes from the context's type, through SmiContext, so an entry shows which kind of dispatcher
// called.
template <class Context>
EfiStatus EFIAPI Handler(EFI_HANDLE handle, Context* context) {
  gEntered.push_back({sim::DispatcherName(sim::SmiContext{*context}), handle, context});
  return 0;
}
// The trap protocol's handlers take two more parameters, so the template does not fit and the name
// is written out.
EfiStatus EFIAPI TrapHandler(EFI_HANDLE handle, ChipsetIoTrapDispatchContext* context, void*, UINTN*) {
  gEntered.push_back({"ChipsetIoTrapDispatch", handle, context});
  return 0;
}

// Gives the Framework registration a valid function to point to. No test raises its SMI, so it
// records nothing.
void EFIAPI FrameworkHandler(EFI_HANDLE, EFI_SMM_SW_DISPATCH_CONTEXT*) {}

class ChipsetDispatchTest : public SmmFixture {
 protected:
  // The order matters: the driver is built on `*smm`, so SMM has to be started first, and
  // protocols can be located only once Install has run.
  void SetUp() override {
    gEntered.clear();
    StartSmm();
    driver.emplace(*smm);
    driver->Install(firmware);
  }
  template <class Protocol>
  Protocol* Located(const EFI_GUID& guid) {
    void* interface = nullptr;
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value.
    EXPECT_EQ(firmware.bootServices()->LocateProtocol(&guid, nullptr, &interface), EFI_SUCCESS);
    return static_cast<Protocol*>(interface);
  }
  // Registers through the published protocol from a context on the stack, which is then
  // overwritten, as the drivers reuse one stack area for the next registration.
  template <class Protocol, class Handler, class Context>
  EFI_HANDLE Register(const EFI_GUID& guid, Handler handler, Context context, EfiStatus expected = EFI_SUCCESS) {
    auto* protocol = Located<Protocol>(guid);
    EFI_HANDLE handle = nullptr;
    EXPECT_EQ(protocol->Register(protocol, handler, &context, &handle), expected);
    // `context` is a by-value parameter, and its address is what Register was given. A registry
    // that kept the pointer would now read 0xA5 bytes and match no source.
    std::memset(&context, 0xA5, sizeof context);
    return handle;
  }

  // Optional because it needs a running SMM, which exists only from SetUp on.
  std::optional<sim::ChipsetDriver> driver;
};

TEST_F(ChipsetDispatchTest, EachSourceRunsTheHandlersRegisteredForItWithTheirOwnContextCopy) {
  EFI_HANDLE sw = Register<ChipsetSwDispatchProtocol>(kChipsetSwDispatchProtocolGuid, Handler<ChipsetSwDispatchContext>,
                                                      ChipsetSwDispatchContext{0xB3, 0x80});
  // A second value on the same dispatcher: the write of 0xB3 below must leave this handler alone.
  Register<ChipsetSwDispatchProtocol>(kChipsetSwDispatchProtocolGuid, Handler<ChipsetSwDispatchContext>,
                                      ChipsetSwDispatchContext{0xB4, 0x80});
  EFI_HANDLE sx = Register<ChipsetSxDispatchProtocol>(kChipsetSxDispatchProtocolGuid, Handler<ChipsetSxDispatchContext>,
                                                      ChipsetSxDispatchContext{3, 0, 1});
  Register<ChipsetSxDispatchProtocol>(kChipsetSxDispatchProtocolGuid, Handler<ChipsetSxDispatchContext>,
                                      ChipsetSxDispatchContext{3, 1, 1});  // exit phase: not at entry
  Register<ChipsetPowerButtonDispatchProtocol>(kChipsetPowerButtonDispatchProtocolGuid,
                                               Handler<ChipsetPowerButtonDispatchContext>,
                                               ChipsetPowerButtonDispatchContext{0});
  // No auxiliary SMI is raised in this test, so this registration shows up in the registry but not
  // in the list of entries.
  Register<ChipsetAuxDispatchProtocol>(kChipsetAuxDispatchProtocolGuid, Handler<ChipsetAuxDispatchContext>,
                                       ChipsetAuxDispatchContext{1});
  EFI_HANDLE source = Register<ChipsetSmiSourceDispatchProtocol>(kChipsetSmiSourceDispatchProtocolGuid,
                                                                 Handler<ChipsetSmiSourceDispatchContext>,
                                                                 ChipsetSmiSourceDispatchContext{0x84, 0x8000, 0x80});
  EFI_HANDLE trap = Register<ChipsetIoTrapDispatchProtocol>(kChipsetIoTrapDispatchProtocolGuid, TrapHandler,
                                                            ChipsetIoTrapDispatchContext{0xCF9, 1, 0});

  const auto* swCopy = smm->registry().SoftwareSmi(0xB3).at(0)->As<ChipsetSwDispatchContext>();
  EXPECT_EQ(swCopy->Flags, 0x80u);
  // The handle is read directly as a context. Its fields still hold 3, 0, 1 after the caller's
  // copy was overwritten.
  const auto* sxCopy = static_cast<const ChipsetSxDispatchContext*>(sx);
  EXPECT_EQ((std::array<UINT32, 3>{sxCopy->Type, sxCopy->Phase, sxCopy->Flags}), (std::array<UINT32, 3>{3, 0, 1}));
  EXPECT_TRUE(smm->smram().Contains(sx));
  EXPECT_EQ(smm->registry().Of<ChipsetAuxDispatchContext>().size(), 1u);

  // Software SMIs are raised as firmware does it, by writing the command value to the port; the
  // other sources have no such write here and are raised by calls.
  bus.IoWrite(0xB0, 1, 0xB3);
  smm->RaiseSleepSmi(SxS3);
  smm->RaisePowerButtonSmi();
  smm->RaiseSmiSourceSmi(0x84, 0x8000);
  smm->RaiseSmiSourceSmi(0x84, 0x0001);  // another bit of the register: no handler
  EXPECT_TRUE(smm->RaiseIoTrapSmi(0xCF9));
  EXPECT_FALSE(smm->RaiseIoTrapSmi(0xCF8));
  // Eight registrations, five runs: the 0xB4 handler, the exit-phase handler and the auxiliary
  // handler stay out.
  ASSERT_EQ(gEntered.size(), 5u);
  // clang-format off
  const std::pair<const char*, EFI_HANDLE> expected[] = {
      {"ChipsetSwDispatch", sw},         {"ChipsetSxDispatch", sx},
      {"ChipsetPowerButtonDispatch", nullptr}, {"ChipsetSmiSourceDispatch", source},
      {"ChipsetIoTrapDispatch", trap},
  };
  // clang-format on
  for (size_t i = 0; i < gEntered.size(); ++i) {
    EXPECT_EQ(gEntered[i].what, expected[i].first) << i;
    // Null marks the power-button registration, whose handle was not kept; its entry is still
    // checked by name and by the comparison below.
    if (expected[i].second != nullptr) {
      EXPECT_EQ(gEntered[i].handle, expected[i].second) << i;
    }
    EXPECT_EQ(gEntered[i].context, gEntered[i].handle) << i;  // the handle is the context copy
  }

  auto* swProtocol = Located<ChipsetSwDispatchProtocol>(kChipsetSwDispatchProtocolGuid);
  // The handle alone identifies the registration. 0xB3 had one handler, so its list must now be
  // empty.
  EXPECT_EQ(swProtocol->UnRegister(swProtocol, sw), EFI_SUCCESS);
  EXPECT_TRUE(smm->registry().SoftwareSmi(0xB3).empty());
}

TEST_F(ChipsetDispatchTest, RefusesContextsNoSourceCanMatch) {
  Register<ChipsetSwDispatchProtocol>(kChipsetSwDispatchProtocolGuid, Handler<ChipsetSwDispatchContext>,
                                      ChipsetSwDispatchContext{0xA0, 0x80});
  // The same value a second time: the first registration stays, and this one is refused as a
  // duplicate.
  Register<ChipsetSwDispatchProtocol>(kChipsetSwDispatchProtocolGuid, Handler<ChipsetSwDispatchContext>,
                                      ChipsetSwDispatchContext{0xA0, 0x80}, EFI_INVALID_PARAMETER);
  // The command port takes one byte, so no write could ever produce 0x100.
  Register<ChipsetSwDispatchProtocol>(kChipsetSwDispatchProtocolGuid, Handler<ChipsetSwDispatchContext>,
                                      ChipsetSwDispatchContext{0x100, 0x80}, EFI_INVALID_PARAMETER);
  Register<ChipsetSxDispatchProtocol>(kChipsetSxDispatchProtocolGuid, Handler<ChipsetSxDispatchContext>,
                                      ChipsetSxDispatchContext{8, 0, 1}, EFI_INVALID_PARAMETER);
  // A zero mask selects no bit of the register, so no status value could match it.
  Register<ChipsetSmiSourceDispatchProtocol>(kChipsetSmiSourceDispatchProtocolGuid,
                                             Handler<ChipsetSmiSourceDispatchContext>,
                                             ChipsetSmiSourceDispatchContext{0x84, 0, 0x80}, EFI_INVALID_PARAMETER);
  Register<ChipsetIoTrapDispatchProtocol>(kChipsetIoTrapDispatchProtocolGuid, TrapHandler,
                                          ChipsetIoTrapDispatchContext{0xCF9, 0, 0}, EFI_INVALID_PARAMETER);
  // The Framework dispatcher has its own values: 0xA0 there is no clash.
  EFI_SMM_SW_DISPATCH_CONTEXT framework = {0xA0};
  EFI_HANDLE handle = nullptr;
  EXPECT_EQ(smm->swDispatch()->Register(smm->swDispatch(), FrameworkHandler, &framework, &handle), EFI_SUCCESS);
  // One entry is from the chipset dispatcher and one from the Framework's. The total on the next
  // line is also 2, so the five refused registrations left nothing behind.
  EXPECT_EQ(smm->registry().SoftwareSmi(0xA0).size(), 2u);
  EXPECT_EQ(smm->registry().all().size(), 2u);
}

TEST_F(ChipsetDispatchTest, ConfigurationProtocolInterfaceIsTheBlockItself) {
  std::array<uint8_t, kChipsetConfigBlockBytes> bytes{};
  // The cast keeps the low byte. As 7 is odd, values repeat only after 256 bytes, so a shifted or
  // partly copied block would show.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  driver->SetConfig(bytes);
  auto* block = Located<uint8_t>(kChipsetConfigProtocolGuid);
  // The pointer itself is compared: the interface is the driver's own storage, not a structure
  // that points to it.
  EXPECT_EQ(block, driver->config().data());
  EXPECT_EQ(std::memcmp(block, bytes.data(), bytes.size()), 0);
}

}  // namespace
}  // namespace smm_test
