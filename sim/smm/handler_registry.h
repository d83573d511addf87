// Every SMI handler registered with any of the SMM dispatchers, with the context it was
// registered with, and the queries tools and tests ask of them ("the handlers for software SMI
// 0xB3") instead of walking raw records.
//
// A software SMI reaches the handlers of both software dispatchers (the Framework one and the
// chipset's) for its value, a sleep request those of both sleep dispatchers for its type; each
// query answers the active handlers in registration order, which is the order they run in.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/chipset_dispatch.h"
#include "platform/framework_smm.h"

namespace sim {

// The context a handler was registered with; its alternative names the dispatcher.
using SmiContext = std::variant<EFI_SMM_SW_DISPATCH_CONTEXT, EFI_SMM_SX_DISPATCH_CONTEXT, ChipsetSwDispatchContext,
                                ChipsetSxDispatchContext, ChipsetPowerButtonDispatchContext, ChipsetAuxDispatchContext,
                                ChipsetSmiSourceDispatchContext, ChipsetIoTrapDispatchContext>;

// The protocol name of the dispatcher a context belongs to ("EFI_SMM_SW_DISPATCH_PROTOCOL",
// "ChipsetSwDispatch", ...).
const char* DispatcherName(const SmiContext& context);

struct SmiHandlerRecord {
  std::string owner;             // image whose SMM copy registered it
  SmiContext context;            // as registered
  void* function = nullptr;      // the handler's entry
  void* smramContext = nullptr;  // the dispatcher's SMRAM copy of the context; also the handle
  void (*enter)(const SmiHandlerRecord& record) = nullptr;  // how its dispatcher calls it
  bool active = true;

  template <class Context>
  const Context* As() const {
    return std::get_if<Context>(&context);
  }
};

class SmiHandlerRegistry {
 public:
  using Handlers = std::vector<const SmiHandlerRecord*>;

  SmiHandlerRecord& Add(SmiHandlerRecord record);
  // Deactivates the handler whose handle this is; false when no active handler has it.
  bool Remove(EFI_HANDLE handle);
  void RemoveOwner(const std::string& owner);

  const std::vector<std::unique_ptr<SmiHandlerRecord>>& all() const { return records_; }

  Handlers SoftwareSmi(uint8_t value) const;
  Handlers SleepEntry(EFI_SLEEP_TYPE type) const;
  Handlers PowerButton() const;
  Handlers SmiSource(uint32_t statusRegister, uint32_t statusMask) const;
  Handlers IoTrap(uint16_t port) const;  // traps whose range covers the port
  // Active handlers registered with a context of type Context.
  template <class Context>
  Handlers Of() const {
    Handlers found;
    for (const auto& record : records_) {
      if (record->active && record->As<Context>() != nullptr) found.push_back(record.get());
    }
    return found;
  }

 private:
  std::vector<std::unique_ptr<SmiHandlerRecord>> records_;
};

}  // namespace sim
