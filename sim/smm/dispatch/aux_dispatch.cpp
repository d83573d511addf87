// ChipsetAuxDispatch: registrations are kept and listed; no source of the board raises this SMI.
#include "sim/smm/dispatch/dispatcher.h"
#include "sim/smm/dispatch/dispatchers.h"

namespace sim::dispatch {
namespace {

// What Dispatcher needs to know about this protocol: its types, the names of its two calls, a
// check of the context and the way into a handler.
struct ChipsetAuxTraits {
  using Protocol = ChipsetAuxDispatchProtocol;
  using Handler = ChipsetAuxHandler;
  using Context = ChipsetAuxDispatchContext;
  static constexpr const char* kRegister = "ChipsetAuxDispatch.Register";
  static constexpr const char* kUnRegister = "ChipsetAuxDispatch.UnRegister";
  // Accepts any context. Neither argument is looked at, so a second registration with an equal
  // context is not refused here.
  static EfiStatus Check(const Context& context, const SmiHandlerRegistry& registry) {
    (void)context;
    (void)registry;
    return EFI_SUCCESS;
  }
  static void Enter(const SmiHandlerRecord& record) { Dispatcher<ChipsetAuxTraits>::EnterWithContext(record); }
};

}  // namespace

ChipsetAuxDispatchProtocol* BuildChipsetAuxDispatch(Smram& smram) {
  return Dispatcher<ChipsetAuxTraits>::Build(smram);
}

}  // namespace sim::dispatch
