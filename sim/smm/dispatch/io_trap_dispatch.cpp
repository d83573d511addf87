// ChipsetIoTrapDispatch: SMIs of OS writes to a trapped port range.
#include "sim/smm/dispatch/dispatcher.h"
#include "sim/smm/dispatch/dispatchers.h"

namespace sim::dispatch {
namespace {

struct ChipsetIoTrapTraits {
  using Protocol = ChipsetIoTrapDispatchProtocol;
  using Handler = ChipsetIoTrapHandler;
  using Context = ChipsetIoTrapDispatchContext;
  // Register and UnRegister open their CallScope under these names, so each service can be refused
  // and logged by itself.
  static constexpr const char* kRegister = "ChipsetIoTrapDispatch.Register";
  static constexpr const char* kUnRegister = "ChipsetIoTrapDispatch.UnRegister";
  static EfiStatus Check(const Context& context, const SmiHandlerRegistry& registry) {
    (void)registry;
    // IoTrap matches a port when port - Address < Length, which no port meets with a length of 0.
    // Such a handler would hold a handle but could not run, so it is refused here.
    return context.Length == 0 ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
  }
  // EnterWithContext passes two arguments, but this handler type takes four, so the call is
  // spelled out with null for the last two.
  static void Enter(const SmiHandlerRecord& record) {
    // The trap carries no communication buffer.
    CallEfiapi(reinterpret_cast<Handler>(record.function), record.smramContext,
               static_cast<Context*>(record.smramContext), nullptr, nullptr);
  }
};

}  // namespace

ChipsetIoTrapDispatchProtocol* BuildChipsetIoTrapDispatch(Smram& smram) {
  return Dispatcher<ChipsetIoTrapTraits>::Build(smram);
}

}  // namespace sim::dispatch
