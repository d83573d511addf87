#include "sim/board/s4_cycle.h"

#include <stdexcept>

#include "sim/board/platform_events.h"

namespace sim {

void EnterS4(Board& board) {
  if (!RequestSleep(board, SxS4)) throw std::logic_error("the PM1 block decodes no ports: the OS cannot enter S4");
}

std::unique_ptr<Board> PowerOffAfterS4(std::unique_ptr<Board> board, const std::filesystem::path& imagesDir,
                                       const std::filesystem::path& stateFile) {
  BoardConfig config = board->config();
  config.bootMode = BOOT_ON_S4_RESUME;
  config.sata.blankImages = false;  // the disks keep what the first boot wrote
  board->LosePower(SxS4);
  board->SaveState(stateFile);
  // One firmware at a time: the old board goes before the next one is built.
  board.reset();
  auto next = std::make_unique<Board>(std::move(config), imagesDir);
  next->PowerOn(stateFile);
  return next;
}

}  // namespace sim
