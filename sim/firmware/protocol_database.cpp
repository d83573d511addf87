/*
 * Keeps the handles, the interfaces installed on them, who has opened each interface and who waits
 * for new ones. Install numbers each interface from a running sequence and signals watching
 * events; the locate calls use that sequence to find the earliest interface or the next one a
 * registration has not seen. Open records decide whether an interface may be uninstalled or opened
 * by another driver. ConnectController looks up driver bindings in this same database and runs
 * them, so drivers can call back into it while it works.
 */
#include "sim/firmware/protocol_database.h"

#include <algorithm>

#include "platform/guids.h"
#include "sim/cpu/efi_call.h"
#include "sim/parts/text.h"

namespace sim {

ProtocolDatabase::ProtocolDatabase(EventDispatcher& events, ServiceLog& log) : events_(events), log_(log) {}

// Compares the handle with known records before reading it, so a stale or arbitrary pointer is not
// dereferenced. A handle whose last interface was removed is found but counts as null.
ProtocolDatabase::HandleRecord* ProtocolDatabase::Live(EFI_HANDLE handle) const {
  if (handle == nullptr) return nullptr;
  for (const auto& record : handles_) {
    if (record.get() == handle) return record->alive ? record.get() : nullptr;
  }
  return nullptr;
}

// The result points into the record's vector and is valid until an interface is added to or
// removed from that handle.
ProtocolDatabase::Interface* ProtocolDatabase::Find(HandleRecord& record, const EFI_GUID& guid) const {
  for (Interface& entry : record.interfaces) {
    if (SameGuid(entry.guid, guid)) return &entry;
  }
  return nullptr;
}

bool ProtocolDatabase::IsHandle(EFI_HANDLE handle) const {
  return Live(handle) != nullptr;
}

std::vector<EFI_HANDLE> ProtocolDatabase::Handles() const {
  std::vector<EFI_HANDLE> live;
  for (const auto& record : handles_) {
    if (record->alive) live.push_back(record.get());
  }
  return live;
}

// Also answers for dead handles, so history entries can still be matched; 0 means the handle was
// never known.
uint64_t ProtocolDatabase::HandleNumber(EFI_HANDLE handle) const {
  for (const auto& record : handles_) {
    if (record.get() == handle) return record->number;
  }
  return 0;
}

std::vector<EFI_GUID> ProtocolDatabase::ProtocolsOn(EFI_HANDLE handle) const {
  std::vector<EFI_GUID> guids;
  if (HandleRecord* record = Live(handle)) {
    for (const Interface& entry : record->interfaces) guids.push_back(entry.guid);
  }
  return guids;
}

// A null *handle creates a handle, otherwise the interface joins the given one, which must be
// alive and must not carry the GUID yet.
EfiStatus ProtocolDatabase::Install(EFI_HANDLE* handle, const EFI_GUID& guid, void* interface) {
  if (handle == nullptr) return EFI_INVALID_PARAMETER;
  HandleRecord* record;
  if (*handle == nullptr) {
    auto fresh = std::make_unique<HandleRecord>();
    // Dead records stay in handles_, so size plus one is not a number already given out.
    fresh->number = handles_.size() + 1;
    record = fresh.get();
    handles_.push_back(std::move(fresh));
  } else {
    record = Live(*handle);
    if (record == nullptr) return EFI_INVALID_PARAMETER;
    if (Find(*record, guid) != nullptr) return EFI_INVALID_PARAMETER;
  }
  record->interfaces.push_back(Interface{guid, interface, nextSequence_++, log_.currentImage(), {}});
  *handle = record;
  history_.push_back(
      ProtocolEvent{ProtocolEvent::Kind::Installed, guid, record->number, interface, log_.currentImage()});

  // Watchers are signalled in registration order; a notify whose TPL is above the caller's
  // runs before this returns, the others when the caller lowers its TPL.
  std::vector<EFI_EVENT> watchers;
  // The events are copied out first because a notify run by Signal may register or close events
  // and so change registrations_ during the walk.
  for (const auto& registration : registrations_) {
    if (registration->active && SameGuid(registration->guid, guid)) {
      watchers.push_back(registration->event);
    }
  }
  for (EFI_EVENT event : watchers) {
    // An earlier watcher's notify may have closed this event in the meantime.
    if (events_.IsOpen(event)) events_.Signal(event);
  }
  return EFI_SUCCESS;
}

EfiStatus ProtocolDatabase::Uninstall(EFI_HANDLE handle, const EFI_GUID& guid, void* interface) {
  HandleRecord* record = Live(handle);
  if (record == nullptr) return EFI_INVALID_PARAMETER;
  Interface* entry = Find(*record, guid);
  // The caller must name the very pointer that was installed, not just the GUID.
  if (entry == nullptr || entry->interface != interface) return EFI_NOT_FOUND;
  // A driver still holding the interface BY_DRIVER keeps it: this firmware does not
  // disconnect drivers on the caller's behalf.
  for (const OpenRecord& open : entry->opens) {
    // Opens with other attributes, such as GET_PROTOCOL, do not block removal and their records
    // vanish with the interface.
    if (open.attributes & (EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE)) {
      return EFI_ACCESS_DENIED;
    }
  }
  history_.push_back(
      ProtocolEvent{ProtocolEvent::Kind::Uninstalled, guid, record->number, interface, log_.currentImage()});
  record->interfaces.erase(record->interfaces.begin() + (entry - record->interfaces.data()));
  // A handle lives as long as it carries an interface; afterwards Live() rejects it and it cannot
  // be given new ones.
  if (record->interfaces.empty()) record->alive = false;
  return EFI_SUCCESS;
}

// Clears the output before the lookup, so a failed call leaves null and not an old pointer. No
// open record is made.
EfiStatus ProtocolDatabase::HandleProtocol(EFI_HANDLE handle, const EFI_GUID& guid, void** interface) const {
  if (interface == nullptr) return EFI_INVALID_PARAMETER;
  *interface = nullptr;
  HandleRecord* record = Live(handle);
  if (record == nullptr) return EFI_INVALID_PARAMETER;
  Interface* entry = Find(*record, guid);
  if (entry == nullptr) return EFI_UNSUPPORTED;
  *interface = entry->interface;
  return EFI_SUCCESS;
}

// Returns the matching interface with the lowest sequence above position. All handles must be
// scanned, since an old handle can gain a new interface: with position 4 and sequences 3, 9 and 6,
// the answer is 6.
std::pair<ProtocolDatabase::HandleRecord*, ProtocolDatabase::Interface*> ProtocolDatabase::NextAfter(
    const EFI_GUID& guid, uint64_t position) const {
  std::pair<HandleRecord*, Interface*> best{nullptr, nullptr};
  for (const auto& record : handles_) {
    if (!record->alive) continue;
    for (Interface& entry : record->interfaces) {
      if (SameGuid(entry.guid, guid) && entry.sequence > position &&
          (best.second == nullptr || entry.sequence < best.second->sequence)) {
        best = {record.get(), &entry};
      }
    }
  }
  return best;
}

// The key is just compared with known addresses. Dropped registrations remain in the list as
// inactive, so a key kept after its event closed gives null.
ProtocolDatabase::Registration* ProtocolDatabase::ActiveRegistration(void* key) const {
  for (const auto& registration : registrations_) {
    if (registration.get() == key) return registration->active ? registration.get() : nullptr;
  }
  return nullptr;
}

// Without a registration, repeated calls give the earliest installed interface still present. With
// one, each success moves on: from position 5 with matches 6 and 8, three calls give 6, 8 and then
// EFI_NOT_FOUND.
EfiStatus ProtocolDatabase::LocateProtocol(const EFI_GUID& guid, void* registration, void** interface) {
  if (interface == nullptr) return EFI_INVALID_PARAMETER;
  *interface = nullptr;
  if (registration == nullptr) {
    auto [record, entry] = NextAfter(guid, 0);
    if (entry == nullptr) return EFI_NOT_FOUND;
    *interface = entry->interface;
    return EFI_SUCCESS;
  }
  Registration* key = ActiveRegistration(registration);
  // A valid key registered for a different GUID is treated as having nothing to find.
  if (key == nullptr || !SameGuid(key->guid, guid)) return EFI_NOT_FOUND;
  auto [record, entry] = NextAfter(guid, key->position);
  if (entry == nullptr) return EFI_NOT_FOUND;
  key->position = entry->sequence;
  *interface = entry->interface;
  return EFI_SUCCESS;
}

// The list is cleared before the search, and an empty result becomes EFI_NOT_FOUND.
EfiStatus ProtocolDatabase::LocateHandles(EFI_LOCATE_SEARCH_TYPE searchType, const EFI_GUID* guid, void* searchKey,
                                          std::vector<EFI_HANDLE>* handles) {
  if (handles == nullptr) return EFI_INVALID_PARAMETER;
  handles->clear();
  switch (searchType) {
    case AllHandles: *handles = Handles(); break;
    case ByProtocol:
      if (guid == nullptr) return EFI_INVALID_PARAMETER;
      for (const auto& record : handles_) {
        if (record->alive && Find(*record, *guid) != nullptr) handles->push_back(record.get());
      }
      break;
    case ByRegisterNotify: {
      Registration* key = ActiveRegistration(searchKey);
      if (key == nullptr) return EFI_INVALID_PARAMETER;
      // Yields at most one handle per call and shares its position with LocateProtocol, so an
      // interface consumed by one is skipped by the other.
      auto [record, entry] = NextAfter(key->guid, key->position);
      if (entry != nullptr) {
        key->position = entry->sequence;
        handles->push_back(record);
      }
      break;
    }
    default: return EFI_INVALID_PARAMETER;
  }
  return handles->empty() ? EFI_NOT_FOUND : EFI_SUCCESS;
}

// The starting position is the last sequence already used: if the next install will get 8, the key
// starts at 7 and first finds 8. Registrations are held by pointer, so the key stays valid when
// the vector grows.
EfiStatus ProtocolDatabase::RegisterNotify(const EFI_GUID& guid, EFI_EVENT event, void** registration) {
  if (registration == nullptr || !events_.IsOpen(event)) return EFI_INVALID_PARAMETER;
  // Only interfaces installed from now on are new for this key.
  registrations_.push_back(std::make_unique<Registration>(Registration{guid, event, nextSequence_ - 1, true}));
  *registration = registrations_.back().get();
  return EFI_SUCCESS;
}

void ProtocolDatabase::DropRegistrationsOf(EFI_EVENT event) {
  // One event may serve several registrations, so the loop does not stop at the first match.
  for (auto& registration : registrations_) {
    if (registration->event == event) registration->active = false;
  }
}

EfiStatus ProtocolDatabase::OpenProtocol(EFI_HANDLE handle, const EFI_GUID& guid, void** interface, EFI_HANDLE agent,
                                         EFI_HANDLE controller, uint32_t attributes) {
  HandleRecord* record = Live(handle);
  if (record == nullptr) return EFI_INVALID_PARAMETER;
  // TEST_PROTOCOL just asks whether the interface exists, so it may pass a null output and never
  // writes to it on success.
  if (interface == nullptr && attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) {
    return EFI_INVALID_PARAMETER;
  }
  constexpr uint32_t kByDriverExclusive = EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE;
  // Attributes are matched as a whole value, so a mix such as BY_DRIVER with GET_PROTOCOL falls to
  // the default and is rejected.
  switch (attributes) {
    case EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL:
    case EFI_OPEN_PROTOCOL_GET_PROTOCOL:
    case EFI_OPEN_PROTOCOL_TEST_PROTOCOL: break;
    case EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER:
      // A child controller must be a different handle from the one whose protocol it uses.
      if (!IsHandle(agent) || !IsHandle(controller) || controller == handle) {
        return EFI_INVALID_PARAMETER;
      }
      break;
    case EFI_OPEN_PROTOCOL_BY_DRIVER:
    case kByDriverExclusive:
      if (!IsHandle(agent) || !IsHandle(controller)) return EFI_INVALID_PARAMETER;
      break;
    case EFI_OPEN_PROTOCOL_EXCLUSIVE:
      if (!IsHandle(agent)) return EFI_INVALID_PARAMETER;
      break;
    default: return EFI_INVALID_PARAMETER;
  }
  Interface* entry = Find(*record, guid);
  if (entry == nullptr) {
    if (interface != nullptr) *interface = nullptr;
    return EFI_UNSUPPORTED;
  }

  // Runs for a request with either bit set. Plain opens, such as GET_PROTOCOL, skip this conflict
  // check and succeed even while a driver holds the interface.
  if (attributes & kByDriverExclusive) {
    bool heldBySameAgent = false;
    bool heldByOther = false;
    for (const OpenRecord& open : entry->opens) {
      if ((open.attributes & kByDriverExclusive) == 0) continue;
      if (open.agent == agent && (open.attributes & EFI_OPEN_PROTOCOL_BY_DRIVER)) {
        heldBySameAgent = true;
      } else {
        heldByOther = true;
      }
    }
    // Another holder outranks the caller's own open. When the agent already holds it BY_DRIVER, it
    // still receives the interface, but no record or count is added.
    if (heldByOther) return EFI_ACCESS_DENIED;
    if (heldBySameAgent) {
      *interface = entry->interface;
      return EFI_ALREADY_STARTED;
    }
  }

  if (attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) {
    // Opens are merged when agent, controller and attributes all agree: three equal GET_PROTOCOL
    // opens leave one record with openCount 3.
    auto same = std::find_if(entry->opens.begin(), entry->opens.end(), [&](const OpenRecord& o) {
      return o.agent == agent && o.controller == controller && o.attributes == attributes;
    });
    if (same != entry->opens.end()) {
      ++same->openCount;
    } else {
      entry->opens.push_back(OpenRecord{agent, controller, attributes, 1});
    }
    *interface = entry->interface;
  }
  return EFI_SUCCESS;
}

EfiStatus ProtocolDatabase::CloseProtocol(EFI_HANDLE handle, const EFI_GUID& guid, EFI_HANDLE agent,
                                          EFI_HANDLE controller) {
  HandleRecord* record = Live(handle);
  if (record == nullptr || !IsHandle(agent) || (controller != nullptr && !IsHandle(controller))) {
    return EFI_INVALID_PARAMETER;
  }
  Interface* entry = Find(*record, guid);
  if (entry == nullptr) return EFI_NOT_FOUND;
  // Attributes and openCount are ignored, so one close removes every record of this agent and
  // controller pair, however often it was opened.
  auto removed = std::remove_if(entry->opens.begin(), entry->opens.end(),
                                [&](const OpenRecord& o) { return o.agent == agent && o.controller == controller; });
  if (removed == entry->opens.end()) return EFI_NOT_FOUND;
  entry->opens.erase(removed, entry->opens.end());
  return EFI_SUCCESS;
}

std::vector<OpenRecord> ProtocolDatabase::OpenRecords(EFI_HANDLE handle, const EFI_GUID& guid) const {
  HandleRecord* record = Live(handle);
  if (record == nullptr) return {};
  Interface* entry = Find(*record, guid);
  return entry ? entry->opens : std::vector<OpenRecord>{};
}

// Offers the controller to each driver binding in install order. One failing driver does not stop
// the rest, and one successful Start is enough for EFI_SUCCESS.
EfiStatus ProtocolDatabase::ConnectController(EFI_HANDLE controller, const EFI_HANDLE* driverImageHandles,
                                              EFI_DEVICE_PATH_PROTOCOL* remainingDevicePath) {
  if (!IsHandle(controller)) return EFI_INVALID_PARAMETER;
  struct Binding {
    EFI_DRIVER_BINDING_PROTOCOL* protocol;
    std::string owner;
    uint64_t sequence;
  };
  // The bindings are copied out before any driver runs, because Start may install protocols and
  // reallocate the vectors being walked.
  std::vector<Binding> bindings;
  for (const auto& record : handles_) {
    if (!record->alive) continue;
    for (const Interface& entry : record->interfaces) {
      if (SameGuid(entry.guid, kDriverBindingProtocolGuid)) {
        bindings.push_back(
            Binding{static_cast<EFI_DRIVER_BINDING_PROTOCOL*>(entry.interface), entry.owner, entry.sequence});
      }
    }
  }
  std::sort(bindings.begin(), bindings.end(),
            [](const Binding& a, const Binding& b) { return a.sequence < b.sequence; });

  bool started = false;
  for (const Binding& binding : bindings) {
    if (driverImageHandles != nullptr) {
      bool listed = false;
      // The list ends at a null handle; an empty list matches no driver, so the call ends in
      // EFI_NOT_FOUND.
      for (const EFI_HANDLE* h = driverImageHandles; *h != nullptr; ++h) {
        listed = listed || *h == binding.protocol->DriverBindingHandle;
      }
      if (!listed) continue;
    }
    // While the driver runs, its installs and calls are attributed to the image that installed the
    // binding.
    ImageScope scope(log_, binding.owner);
    EFI_DRIVER_BINDING_PROTOCOL* driver = binding.protocol;
    if (EfiError(CallEfiapi(driver->Supported, driver, controller, remainingDevicePath))) continue;
    if (!EfiError(CallEfiapi(driver->Start, driver, controller, remainingDevicePath))) started = true;
  }
  return started ? EFI_SUCCESS : EFI_NOT_FOUND;
}

void ProtocolDatabase::ConnectAll() {
  // Walks a snapshot, so handles created by drivers during this pass are not connected in it, and
  // each one is checked again because an earlier driver may have removed it. Statuses are ignored,
  // as a handle that no driver starts on is normal.
  for (EFI_HANDLE handle : Handles()) {
    if (IsHandle(handle)) ConnectController(handle, nullptr, nullptr);
  }
}

}  // namespace sim
