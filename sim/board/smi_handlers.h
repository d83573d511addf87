// How many active handlers an SMI would reach, for the roads' reports: software SMI `value`, or
// the sleep-entry SMI of `type`.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sim/smm/smm_foundation.h"

namespace sim {

size_t SoftwareSmiHandlers(const SmmFoundation& smm, uint8_t value);
size_t SleepEntryHandlers(const SmmFoundation& smm, EFI_SLEEP_TYPE type);

}  // namespace sim
