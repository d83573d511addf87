// ChipsetSxDispatch: the chipset's sleep-entry SMIs by SLP_TYP, raised by a PM1 control write with SLP_EN.
#include "sim/smm/dispatch/dispatcher.h"
#include "sim/smm/dispatch/dispatchers.h"

namespace sim::dispatch {
namespace {

struct ChipsetSxTraits {
  using Protocol = ChipsetSxDispatchProtocol;
  using Handler = ChipsetSxHandler;
  using Context = ChipsetSxDispatchContext;
  static constexpr const char* kRegister = "ChipsetSxDispatch.Register";
  static constexpr const char* kUnRegister = "ChipsetSxDispatch.UnRegister";
  static EfiStatus Check(const Context& context, const SmiHandlerRegistry& registry) {
    (void)registry;
    // Sleep types 0-7 (the SLP_TYP field), phase 0 (entry) or 1 (exit).
    return context.Type > 7 || context.Phase > 1 ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
  }
  static void Enter(const SmiHandlerRecord& record) { Dispatcher<ChipsetSxTraits>::EnterWithContext(record); }
};

}  // namespace

ChipsetSxDispatchProtocol* BuildChipsetSxDispatch(Smram& smram) {
  return Dispatcher<ChipsetSxTraits>::Build(smram);
}

}  // namespace sim::dispatch
