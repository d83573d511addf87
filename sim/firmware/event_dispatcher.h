// Events, event groups and task priority levels.
//
// A signalled notify-signal event is queued; queued events whose TPL is above the current TPL
// run at once (highest TPL first, then in signal order), each at its own TPL; the rest run
// when RestoreTPL lowers the TPL below theirs. Signalling any member of a group signals every
// open event of the group. A closed event is never notified again, even when it is closed from
// inside its own notify function or while it is queued. Event records are never freed, so an
// EFI_EVENT stays a unique value for the whole run and a stale one is recognised as closed.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/uefi_types.h"
#include "sim/firmware/service_log.h"

namespace sim {

struct EventInfo {
  uint32_t type = 0;
  EFI_TPL tpl = 0;
  EFI_EVENT_NOTIFY notify = nullptr;
  void* context = nullptr;
  std::optional<EFI_GUID> group;
  std::string owner;  // image that created it; its notify runs under that name
  bool open = true;
  bool signalled = false;  // for events without a notify-signal function
  uint64_t notifications = 0;
};

class EventDispatcher {
 public:
  explicit EventDispatcher(ServiceLog& log) : log_(log) {}

  // CreateEvent / CreateEventEx. EVT_SIGNAL_EXIT_BOOT_SERVICES joins the exit-boot-services
  // group; a group GUID together with that type is EFI_INVALID_PARAMETER, as in UEFI.
  EfiStatus Create(uint32_t type, EFI_TPL notifyTpl, EFI_EVENT_NOTIFY notify, void* context, const EFI_GUID* group,
                   EFI_EVENT* event);
  EfiStatus Signal(EFI_EVENT event);
  EfiStatus Close(EFI_EVENT event);
  // Signals every open event of the group (ready-to-boot, exit-boot-services, a table GUID).
  void SignalGroup(const EFI_GUID& group);

  EFI_TPL Raise(EFI_TPL newTpl);
  void Restore(EFI_TPL oldTpl);
  EFI_TPL currentTpl() const { return currentTpl_; }

  bool IsOpen(EFI_EVENT event) const;
  const EventInfo* Find(EFI_EVENT event) const;  // nullptr for values never created
  size_t openEventCount() const;

  // Called whenever an event is closed (the protocol database drops its registrations).
  void setCloseListener(std::function<void(EFI_EVENT)> listener) { closeListener_ = std::move(listener); }

 private:
  EventInfo* Lookup(EFI_EVENT event);
  void Queue(EventInfo& info);
  void DispatchAboveCurrentTpl();

  ServiceLog& log_;
  std::vector<std::unique_ptr<EventInfo>> events_;
  std::vector<EventInfo*> queue_;  // signalled, not yet notified, in signal order
  EFI_TPL currentTpl_ = TPL_APPLICATION;
  std::function<void(EFI_EVENT)> closeListener_;
};

}  // namespace sim
