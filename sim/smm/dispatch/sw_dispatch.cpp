// EFI_SMM_SW_DISPATCH_PROTOCOL: handlers by software SMI value; one handler per value.
#include "sim/smm/dispatch/dispatcher.h"
#include "sim/smm/dispatch/dispatchers.h"

namespace sim::dispatch {
namespace {

struct SwTraits {
  using Protocol = EFI_SMM_SW_DISPATCH_PROTOCOL;
  using Handler = EFI_SMM_SW_DISPATCH;
  using Context = EFI_SMM_SW_DISPATCH_CONTEXT;
  static constexpr const char* kRegister = "SmmSwDispatch.Register";
  static constexpr const char* kUnRegister = "SmmSwDispatch.UnRegister";
  static EfiStatus Check(const Context& context, const SmiHandlerRegistry& registry) {
    // The registry is needed here because values must be unique. The search covers active handlers
    // with this context type, so a value is free again after UnRegister, and the chipset's
    // software dispatcher may hold the same one.
    return CheckSoftwareSmiValue(context, registry);
  }
  static void Enter(const SmiHandlerRecord& record) { Dispatcher<SwTraits>::EnterWithContext(record); }
};

}  // namespace

EFI_SMM_SW_DISPATCH_PROTOCOL* BuildSwDispatch(Smram& smram) {
  EFI_SMM_SW_DISPATCH_PROTOCOL* protocol = Dispatcher<SwTraits>::Build(smram);
  // Callers read the limit from the table; it is the one Check enforces.
  protocol->MaximumSwiValue = kMaximumSwiValue;
  return protocol;
}

}  // namespace sim::dispatch
