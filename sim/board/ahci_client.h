// The platform's other SMM code as a user of AhciSmm's service: after boot it finds the service
// record by its GUID in the SMM configuration table and calls its operations from inside an SMI,
// with data buffers below 4 GiB, as a caller relying only on the record's layout would.
//
// Every operation starts the port, runs one command and starts the port again, which hands it
// back to its owner running; each answers what the service returned and the bytes it moved.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/ahci_smm_service.h"
#include "sim/board/board.h"

namespace sim {

// The owner's view of one port: what a take-over must put back.
struct AhciPortRegisters {
  uint32_t clb = 0;
  uint32_t clbu = 0;
  uint32_t fb = 0;
  uint32_t fbu = 0;
  uint32_t cmd = 0;  // ST, FRE and their running bits
  bool operator==(const AhciPortRegisters&) const = default;
};

struct AhciCallResult {
  EfiStatus status = EFI_SUCCESS;
  EfiStatus startStatus = EFI_SUCCESS;  // the first StartPort
  uint32_t byteCount = 0;               // what the service wrote back
  std::vector<uint8_t> data;            // the bytes read
};

// What an IDENTIFY DEVICE or IDENTIFY PACKET DEVICE answer says of the device.
struct IdentifyFields {
  std::string model;            // words 27-46, without the padding
  std::string serial;           // words 10-19
  std::string firmware;         // words 23-26
  bool packetDevice = false;    // word 0 bits 15-14 = 10b (an ATAPI device, which states no capacity)
  bool lba48Supported = false;  // word 83 bit 10
  bool lba48Enabled = false;    // word 86 bit 10
  // User-addressable sectors: words 100-103 when 48-bit addressing is supported, else words
  // 60-61; 0 for a packet device.
  uint64_t sectors = 0;
};

// Decodes the 512-byte answer; a shorter one decodes as far as it goes (missing words read 0).
IdentifyFields DecodeIdentify(const std::vector<uint8_t>& identify);

class AhciServiceClient {
 public:
  // Device kinds the client addresses; it picks the commands from them.
  enum class Target { Ata, Atapi };

  explicit AhciServiceClient(Board& board);

  // The record in the SMM configuration table, or null when AhciSmm published none.
  AhciSmmService* service() const { return service_; }
  // The kind of device at (port, PM port), as the board attached it; nullopt for none.
  std::optional<Target> TargetAt(uint8_t port, uint8_t pmPort) const;

  // IDENTIFY DEVICE (ATA) or IDENTIFY PACKET DEVICE (ATAPI): 512 bytes.
  AhciCallResult Identify(uint8_t port, uint8_t pmPort);
  // READ DMA EXT of 512-byte sectors (ATA) or PACKET READ(10) of 2048-byte blocks (ATAPI).
  AhciCallResult Read(uint8_t port, uint8_t pmPort, uint64_t lba, uint32_t count);
  // WRITE DMA EXT of whole sectors (ATA only).
  AhciCallResult Write(uint8_t port, uint8_t pmPort, uint64_t lba, const std::vector<uint8_t>& data);

  AhciPortRegisters Registers(uint8_t port);

 private:
  AhciCallResult Run(uint8_t port, uint8_t pmPort, Target target, AhciCommand command, bool write,
                     const std::vector<uint8_t>& out);

  Board& board_;
  AhciSmmService* service_ = nullptr;
};

}  // namespace sim
