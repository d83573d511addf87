// What sits at the far end of a SATA link: the interface between the AHCI port model and the
// simulated devices (ATA disk, ATAPI device, port multiplier).
//
// The port decodes the Register Host-to-Device FIS of a command and hands it to the device with
// the ATAPI command area and a data phase that moves bytes through the command's PRD table. The
// device answers with what the SATA protocol of the command sends back: whether a PIO Setup FIS
// announced the data, whether a Device-to-Host Register FIS ends the command, and the final
// status and register values.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace sim {

// FIS types and layouts of the SATA standard.
constexpr uint8_t kFisRegisterH2D = 0x27;
constexpr uint8_t kFisRegisterD2H = 0x34;
constexpr uint8_t kFisPioSetup = 0x5F;
constexpr size_t kRegisterFisBytes = 20;

// ATA status and error bits.
constexpr uint8_t kAtaBusy = 0x80;
constexpr uint8_t kAtaReady = 0x40;
constexpr uint8_t kAtaSeekComplete = 0x10;
constexpr uint8_t kAtaDataRequest = 0x08;
constexpr uint8_t kAtaError = 0x01;
constexpr uint8_t kAtaStatusGood = kAtaReady | kAtaSeekComplete;  // 0x50
constexpr uint8_t kAtaErrorAbort = 0x04;
constexpr uint8_t kAtaErrorIdNotFound = 0x10;

// Signatures (sector count | LBA low << 8 | LBA mid << 16 | LBA high << 24), as PxSIG shows them.
constexpr uint32_t kSignatureAta = 0x00000101;
constexpr uint32_t kSignatureAtapi = 0xEB140101;
constexpr uint32_t kSignaturePortMultiplier = 0x96690101;

// The fields of a Register H2D FIS (byte 1 bit 7 = command, bits 0-3 = port-multiplier port).
struct RegisterFis {
  bool isCommand = false;
  uint8_t pmPort = 0;
  uint8_t command = 0;
  uint16_t features = 0;  // byte 3 | byte 11 << 8
  uint64_t lba = 0;       // bytes 4-6 and 8-10
  uint8_t device = 0;     // byte 7
  uint16_t count = 0;     // byte 12 | byte 13 << 8
  uint8_t control = 0;    // byte 15

  static RegisterFis Decode(const uint8_t* fis);
  // The LBA of a 28-bit command: bytes 4-6 and the low nibble of the device byte.
  uint32_t Lba28() const { return static_cast<uint32_t>((lba & 0xFFFFFF) | (uint64_t{device & 0x0Fu} << 24)); }
};

// How a command ended, as the device reports it.
struct Completion {
  uint8_t status = kAtaStatusGood;
  uint8_t error = 0;
  // Register values of the ending FIS (a port-multiplier read answers in them; a signature too).
  uint64_t lba = 0;
  uint16_t count = 0;
  uint8_t device = 0;
  bool pioSetup = false;   // a PIO Setup FIS announced a PIO data phase (its E_Status = status)
  bool d2h = true;         // a D2H Register FIS ends the command
  bool dataShort = false;  // the PRD table could not hold (or give) the bytes the command moves

  static Completion Failed(uint8_t error) {
    Completion done;
    done.status = kAtaStatusGood | kAtaError;
    done.error = error;
    return done;
  }
};

// The data phase of one command: bytes move between the device and the memory the PRD entries
// name. Both calls move as much as the entries leave room for and return how much that was.
class DataPhase {
 public:
  virtual ~DataPhase() = default;
  virtual size_t ToHost(const uint8_t* data, size_t bytes) = 0;
  virtual size_t FromHost(uint8_t* data, size_t bytes) = 0;
};

class SataDevice {
 public:
  virtual ~SataDevice() = default;
  virtual uint32_t Signature() const = 0;
  // The status of the signature FIS after a reset, and how long after the PHY is ready it comes.
  virtual uint8_t ResetStatus() const { return kAtaStatusGood; }
  virtual uint64_t ResetNs() const { return 2'000'000; }
  // How long the command just executed kept the device busy, `bytes` moved; called once after
  // each Execute (a disk's head moves with it).
  virtual uint64_t CommandNs(const RegisterFis& fis, uint32_t bytes) {
    (void)fis;
    (void)bytes;
    return 20'000;
  }
  // Link speed generation the device supports: 1, 2 or 3.
  virtual uint8_t Speed() const = 0;
  virtual Completion Execute(const RegisterFis& fis, const std::array<uint8_t, 16>& packet, DataPhase& data) = 0;
  // The device that answers a FIS for port-multiplier port `pmPort`, or null when none does. A
  // device attached directly answers port 0 and the control port 15 only.
  virtual SataDevice* Route(uint8_t pmPort) { return pmPort == 0 || pmPort == 0x0F ? this : nullptr; }
};

}  // namespace sim

namespace sim {

// An IDENTIFY string field: `text` padded with spaces to `words` words, two characters a word
// with the first in the high byte, as ATA lays out model, serial and firmware strings.
void PutAtaString(std::array<uint8_t, 512>& identify, size_t firstWord, size_t words, const char* text);

}  // namespace sim
