// The S4 cycle after a boot: the OS's sleep request (PM1 control with SLP_EN) reaches SMM as the
// sleep-entry SMI of S4 (its handlers run through the Sx dispatchers), the platform powers off, and the next boot runs
// in boot mode S4 resume. Power-off keeps what persists (non-volatile variables and CMOS) and
// nothing else: volatile variables, memory and SMRAM are gone, as are the images.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "sim/board/board.h"

namespace sim {

// The OS's S4 request on a booted board: PM1 control with SLP_EN, which raises the sleep-entry
// SMI of S4 (std::logic_error when the PM1 block decodes no ports).
void EnterS4(Board& board);

// Power-off after S4 entry and the next power-on: saves what persists of `board` to
// `stateFile`, destroys it, and returns the next board, built from the same configuration with
// boot mode S4 resume and powered on from that state, ready to boot.
std::unique_ptr<Board> PowerOffAfterS4(std::unique_ptr<Board> board, const std::filesystem::path& imagesDir,
                                       const std::filesystem::path& stateFile);

// What a road calls for the power-off after S4 entry: PowerOffAfterS4 over whatever owns the
// board, answering the next board, powered on.
using PowerOffAfterS4Hook = std::function<Board&()>;

}  // namespace sim
