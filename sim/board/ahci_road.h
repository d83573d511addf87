// The AHCI road: a cold boot, then the platform's other SMM code calls AhciSmm's service once
// (ahci_client.h) with the owner's port registers read before and after the call.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/board/ahci_client.h"
#include "sim/board/board.h"

namespace sim {

struct AhciRequest {
  enum class Operation { Identify, Read, Write };
  Operation operation = Operation::Identify;
  uint8_t port = 0;
  uint8_t pmPort = kAhciDirectPort;
  uint64_t lba = 0;
  uint32_t count = 1;         // sectors or blocks to read
  std::vector<uint8_t> data;  // whole sectors to write
};

// The port once the call is over, and what the service saw of it during the call.
struct AhciPortState {
  uint32_t taskFile = 0;    // PxTFD: error << 8 | status of the device's last FIS
  uint32_t linkStatus = 0;  // PxSSTS: SPD (bits 7-4) is the link's speed
  uint32_t signature = 0;   // PxSIG
  // The last non-zero PxIS and PxSERR the service read during the call: the engine clears both
  // once it has seen an error, so after the call they read 0. 0 when it read none set; nullopt
  // when the trace filled up during the call and they are not known.
  std::optional<uint32_t> interruptStatus;
  std::optional<uint32_t> serialError;
};

// Filled as the road goes, so a run the platform ends inside the service call keeps what came
// before it.
struct AhciRoadResult {
  bool booted = false;
  bool serviceFound = false;
  // The device addressed, as the board attached it (none: nothing answers there), and whether
  // the port holds a port multiplier.
  std::optional<AhciServiceClient::Target> target;
  bool portMultiplier = false;
  bool portOwned = false;  // the OS runs the port on its own command list (the board gives it an owner)
  std::optional<AhciPortRegisters> ownerBefore;
  std::optional<AhciCallResult> call;
  uint64_t bytesMoved = 0;  // what the HBA moved during the call, whatever the service reports
  std::optional<AhciPortState> portAfter;
  std::optional<AhciPortRegisters> ownerAfter;
};

// The request does not fit the device (a write to an ATAPI device); thrown before any call.
class AhciRequestRefused : public BoardInputError {
 public:
  using BoardInputError::BoardInputError;
};

// Boot, find the service record, read the owner's registers, run the request, read them again.
void BootAndCallAhciService(Board& board, const AhciRequest& request, AhciRoadResult& result);

}  // namespace sim
