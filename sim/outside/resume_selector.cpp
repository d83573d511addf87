/*
 * Publishes a selector GUID in firmware pool memory and reports whether it changed afterwards. The
 * constructor allocates and fills the interface; Install or AfterImageEntry calls Publish,
 * depending on the placement, and Section later compares the GUID recorded at that moment with the
 * one in memory.
 */
#include "sim/outside/resume_selector.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "platform/guids.h"
#include "sim/parts/text.h"

namespace sim {

ResumeSelectorDriver::ResumeSelectorDriver(Firmware& firmware, const EFI_GUID& guid, ResumeSelectorPlacement placement)
    : firmware_(firmware), placement_(placement), guidAtInstall_(guid) {
  interface_ = static_cast<ResumeSelectorInterface*>(
      firmware_.pool().Allocate(EfiBootServicesData, sizeof(ResumeSelectorInterface), Firmware::kFirmwareOwner));
  if (interface_ == nullptr) throw std::runtime_error("firmware pool exhausted for the resume selector");
  interface_->selector = guid;
  interface_->revision = 1;
}

void ResumeSelectorDriver::Install(Firmware&) {
  // With AfterAslBridge nothing happens yet, and with None neither hook publishes, which leaves it
  // to a direct call of Publish.
  if (placement_ == ResumeSelectorPlacement::BeforeAslBridge) Publish();
}

void ResumeSelectorDriver::AfterImageEntry(const std::string& image) {
  // The installed_ test keeps a second entry of the same image from publishing again.
  if (placement_ == ResumeSelectorPlacement::AfterAslBridge && image == kDispatchedAfter && !installed_) {
    Publish();
  }
}

void ResumeSelectorDriver::Publish() {
  // Recorded before the install because watchers run inside it and may overwrite the GUID;
  // recorded afterwards, their change would pass for the original value.
  guidAtInstall_ = interface_->selector;
  ImageScope scope = firmware_.RunningImage(kImageName);
  EFI_HANDLE handle = nullptr;
  if (EfiError(firmware_.protocols().Install(&handle, kResumeSelectorProtocolGuid, interface_))) {
    throw std::runtime_error("cannot install ResumeSelectorProtocol");
  }
  installed_ = true;
}

std::optional<ReportSection> ResumeSelectorDriver::Section() {
  if (!installed_) {
    return ReportSection{"resume_selector",
                         [] {
                           return nlohmann::json{{"installed", false}};
                         },
                         "Resume selector: not installed\n"};
  }
  const std::string before = FormatGuid(guidAtInstall_);
  const std::string now = FormatGuid(guid());
  // The callback captures copies of both strings, so it shows the state at this call even if the
  // interface changes later.
  return ReportSection{
      "resume_selector",
      [before, now] {
        return nlohmann::json{{"installed", true}, {"guid_at_install", before}, {"guid", now}};
      },
      "Resume selector GUID: " + before + (before == now ? " (untouched)" : " at installation, now " + now) + "\n"};
}

}  // namespace sim
