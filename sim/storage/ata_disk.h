// An ATA disk of 512-byte sectors on an image (disk_image.h).
//
// Commands: IDENTIFY DEVICE (0xEC), READ SECTORS (0x20) and WRITE SECTORS (0x30) with 28-bit
// LBAs, READ DMA EXT (0x25) and WRITE DMA EXT (0x35) with 48-bit LBAs, FLUSH CACHE EXT (0xEA).
// A count of 0 means 256 sectors (28-bit) or 65536 (48-bit). A range past the last sector ends
// with ERR and IDNF; any other command with ERR and ABRT. PIO reads end with the PIO Setup FIS
// alone (no D2H FIS), as SATA sends them; PIO writes and DMA commands end with a D2H FIS. A write
// whose PRD table holds fewer bytes than the sectors need writes nothing and ends with ABRT.
#pragma once

#include <memory>
#include <string>

#include "sim/storage/disk_image.h"
#include "sim/storage/sata_device.h"

namespace sim {

class AtaDisk : public SataDevice {
 public:
  static constexpr uint32_t kSectorBytes = 512;

  AtaDisk(std::unique_ptr<DiskImage> image, std::string model, uint8_t speed = 3);

  uint32_t Signature() const override { return kSignatureAta; }
  uint8_t Speed() const override { return speed_; }
  Completion Execute(const RegisterFis& fis, const std::array<uint8_t, 16>& packet, DataPhase& data) override;
  // A seek over the distance from the last sector reached, then the transfer.
  uint64_t CommandNs(const RegisterFis& fis, uint32_t bytes) override;

  uint64_t sectors() const { return image_->size() / kSectorBytes; }
  DiskImage& image() { return *image_; }

 private:
  Completion Identify(DataPhase& data);
  Completion ReadSectors(uint64_t lba, uint32_t count, DataPhase& data);
  Completion WriteSectors(uint64_t lba, uint32_t count, DataPhase& data);

  std::unique_ptr<DiskImage> image_;
  std::string model_;
  uint8_t speed_;
  uint64_t headLba_ = 0;
};

}  // namespace sim
