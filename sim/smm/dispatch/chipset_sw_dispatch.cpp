// ChipsetSwDispatch: the chipset's software SMIs by command-port value; one handler per value.
#include "sim/smm/dispatch/dispatcher.h"
#include "sim/smm/dispatch/dispatchers.h"

namespace sim::dispatch {
namespace {

// The same set of members as the other dispatch traits, filled in for command-port values;
// Dispatcher takes the types, call names, check and handler entry from here.
struct ChipsetSwTraits {
  using Protocol = ChipsetSwDispatchProtocol;
  using Handler = ChipsetSwHandler;
  using Context = ChipsetSwDispatchContext;
  static constexpr const char* kRegister = "ChipsetSwDispatch.Register";
  static constexpr const char* kUnRegister = "ChipsetSwDispatch.UnRegister";
  // The registry is passed along with the context, so the value can be judged against the handlers
  // already registered; the resulting status is returned unchanged.
  static EfiStatus Check(const Context& context, const SmiHandlerRegistry& registry) {
    return CheckSoftwareSmiValue(context, registry);
  }
  static void Enter(const SmiHandlerRecord& record) { Dispatcher<ChipsetSwTraits>::EnterWithContext(record); }
};

}  // namespace

ChipsetSwDispatchProtocol* BuildChipsetSwDispatch(Smram& smram) {
  return Dispatcher<ChipsetSwTraits>::Build(smram);
}

}  // namespace sim::dispatch
