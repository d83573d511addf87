// EFI_SMM_SX_DISPATCH_PROTOCOL: handlers by sleep type and phase.
#include "sim/smm/dispatch/dispatcher.h"
#include "sim/smm/dispatch/dispatchers.h"

namespace sim::dispatch {
namespace {

struct SxTraits {
  using Protocol = EFI_SMM_SX_DISPATCH_PROTOCOL;
  using Handler = EFI_SMM_SX_DISPATCH;
  using Context = EFI_SMM_SX_DISPATCH_CONTEXT;
  static constexpr const char* kRegister = "SmmSxDispatch.Register";
  static constexpr const char* kUnRegister = "SmmSxDispatch.UnRegister";
  static EfiStatus Check(const Context& context, const SmiHandlerRegistry&) {
    // Both bounds are exclusive: the enumerators named here are the first values refused. The exit
    // phase passes as well, but SleepEntry selects SxEntry alone, so a handler registered for exit
    // is kept in the registry without being run by RaiseSleepSmi.
    return context.Type >= EfiMaximumSleepType || context.Phase >= EfiMaximumPhase ? EFI_INVALID_PARAMETER
                                                                                   : EFI_SUCCESS;
  }
  static void Enter(const SmiHandlerRecord& record) { Dispatcher<SxTraits>::EnterWithContext(record); }
};

}  // namespace

EFI_SMM_SX_DISPATCH_PROTOCOL* BuildSxDispatch(Smram& smram) {
  return Dispatcher<SxTraits>::Build(smram);
}

}  // namespace sim::dispatch
