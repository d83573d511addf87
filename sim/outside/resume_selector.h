// An outside driver of the board that publishes ResumeSelectorProtocol. Its interface begins
// with the 16-byte GUID that chooses the S4 resume path; the firmware's hibernate check may
// overwrite it in place. What the board's resume path then does with it is not modelled.
//
// The firmware dispatches the driver before AslBridgeDxe (it installs at power-on) or right
// after AslBridgeDxe's entry, as the board's "acpi.resume_selector.install" says.
#pragma once

#include <optional>
#include <string>

#include "platform/uefi_types.h"
#include "sim/firmware/firmware.h"
#include "sim/outside/acpi_options.h"
#include "sim/parts/component.h"

namespace sim {

// The interface: the selector GUID, then the driver's own data.
struct ResumeSelectorInterface {
  EFI_GUID selector;
  uint32_t revision;
};
static_assert(offsetof(ResumeSelectorInterface, selector) == 0);

class ResumeSelectorDriver : public Component {
 public:
  static constexpr const char* kImageName = "ResumeSelector";
  static constexpr const char* kDispatchedAfter = "AslBridgeDxe";

  // The interface lives in the firmware's pool from here on.
  ResumeSelectorDriver(Firmware& firmware, const EFI_GUID& guid,
                       ResumeSelectorPlacement placement = ResumeSelectorPlacement::None);
  ResumeSelectorDriver(const ResumeSelectorDriver&) = delete;
  ResumeSelectorDriver& operator=(const ResumeSelectorDriver&) = delete;

  void Install(Firmware& firmware) override;
  void AfterImageEntry(const std::string& image) override;
  // The GUID when the driver installed the interface and now.
  std::optional<ReportSection> Section() override;

  // Installs the interface on a new handle, as the driver's entry does; the protocol's
  // watchers run inside.
  void Publish();

  bool installed() const { return installed_; }
  const EFI_GUID& guidAtInstall() const { return guidAtInstall_; }
  // What the interface's first 16 bytes hold now.
  EFI_GUID guid() const { return interface_->selector; }
  ResumeSelectorInterface* interface() { return interface_; }

 private:
  Firmware& firmware_;
  ResumeSelectorPlacement placement_;
  ResumeSelectorInterface* interface_;
  EFI_GUID guidAtInstall_;
  bool installed_ = false;
};

}  // namespace sim
