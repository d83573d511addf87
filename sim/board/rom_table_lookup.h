// A record of the ROM data table looked up by its two keys through RomTableProtocol, as a
// consumer image does after the controllers are connected.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/board/board.h"

namespace sim {

struct RomTableLookup {
  bool protocolInstalled = false;  // false: nothing was asked, status and data mean nothing
  EfiStatus status = EFI_SUCCESS;  // what FindRecord answered
  std::vector<uint8_t> data;       // the record's data bytes when it was found
};

// A cold boot with the look-up after connect (phase "dxe", as image "RomTableConsumer"):
// dispatch, connect, the look-up, ready-to-boot, hand-off.
RomTableLookup BootLookingUpRomRecord(Board& board, uint8_t key, uint8_t subKey);

}  // namespace sim
