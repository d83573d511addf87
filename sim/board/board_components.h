// The parts of the board, built from its configuration before power-on.
#pragma once

#include <memory>
#include <vector>

#include "sim/board/board_config.h"
#include "sim/bus/bus.h"
#include "sim/chipset/chipset_core.h"
#include "sim/firmware/firmware.h"
#include "sim/parts/component.h"
#include "sim/smm/smm_foundation.h"

namespace sim {

// What a part may need when it is built.
struct BoardParts {
  const BoardConfig& config;
  Bus& bus;
  ChipsetCore& core;
  Firmware& firmware;
  SmmFoundation& smm;
};

// Every component of a board in the order of installation and of the report's sections. A
// device model claims its registers on the bus while it is built here.
std::vector<std::unique_ptr<Component>> BuildBoardComponents(const BoardParts& parts);

}  // namespace sim
