/*
 * Puts a resume-selector interface record into boot-services pool memory and publishes it under a
 * protocol GUID. The constructor fills the record from its guid argument; Install then rereads the
 * selector from the record, so a selector changed between the two calls is what guidAtInstall_
 * ends up holding.
 */
#include "sim/acpi/resume_selector.h"

#include <stdexcept>

#include "platform/guids.h"

namespace sim {

ResumeSelectorDriver::ResumeSelectorDriver(Firmware& firmware, const EFI_GUID& guid)
    : firmware_(firmware), guidAtInstall_(guid) {
  interface_ = static_cast<ResumeSelectorInterface*>(firmware_.pool().Allocate(
      EfiBootServicesData, sizeof(ResumeSelectorInterface), Firmware::kFirmwareOwner));
  if (interface_ == nullptr) throw std::runtime_error("firmware pool exhausted for the resume selector");
  interface_->selector = guid;
  interface_->revision = 1;
}

void ResumeSelectorDriver::Install() {
  guidAtInstall_ = interface_->selector;
  ImageScope scope = firmware_.RunningImage(kImageName);
  EFI_HANDLE handle = nullptr;
  if (EfiError(firmware_.protocols().Install(&handle, kResumeSelectorProtocolGuid, interface_))) {
    throw std::runtime_error("cannot install ResumeSelectorProtocol");
  }
  installed_ = true;
}

}  // namespace sim
