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

// Filled as the road goes, so a run the platform ends inside the service call keeps what came
// before it.
struct AhciRoadResult {
  bool booted = false;
  bool serviceFound = false;
  std::optional<AhciPortRegisters> ownerBefore;
  std::optional<AhciCallResult> call;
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
