/*
 * Emulates an ATA disk on top of a disk image. Execute decodes the command and hands the work to
 * Identify, ReadSectors or WriteSectors, which move bytes through the data phase and return a
 * Completion; Execute then adjusts its flags for PIO or DMA. CommandNs models timing separately
 * and keeps the head position between calls, so its results depend on call order.
 */
#include "sim/storage/ata_disk.h"

#include <algorithm>
#include <vector>

namespace sim {

namespace {

constexpr uint8_t kIdentifyDevice = 0xEC;
constexpr uint8_t kReadSectors = 0x20;
constexpr uint8_t kWriteSectors = 0x30;
constexpr uint8_t kReadDmaExt = 0x25;
constexpr uint8_t kWriteDmaExt = 0x35;
constexpr uint8_t kFlushCacheExt = 0xEA;

// Stores the low byte first: word 83 = 0x4400 puts 0x00 in byte 166 and 0x44 in byte 167.
void PutWord(std::array<uint8_t, 512>& identify, size_t word, uint16_t value) {
  identify[2 * word] = static_cast<uint8_t>(value);
  identify[2 * word + 1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace

AtaDisk::AtaDisk(std::unique_ptr<DiskImage> image, std::string model, uint8_t speed)
    : image_(std::move(image)), model_(std::move(model)), speed_(speed) {}

Completion AtaDisk::Execute(const RegisterFis& fis, const std::array<uint8_t, 16>& packet, DataPhase& data) {
  (void)packet;
  switch (fis.command) {
    case kIdentifyDevice: return Identify(data);
    case kReadSectors: {
      // The 28-bit commands use the low count byte only, and zero there means 256 sectors.
      Completion done = ReadSectors(fis.Lba28(), fis.count & 0xFF ? fis.count & 0xFF : 256, data);
      if (!(done.status & kAtaError)) done.d2h = false;  // a PIO read ends with its PIO Setup FIS
      return done;
    }
    case kWriteSectors: return WriteSectors(fis.Lba28(), fis.count & 0xFF ? fis.count & 0xFF : 256, data);
    case kReadDmaExt: {
      // The 48-bit form has a wider count, where zero means 65536 sectors.
      Completion done = ReadSectors(fis.lba, fis.count ? fis.count : 65536, data);
      // The shared helper reports a PIO setup, which a DMA command must not have.
      done.pioSetup = false;
      return done;
    }
    case kWriteDmaExt: {
      Completion done = WriteSectors(fis.lba, fis.count ? fis.count : 65536, data);
      done.pioSetup = false;
      return done;
    }
    case kFlushCacheExt: image_->Flush(); return Completion{};
    default: return Completion::Failed(kAtaErrorAbort);
  }
}

uint64_t AtaDisk::CommandNs(const RegisterFis& fis, uint32_t bytes) {
  constexpr uint64_t kCommandNs = 20'000;
  constexpr uint64_t kFullStrokeNs = 8'000'000;
  constexpr uint64_t kNsPerKiB = 7'000;  // about 150 MB/s
  // Commands without data cost the fixed time and leave the head where it was.
  if (bytes == 0) return kCommandNs;
  const uint64_t lba = fis.command == kReadSectors || fis.command == kWriteSectors ? fis.Lba28() : fis.lba;
  const uint64_t total = sectors() == 0 ? 1 : sectors();
  const uint64_t distance = lba > headLba_ ? lba - headLba_ : headLba_ - lba;
  headLba_ = lba + bytes / kSectorBytes;
  // A seek costs 0.5 ms plus a share of the full stroke: 250,000 sectors away on a disk of
  // 1,000,000 gives 2.5 ms. Capping the distance at the total limits it to 8.5 ms.
  const uint64_t seek = distance == 0 ? 0 : 500'000 + kFullStrokeNs * std::min(distance, total) / total;
  return kCommandNs + seek + uint64_t{bytes} * kNsPerKiB / 1024;
}

Completion AtaDisk::Identify(DataPhase& data) {
  std::array<uint8_t, 512> identify{};
  const uint64_t total = sectors();
  PutWord(identify, 0, 0x0040);  // fixed ATA device
  PutAtaString(identify, 10, 10, "SIM0000000000001");
  PutAtaString(identify, 23, 4, "1.0");
  PutAtaString(identify, 27, 20, model_.c_str());
  PutWord(identify, 49, 0x0300);  // LBA and DMA supported
  // Larger disks report the 28-bit maximum here; words 100 to 103 carry the full count.
  uint32_t lba28 = static_cast<uint32_t>(total > 0x0FFFFFFF ? 0x0FFFFFFF : total);
  PutWord(identify, 60, static_cast<uint16_t>(lba28));
  PutWord(identify, 61, static_cast<uint16_t>(lba28 >> 16));
  // One bit per link speed, cumulative, so speed 2 sets bits 1 and 2.
  PutWord(identify, 76, static_cast<uint16_t>(speed_ >= 3 ? 0x000E : speed_ == 2 ? 0x0006 : 0x0002));
  PutWord(identify, 80, 0x01F0);  // ATA8-ACS and earlier
  PutWord(identify, 83, 0x4400);  // 48-bit addressing supported
  PutWord(identify, 86, 0x0400);  // and enabled
  for (size_t i = 0; i < 4; ++i) PutWord(identify, 100 + i, static_cast<uint16_t>(total >> (16 * i)));
  Completion done;
  done.pioSetup = true;
  done.d2h = false;
  done.dataShort = data.ToHost(identify.data(), identify.size()) < identify.size();
  return done;
}

Completion AtaDisk::ReadSectors(uint64_t lba, uint32_t count, DataPhase& data) {
  // Subtracting avoids overflow in lba + count. With 100 sectors, lba 98 and count 2 pass, while
  // count 3 fails.
  if (lba > sectors() || count > sectors() - lba) return Completion::Failed(kAtaErrorIdNotFound);
  std::vector<uint8_t> bytes(uint64_t{count} * kSectorBytes);
  if (!image_->Read(lba * kSectorBytes, bytes.data(), bytes.size())) return Completion::Failed(kAtaErrorAbort);
  Completion done;
  done.pioSetup = true;
  done.dataShort = data.ToHost(bytes.data(), bytes.size()) < bytes.size();
  return done;
}

Completion AtaDisk::WriteSectors(uint64_t lba, uint32_t count, DataPhase& data) {
  if (lba > sectors() || count > sectors() - lba) return Completion::Failed(kAtaErrorIdNotFound);
  std::vector<uint8_t> bytes(uint64_t{count} * kSectorBytes);
  // All data is collected before the image is touched, so a short transfer aborts without writing
  // anything.
  size_t received = data.FromHost(bytes.data(), bytes.size());
  Completion done = received < bytes.size() || !image_->Write(lba * kSectorBytes, bytes.data(), bytes.size())
                        ? Completion::Failed(kAtaErrorAbort)
                        : Completion{};
  // Failed transfers get this flag too, unlike a range error, which returns before any data moves.
  done.pioSetup = true;
  done.dataShort = received < bytes.size();
  return done;
}

}  // namespace sim
