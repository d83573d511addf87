#include "sim/board/smi_handlers.h"

namespace sim {

size_t SoftwareSmiHandlers(const SmmFoundation& smm, uint8_t value) {
  size_t count = 0;
  for (const auto& handler : smm.handlers()) {
    count += handler->active && handler->sw != nullptr && handler->swValue == value;
  }
  return count;
}

size_t SleepEntryHandlers(const SmmFoundation& smm, EFI_SLEEP_TYPE type) {
  size_t count = 0;
  for (const auto& handler : smm.handlers()) {
    count += handler->active && handler->sleep != nullptr && handler->sx.Type == type &&
             handler->sx.Phase == SxEntry;
  }
  return count;
}

}  // namespace sim
