/*
 * Keeps the registered SMI handlers and picks the ones an SMI should reach. Removal clears a
 * record's active flag and leaves the record in place, so a list handed out earlier still points
 * at valid records and its holder can see that a handler has gone. Each query walks the records in
 * the order they were added and copies pointers to the matching active ones.
 */
#include "sim/smm/handler_registry.h"

namespace sim {

const char* DispatcherName(const SmiContext& context) {
  // clang-format off
  static constexpr const char* kNames[] = {
      "EFI_SMM_SW_DISPATCH_PROTOCOL", "EFI_SMM_SX_DISPATCH_PROTOCOL", "ChipsetSwDispatch",
      "ChipsetSxDispatch",            "ChipsetPowerButtonDispatch",   "ChipsetAuxDispatch",
      "ChipsetSmiSourceDispatch",     "ChipsetIoTrapDispatch",
  };
  // clang-format on
  static_assert(std::size(kNames) == std::variant_size_v<SmiContext>);
  // The names must stand in the order of SmiContext's alternatives; the assertion compares only
  // the counts, so a swap would go unnoticed.
  return kNames[context.index()];
}

SmiHandlerRecord& SmiHandlerRegistry::Add(SmiHandlerRecord record) {
  // Each record has its own allocation, so its address survives growth of the vector.
  return *records_.emplace_back(std::make_unique<SmiHandlerRecord>(std::move(record)));
}

bool SmiHandlerRegistry::Remove(EFI_HANDLE handle) {
  for (auto& record : records_) {
    if (record->active && record->smramContext == handle) {
      // Removing the same handle again finds no active record and returns false.
      record->active = false;
      return true;
    }
  }
  return false;
}

void SmiHandlerRegistry::RemoveOwner(const std::string& owner) {
  for (auto& record : records_) {
    if (record->owner == owner) record->active = false;
  }
}

SmiHandlerRegistry::Handlers SmiHandlerRegistry::SoftwareSmi(uint8_t value) const {
  Handlers found;
  for (const auto& record : records_) {
    if (!record->active) continue;
    const auto* framework = record->As<EFI_SMM_SW_DISPATCH_CONTEXT>();
    const auto* chipset = record->As<ChipsetSwDispatchContext>();
    // A record holds one context type, so at most one of the two pointers is non-null.
    if ((framework != nullptr && framework->SwSmiInputValue == value) ||
        (chipset != nullptr && chipset->SwSmiInputValue == value)) {
      found.push_back(record.get());
    }
  }
  return found;
}

SmiHandlerRegistry::Handlers SmiHandlerRegistry::SleepEntry(EFI_SLEEP_TYPE type) const {
  Handlers found;
  for (const auto& record : records_) {
    if (!record->active) continue;
    const auto* framework = record->As<EFI_SMM_SX_DISPATCH_CONTEXT>();
    const auto* chipset = record->As<ChipsetSxDispatchContext>();
    if ((framework != nullptr && framework->Type == type && framework->Phase == SxEntry) ||
        (chipset != nullptr && chipset->Type == static_cast<UINT32>(type) && chipset->Phase == 0)) {
      found.push_back(record.get());
    }
  }
  return found;
}

SmiHandlerRegistry::Handlers SmiHandlerRegistry::PowerButton() const {
  Handlers found;
  for (const SmiHandlerRecord* record : Of<ChipsetPowerButtonDispatchContext>()) {
    if (record->As<ChipsetPowerButtonDispatchContext>()->Phase == 0) found.push_back(record);
  }
  return found;
}

SmiHandlerRegistry::Handlers SmiHandlerRegistry::SmiSource(uint32_t statusRegister, uint32_t statusMask) const {
  Handlers found;
  for (const SmiHandlerRecord* record : Of<ChipsetSmiSourceDispatchContext>()) {
    const auto* source = record->As<ChipsetSmiSourceDispatchContext>();
    if (source->StatusRegister == statusRegister && (source->StatusMask & statusMask) != 0) found.push_back(record);
  }
  return found;
}

SmiHandlerRegistry::Handlers SmiHandlerRegistry::IoTrap(uint16_t port) const {
  Handlers found;
  for (const SmiHandlerRecord* record : Of<ChipsetIoTrapDispatchContext>()) {
    const auto* trap = record->As<ChipsetIoTrapDispatchContext>();
    // The lower bound is tested first so that the difference is not negative. With Address 0x400
    // and Length 0x10, port 0x40F matches (0xF < 0x10) and 0x410 does not.
    if (port >= trap->Address && port - trap->Address < trap->Length) found.push_back(record);
  }
  return found;
}

}  // namespace sim
