/*
 * Records option-ROM launches as they are announced and can veto them. The constructor ties an
 * event to the launch protocol; each signal then runs Notify, which walks the new interfaces,
 * stores their PciIo in seen_ and, under Veto, clears Allow in the context itself, where the
 * announcing side can read it.
 */
#include "sim/outside/oprom_watcher.h"

#include <stdexcept>

#include "platform/guids.h"
#include "platform/oprom_policy.h"
#include "sim/firmware/firmware.h"
#include "sim/parts/text.h"

namespace sim {

OpromLaunchWatcher::OpromLaunchWatcher(EFI_BOOT_SERVICES* bootServices, Verdict verdict, EFI_TPL notifyTpl)
    : bootServices_(bootServices), verdict_(verdict) {
  EfiStatus status = bootServices_->CreateEvent(EVT_NOTIFY_SIGNAL, notifyTpl, Notify, this, &event_);
  if (EfiError(status)) {
    throw std::runtime_error("option-ROM watcher: CreateEvent failed with " + Hex(status));
  }
  status = bootServices_->RegisterProtocolNotify(&kOpromLaunchNotifyGuid, event_, &registration_);
  if (EfiError(status)) {
    // The destructor does not run when a constructor throws, so the event is closed by hand.
    bootServices_->CloseEvent(event_);
    throw std::runtime_error("option-ROM watcher: RegisterProtocolNotify failed with " + Hex(status));
  }
}

OpromLaunchWatcher::~OpromLaunchWatcher() {
  bootServices_->CloseEvent(event_);
}

void EFIAPI OpromLaunchWatcher::Notify(EFI_EVENT, void* context) {
  auto* self = static_cast<OpromLaunchWatcher*>(context);
  // Every interface installed since the last notification, through the registration key.
  void* interface = nullptr;
  // One signal may stand for several installs, so the loop runs until the lookup fails.
  while (!EfiError(self->bootServices_->LocateProtocol(&kOpromLaunchNotifyGuid, self->registration_, &interface))) {
    auto* launch = static_cast<OpromLaunchContext*>(interface);
    self->seen_.push_back(launch != nullptr ? launch->PciIo : nullptr);
    if (launch != nullptr && self->verdict_ == Verdict::Veto) {
      launch->Allow = 0;
    }
  }
}

void OpromWatcherDriver::Install(Firmware& firmware) {
  watcher_ = std::make_unique<OpromLaunchWatcher>(firmware.bootServices(), verdict_);
}

}  // namespace sim
