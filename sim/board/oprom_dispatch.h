// The firmware's option-ROM dispatcher, as far as the policy sees it: after the controllers are
// connected and before ready-to-boot it asks OpromPolicyProtocol, for a PCI device of a given
// base class, whether the device's option ROM may run.
#pragma once

#include <cstdint>

#include "sim/board/board.h"

namespace sim {

struct OpromAnswer {
  bool policyInstalled = false;    // false: nobody was asked, status and notified mean nothing
  EfiStatus status = EFI_SUCCESS;  // EFI_SUCCESS: may run
  bool launchNotified = false;     // the launch notification reached its watchers
};

// Asks the policy once (phase "dxe", as image "OptionRomDispatcher") about a device that is only
// a configuration space holding `baseClass`.
OpromAnswer AskOpromPolicy(Board& board, uint8_t baseClass);

// A cold boot with the dispatcher's question where the firmware asks it: dispatch, connect,
// AskOpromPolicy, ready-to-boot, hand-off.
OpromAnswer BootAskingOpromPolicy(Board& board, uint8_t baseClass);

}  // namespace sim
