// A SATA port multiplier with devices on its ports.
//
// Its control port (PM port 15) answers READ PORT MULTIPLIER (0xE4) and WRITE PORT MULTIPLIER
// (0xE8): the features byte names the register, the device byte's low nibble the port (15 = the
// multiplier's own general registers). A read answers in the D2H FIS: count = value bits 7-0, LBA
// low 15-8, LBA mid 23-16, LBA high 31-24; a write takes the value from the same fields.
//   per port:   0 SStatus (DET 3 with a device, 0 without), 1 SError (write one to clear),
//               2 SControl; writing DET 1 takes the link down, DET 0 brings it up at once, with
//               DIAG.X and DIAG.N in SError when a device answers
//   general:    0 product identifier, 1 revision, 2 number of device ports (bits 3-0)
// Any other register, or a port that does not exist, ends with ERR and ABRT. Commands for the
// devices reach them through Device(); the multiplier does not pass a device's signature FIS on.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sim/storage/sata_device.h"

namespace sim {

class PortMultiplier : public SataDevice {
 public:
  static constexpr uint8_t kControlPort = 15;
  static constexpr uint32_t kProductId = 0x0000000A;
  static constexpr uint32_t kRevision = 0x0000000C;  // supports revisions 1.1 and 1.2

  // One entry per device port; a null entry is an empty port.
  explicit PortMultiplier(std::vector<std::unique_ptr<SataDevice>> devices);

  uint32_t Signature() const override { return kSignaturePortMultiplier; }
  uint8_t Speed() const override { return 3; }
  Completion Execute(const RegisterFis& fis, const std::array<uint8_t, 16>& packet, DataPhase& data) override;
  SataDevice* Route(uint8_t pmPort) override { return pmPort == kControlPort ? this : Device(pmPort); }

  size_t ports() const { return links_.size(); }
  // The device on `port`, or null (an empty port, a port that does not exist, a link held in reset).
  SataDevice* Device(uint8_t port);
  uint32_t SStatus(uint8_t port) const { return links_.at(port).sstatus; }
  uint32_t SError(uint8_t port) const { return links_.at(port).serror; }
  uint32_t SControl(uint8_t port) const { return links_.at(port).scontrol; }

 private:
  struct Link {
    std::unique_ptr<SataDevice> device;
    uint32_t sstatus = 0;
    uint32_t serror = 0;
    uint32_t scontrol = 0;
  };
  static void LinkUp(Link& link);
  bool ReadRegister(uint8_t port, uint16_t reg, uint32_t& value) const;
  bool WriteRegister(uint8_t port, uint16_t reg, uint32_t value);

  std::vector<Link> links_;
};

}  // namespace sim
