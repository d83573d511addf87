// A board driver that wants a say in option-ROM launches: it watches OpromLaunchNotify and, when
// the board configures it to veto, clears Allow in every launch context it is shown.
#pragma once

#include <memory>
#include <vector>

#include "platform/pci.h"
#include "platform/system_table.h"
#include "sim/parts/component.h"

namespace sim {

class OpromLaunchWatcher {
 public:
  enum class Verdict { Allow, Veto };

  // Registers through the firmware's boot services; throws std::runtime_error when the event or
  // the registration cannot be made. The watcher closes its event when destroyed, so it must not
  // outlive the firmware.
  OpromLaunchWatcher(EFI_BOOT_SERVICES* bootServices, Verdict verdict, EFI_TPL notifyTpl = TPL_CALLBACK);
  ~OpromLaunchWatcher();
  OpromLaunchWatcher(const OpromLaunchWatcher&) = delete;
  OpromLaunchWatcher& operator=(const OpromLaunchWatcher&) = delete;

  // The PciIo of each launch context shown, in order; null for SignalNoDevice.
  const std::vector<EFI_PCI_IO_PROTOCOL*>& seen() const { return seen_; }

 private:
  static void EFIAPI Notify(EFI_EVENT event, void* context);

  EFI_BOOT_SERVICES* bootServices_;
  Verdict verdict_;
  EFI_EVENT event_ = nullptr;
  void* registration_ = nullptr;
  std::vector<EFI_PCI_IO_PROTOCOL*> seen_;
};

// The watcher as a board component: it starts watching at power-on and closes its event when
// the board goes, before the firmware does.
class OpromWatcherDriver : public Component {
 public:
  explicit OpromWatcherDriver(OpromLaunchWatcher::Verdict verdict) : verdict_(verdict) {}
  void Install(Firmware& firmware) override;
  const OpromLaunchWatcher* watcher() const { return watcher_.get(); }

 private:
  OpromLaunchWatcher::Verdict verdict_;
  std::unique_ptr<OpromLaunchWatcher> watcher_;
};

}  // namespace sim
