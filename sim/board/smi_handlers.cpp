/*
 * Looks up the handlers registered for an SMI in the SMM registry and answers their number.
 */
#include "sim/board/smi_handlers.h"

namespace sim {

size_t SoftwareSmiHandlers(const SmmFoundation& smm, uint8_t value) {
  return smm.registry().SoftwareSmi(value).size();
}

size_t SleepEntryHandlers(const SmmFoundation& smm, EFI_SLEEP_TYPE type) {
  return smm.registry().SleepEntry(type).size();
}

}  // namespace sim
