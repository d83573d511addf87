// An ATAPI (packet) device of 2048-byte blocks on an image, such as an optical drive.
//
// Commands: IDENTIFY PACKET DEVICE (0xA1) and PACKET (0xA0) carrying TEST UNIT READY (0x00),
// REQUEST SENSE (0x03), INQUIRY (0x12) or READ(10) (0x28). IDENTIFY DEVICE is aborted, as a packet
// device does, with its signature in the LBA registers. A PACKET starts with the PIO Setup FIS
// that asks for the command packet and ends with a D2H FIS; an unknown packet command or a read
// past the last block ends in CHECK CONDITION (ERR, sense key in error bits 7-4) and leaves its
// sense data for REQUEST SENSE.
#pragma once

#include <memory>
#include <string>

#include "sim/storage/disk_image.h"
#include "sim/storage/sata_device.h"

namespace sim {

class AtapiDevice : public SataDevice {
 public:
  static constexpr uint32_t kBlockBytes = 2048;

  AtapiDevice(std::unique_ptr<DiskImage> image, std::string product, uint8_t speed = 1);

  uint32_t Signature() const override { return kSignatureAtapi; }
  uint8_t ResetStatus() const override { return 0x00; }
  uint64_t ResetNs() const override { return 20'000'000; }
  // An optical drive: a slow command start, then about 3.6 MB/s.
  uint64_t CommandNs(const RegisterFis& fis, uint32_t bytes) override {
    (void)fis;
    return 2'000'000 + uint64_t{bytes} * 280;
  }
  uint8_t Speed() const override { return speed_; }
  Completion Execute(const RegisterFis& fis, const std::array<uint8_t, 16>& packet, DataPhase& data) override;

  uint64_t blocks() const { return image_->size() / kBlockBytes; }

 private:
  Completion Packet(const std::array<uint8_t, 16>& packet, DataPhase& data);
  Completion CheckCondition(uint8_t senseKey, uint8_t asc);

  std::unique_ptr<DiskImage> image_;
  std::string product_;
  uint8_t speed_;
  uint8_t senseKey_ = 0;
  uint8_t asc_ = 0;
};

}  // namespace sim
