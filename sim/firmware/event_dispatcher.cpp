/*
 * Keeps the event records and a queue of pending notifications, and runs those notifications as
 * the current TPL permits. Signalling a notify-signal event queues it, while other events just get
 * a flag set. Signal, SignalGroup and Restore then drain the queue down to the current TPL; Raise
 * does not dispatch. Notify functions may call back into these methods, so the drain loop searches
 * the queue afresh after each call. Closed records are kept, which keeps the raw pointers in the
 * queue and in running calls valid.
 */
#include "sim/firmware/event_dispatcher.h"

#include <algorithm>

#include "platform/guids.h"
#include "sim/cpu/efi_call.h"
#include "sim/parts/text.h"

namespace sim {

EfiStatus EventDispatcher::Create(uint32_t type, EFI_TPL notifyTpl, EFI_EVENT_NOTIFY notify, void* context,
                                  const EFI_GUID* group, EFI_EVENT* event) {
  if (event == nullptr) return EFI_INVALID_PARAMETER;
  constexpr uint32_t kKnownTypes = EVT_TIMER | EVT_RUNTIME | EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL |
                                   EVT_SIGNAL_EXIT_BOOT_SERVICES | EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE;
  if ((type & ~kKnownTypes) != 0) return EFI_INVALID_PARAMETER;
  bool notifySignal = (type & EVT_NOTIFY_SIGNAL) != 0;
  bool notifyWait = (type & EVT_NOTIFY_WAIT) != 0;
  if (notifySignal && notifyWait) return EFI_INVALID_PARAMETER;
  if (notifySignal || notifyWait) {
    // Dispatch needs a TPL strictly above the current one, so a notification at TPL_APPLICATION
    // could not run while that level is current.
    if (notify == nullptr || notifyTpl <= TPL_APPLICATION || notifyTpl > TPL_HIGH_LEVEL) {
      return EFI_INVALID_PARAMETER;
    }
  }
  std::optional<EFI_GUID> joined;
  // Both constants contain the EVT_NOTIFY_SIGNAL bit, so the whole value is compared; a bit test
  // would also match ordinary notify-signal events.
  if (type == EVT_SIGNAL_EXIT_BOOT_SERVICES || type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE) {
    if (group != nullptr) return EFI_INVALID_PARAMETER;
    if (type == EVT_SIGNAL_EXIT_BOOT_SERVICES) joined = kEventGroupExitBootServicesGuid;
  } else if (group != nullptr) {
    joined = *group;
  }
  auto info = std::make_unique<EventInfo>();
  info->type = type;
  info->tpl = notifyTpl;
  info->notify = notify;
  info->context = context;
  info->group = joined;
  info->owner = log_.currentImage();
  *event = info.get();
  events_.push_back(std::move(info));
  return EFI_SUCCESS;
}

EventInfo* EventDispatcher::Lookup(EFI_EVENT event) {
  for (auto& info : events_) {
    // Only addresses are compared and `event` is not dereferenced, so an unknown value simply
    // finds no match. Closed events give nullptr here, whereas Find returns their records.
    if (info.get() == event) return info->open ? info.get() : nullptr;
  }
  return nullptr;
}

const EventInfo* EventDispatcher::Find(EFI_EVENT event) const {
  for (const auto& info : events_) {
    if (info.get() == event) return info.get();
  }
  return nullptr;
}

bool EventDispatcher::IsOpen(EFI_EVENT event) const {
  const EventInfo* info = Find(event);
  return info != nullptr && info->open;
}

size_t EventDispatcher::openEventCount() const {
  return static_cast<size_t>(std::count_if(events_.begin(), events_.end(), [](const auto& e) { return e->open; }));
}

void EventDispatcher::Queue(EventInfo& info) {
  if ((info.type & EVT_NOTIFY_SIGNAL) == 0) {
    info.signalled = true;
    return;
  }
  // An event already waiting is not added again, so two signals before it runs give one
  // notification.
  if (std::find(queue_.begin(), queue_.end(), &info) == queue_.end()) {
    queue_.push_back(&info);
  }
}

EfiStatus EventDispatcher::Signal(EFI_EVENT event) {
  EventInfo* info = Lookup(event);
  if (info == nullptr) return EFI_INVALID_PARAMETER;
  if (info->group) {
    SignalGroup(*info->group);
    return EFI_SUCCESS;
  }
  Queue(*info);
  DispatchAboveCurrentTpl();
  return EFI_SUCCESS;
}

void EventDispatcher::SignalGroup(const EFI_GUID& group) {
  // The whole group is queued before anything runs. TPL then decides the order across members, and
  // a notify function that creates events cannot invalidate this loop over `events_`.
  for (auto& info : events_) {
    if (info->open && info->group && SameGuid(*info->group, group)) Queue(*info);
  }
  DispatchAboveCurrentTpl();
}

EfiStatus EventDispatcher::Close(EFI_EVENT event) {
  EventInfo* info = Lookup(event);
  if (info == nullptr) return EFI_INVALID_PARAMETER;
  info->open = false;
  // The drain loop does not look at `open`, so a queued event must be taken out here to keep it
  // from running.
  queue_.erase(std::remove(queue_.begin(), queue_.end(), info), queue_.end());
  if (closeListener_) closeListener_(event);
  return EFI_SUCCESS;
}

EFI_TPL EventDispatcher::Raise(EFI_TPL newTpl) {
  EFI_TPL old = currentTpl_;
  if (newTpl < old || newTpl > TPL_HIGH_LEVEL) {
    log_.AddDiagnostic("tpl", "RaiseTPL(" + std::to_string(newTpl) + ") while at TPL " + std::to_string(old));
    return old;
  }
  currentTpl_ = newTpl;
  return old;
}

void EventDispatcher::Restore(EFI_TPL oldTpl) {
  if (oldTpl > currentTpl_) {
    log_.AddDiagnostic("tpl", "RestoreTPL(" + std::to_string(oldTpl) + ") while at TPL " + std::to_string(currentTpl_));
    return;
  }
  currentTpl_ = oldTpl;
  DispatchAboveCurrentTpl();
}

void EventDispatcher::DispatchAboveCurrentTpl() {
  for (;;) {
    // Highest TPL first; among equals the one signalled first.
    auto next = queue_.end();
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
      // The strict comparison keeps the earlier of two equals. At TPL 4 with 8, 16, 16 queued, the
      // second entry runs first, then the third, then the 8.
      if ((*it)->tpl > currentTpl_ && (next == queue_.end() || (*it)->tpl > (*next)->tpl)) {
        next = it;
      }
    }
    if (next == queue_.end()) return;
    EventInfo* info = *next;
    // Removed before the call, because the notify function may change the queue and invalidate the
    // iterator, and so that it can queue its own event again.
    queue_.erase(next);
    EFI_TPL interrupted = currentTpl_;
    // Raising to the event's own TPL means signals sent from its notify function interrupt it only
    // for higher levels.
    currentTpl_ = info->tpl;
    ++info->notifications;
    {
      ImageScope scope(log_, info->owner);
      CallEfiapi(info->notify, static_cast<EFI_EVENT>(info), info->context);
    }
    // Puts back the saved level even if the notify function returned with a different one.
    currentTpl_ = interrupted;
  }
}

}  // namespace sim
