// ChipsetPowerButtonDispatch: the power-button SMI (phase 0: the press).
#include "sim/smm/dispatch/dispatcher.h"
#include "sim/smm/dispatch/dispatchers.h"

namespace sim::dispatch {
namespace {

struct ChipsetPowerButtonTraits {
  using Protocol = ChipsetPowerButtonDispatchProtocol;
  using Handler = ChipsetPowerButtonHandler;
  using Context = ChipsetPowerButtonDispatchContext;
  static constexpr const char* kRegister = "ChipsetPowerButtonDispatch.Register";
  static constexpr const char* kUnRegister = "ChipsetPowerButtonDispatch.UnRegister";
  static EfiStatus Check(const Context& context, const SmiHandlerRegistry& registry) {
    (void)registry;
    // Both phases register successfully, but PowerButton selects phase 0 alone. A handler
    // registered with phase 1 gets a handle and can be unregistered, yet RaisePowerButtonSmi does
    // not run it. Phase 2 or above is refused before any SMRAM is allocated for the context copy.
    return context.Phase > 1 ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
  }
  static void Enter(const SmiHandlerRecord& record) { Dispatcher<ChipsetPowerButtonTraits>::EnterWithContext(record); }
};

}  // namespace

ChipsetPowerButtonDispatchProtocol* BuildChipsetPowerButtonDispatch(Smram& smram) {
  return Dispatcher<ChipsetPowerButtonTraits>::Build(smram);
}

}  // namespace sim::dispatch
