// The machinery every SMI dispatcher shares: its protocol's Register and UnRegister thunks over
// the foundation's handler registry. A dispatcher file (one per protocol) supplies a traits
// struct:
//   Protocol, Handler, Context            the protocol's types
//   kRegister, kUnRegister                service names for the call log and fault injection
//   Check(context, registry)              EFI_SUCCESS or why the registration is refused
//   Enter(record)                         calls the handler as the protocol defines it
#pragma once

#include "sim/cpu/efi_call.h"
#include "sim/firmware/service_call.h"
#include "sim/smm/dispatch/dispatchers.h"
#include "sim/smm/smm_foundation.h"

namespace sim::dispatch {

template <class Traits>
struct Dispatcher {
  using Protocol = typename Traits::Protocol;
  using Handler = typename Traits::Handler;
  using Context = typename Traits::Context;

  static EfiStatus EFIAPI Register(Protocol*, Handler function, Context* context, EFI_HANDLE* handle) {
    CallScope call(Traits::kRegister, ServiceKind::Smm);
    if (auto refused = call.Refused()) return *refused;
    if (function == nullptr || context == nullptr || handle == nullptr) return call.Return(EFI_INVALID_PARAMETER);
    SmmFoundation& smm = SmmFoundation::Current();
    if (EfiStatus status = Traits::Check(*context, smm.registry()); EfiError(status)) return call.Return(status);
    return call.Return(smm.AddHandler(*context, reinterpret_cast<void*>(function), Traits::Enter, handle));
  }

  static EfiStatus EFIAPI UnRegister(Protocol*, EFI_HANDLE handle) {
    CallScope call(Traits::kUnRegister, ServiceKind::Smm);
    if (auto refused = call.Refused()) return *refused;
    return call.Return(SmmFoundation::Current().registry().Remove(handle) ? EFI_SUCCESS : EFI_INVALID_PARAMETER);
  }

  // The protocol's table, in SMRAM like everything SMM code calls through.
  static Protocol* Build(Smram& smram) {
    auto* protocol = smram.New<Protocol>();
    protocol->Register = Register;
    protocol->UnRegister = UnRegister;
    return protocol;
  }

  // Calls the handler with its handle and the dispatcher's SMRAM copy of its context.
  static void EnterWithContext(const SmiHandlerRecord& record) {
    CallEfiapi(reinterpret_cast<Handler>(record.function), record.smramContext,
               static_cast<Context*>(record.smramContext));
  }
};

// The Check of both software dispatchers: a value the command port can carry, and one that no
// other registration with the same protocol holds.
template <class Context>
EfiStatus CheckSoftwareSmiValue(const Context& context, const SmiHandlerRegistry& registry) {
  if (context.SwSmiInputValue > kMaximumSwiValue) return EFI_INVALID_PARAMETER;
  for (const SmiHandlerRecord* other : registry.Of<Context>()) {
    if (other->As<Context>()->SwSmiInputValue == context.SwSmiInputValue) return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

}  // namespace sim::dispatch
