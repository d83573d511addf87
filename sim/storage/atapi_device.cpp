/*
 * Answers ATA commands for a packet device, filling a Completion and moving data through the
 * DataPhase. Execute chooses by the ATA command byte and passes a PACKET on to Packet, which
 * chooses by the first byte of the command packet. Failures found there go through CheckCondition,
 * which stores the sense key and code in the object. They stay until another failure overwrites
 * them or REQUEST SENSE reports and clears them.
 */
#include "sim/storage/atapi_device.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace sim {

namespace {

constexpr uint8_t kIdentifyDevice = 0xEC;
constexpr uint8_t kIdentifyPacketDevice = 0xA1;
constexpr uint8_t kPacket = 0xA0;

constexpr uint8_t kTestUnitReady = 0x00;
constexpr uint8_t kRequestSense = 0x03;
constexpr uint8_t kInquiry = 0x12;
constexpr uint8_t kRead10 = 0x28;

constexpr uint8_t kSenseIllegalRequest = 0x05;
constexpr uint8_t kAscInvalidCommand = 0x20;
constexpr uint8_t kAscLbaOutOfRange = 0x21;

// Packet fields put the most significant byte first, so 0x12, 0x34 gives 0x1234. A count above 4
// would shift the leading bytes out of the result.
uint32_t BigEndian(const uint8_t* bytes, size_t count) {
  uint32_t value = 0;
  for (size_t i = 0; i < count; ++i) value = (value << 8) | bytes[i];
  return value;
}

}  // namespace

AtapiDevice::AtapiDevice(std::unique_ptr<DiskImage> image, std::string product, uint8_t speed)
    : image_(std::move(image)), product_(std::move(product)), speed_(speed) {}

Completion AtapiDevice::Execute(const RegisterFis& fis, const std::array<uint8_t, 16>& packet, DataPhase& data) {
  switch (fis.command) {
    case kIdentifyPacketDevice: {
      std::array<uint8_t, 512> identify{};
      identify[0] = 0x80;  // word 0: ATAPI, CD-ROM type (5), 12-byte packets
      identify[1] = 0x85;
      // PutAtaString takes positions and lengths in words, so word 10 starts at byte 20 and 10
      // words hold 20 characters.
      PutAtaString(identify, 10, 10, "SIMCD00000000001");
      PutAtaString(identify, 23, 4, "1.0");
      PutAtaString(identify, 27, 20, product_.c_str());
      // Words are stored low byte first, so byte 99 is the high half of word 49 and 0x03 sets its
      // bits 8 and 9.
      identify[2 * 49 + 1] = 0x03;  // LBA and DMA supported
      Completion done;
      done.pioSetup = true;
      done.d2h = false;
      done.dataShort = data.ToHost(identify.data(), identify.size()) < identify.size();
      return done;
    }
    case kIdentifyDevice: {
      Completion done = Completion::Failed(kAtaErrorAbort);
      // The signature 0xEB140101 splits into LBA 0xEB1401 and count 0x01.
      done.lba = uint64_t{Signature() >> 8} & 0xFFFFFF;
      done.count = Signature() & 0xFF;
      return done;
    }
    case kPacket: return Packet(packet, data);
    default: return Completion::Failed(kAtaErrorAbort);
  }
}

Completion AtapiDevice::CheckCondition(uint8_t senseKey, uint8_t asc) {
  senseKey_ = senseKey;
  asc_ = asc;
  // Sense key 5 gives the error byte 0x54: the key in the high nibble, the abort bit below it.
  Completion done = Completion::Failed(static_cast<uint8_t>(senseKey << 4 | kAtaErrorAbort));
  done.pioSetup = true;
  return done;
}

Completion AtapiDevice::Packet(const std::array<uint8_t, 16>& packet, DataPhase& data) {
  Completion done;
  done.pioSetup = true;  // the device asks for the command packet
  switch (packet[0]) {
    case kTestUnitReady: break;
    case kRequestSense: {
      std::array<uint8_t, 18> sense{};
      sense[0] = 0x70;
      sense[2] = senseKey_;
      sense[7] = 10;
      sense[12] = asc_;
      // The host's allocation length caps the transfer; 0 moves nothing and does not count as
      // short.
      size_t length = std::min<size_t>(packet[4], sense.size());
      done.dataShort = data.ToHost(sense.data(), length) < length;
      senseKey_ = asc_ = 0;
      break;
    }
    case kInquiry: {
      std::array<uint8_t, 36> inquiry{};
      inquiry[0] = 0x05;  // CD/DVD device
      inquiry[1] = 0x80;  // removable medium
      inquiry[2] = 0x05;
      inquiry[3] = 0x32;
      // Counts the bytes after this one: 5 + 31 = 36, the whole array.
      inquiry[4] = 31;  // additional length
      std::memcpy(&inquiry[8], "SIMULATE", 8);
      // The 16 added spaces let the copy below take 16 bytes even from an empty product name; a
      // longer name is cut.
      std::string product = product_ + std::string(16, ' ');
      std::memcpy(&inquiry[16], product.data(), 16);
      std::memcpy(&inquiry[32], "1.0 ", 4);
      size_t length = std::min<size_t>(BigEndian(&packet[3], 2), inquiry.size());
      done.dataShort = data.ToHost(inquiry.data(), length) < length;
      break;
    }
    case kRead10: {
      uint64_t lba = BigEndian(&packet[2], 4);
      uint64_t count = BigEndian(&packet[7], 2);
      // Testing lba first keeps the subtraction from wrapping. With 100 blocks, lba 98 and count 3
      // fail because 3 > 2; lba 100 with count 0 passes and moves nothing.
      if (lba > blocks() || count > blocks() - lba) return CheckCondition(kSenseIllegalRequest, kAscLbaOutOfRange);
      std::vector<uint8_t> bytes(count * kBlockBytes);
      if (!image_->Read(lba * kBlockBytes, bytes.data(), bytes.size())) {
        return CheckCondition(kSenseIllegalRequest, kAscLbaOutOfRange);
      }
      done.dataShort = data.ToHost(bytes.data(), bytes.size()) < bytes.size();
      break;
    }
    default: return CheckCondition(kSenseIllegalRequest, kAscInvalidCommand);
  }
  return done;
}

}  // namespace sim
