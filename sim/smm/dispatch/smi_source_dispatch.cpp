// ChipsetSmiSourceDispatch: SMIs of one status bit (status register offset and mask).
#include "sim/smm/dispatch/dispatcher.h"
#include "sim/smm/dispatch/dispatchers.h"

namespace sim::dispatch {
namespace {

struct ChipsetSmiSourceTraits {
  using Protocol = ChipsetSmiSourceDispatchProtocol;
  using Handler = ChipsetSmiSourceHandler;
  using Context = ChipsetSmiSourceDispatchContext;
  static constexpr const char* kRegister = "ChipsetSmiSourceDispatch.Register";
  static constexpr const char* kUnRegister = "ChipsetSmiSourceDispatch.UnRegister";
  static EfiStatus Check(const Context& context, const SmiHandlerRegistry& registry) {
    (void)registry;
    // SmiSource selects a handler when its mask and the raised mask share a bit, so a mask of 0
    // could not match. More than one bit is accepted: a handler with mask 0x30 is selected for a
    // raised mask of 0x10 as well as 0x20.
    return context.StatusMask == 0 ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
  }
  static void Enter(const SmiHandlerRecord& record) { Dispatcher<ChipsetSmiSourceTraits>::EnterWithContext(record); }
};

}  // namespace

ChipsetSmiSourceDispatchProtocol* BuildChipsetSmiSourceDispatch(Smram& smram) {
  return Dispatcher<ChipsetSmiSourceTraits>::Build(smram);
}

}  // namespace sim::dispatch
