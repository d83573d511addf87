// Re-training of the general-purpose PCI Express root ports on resume: lane configuration, the
// second- and first-generation attempts with their bounded poll, hot-plug and power settings, and
// the power-down of lanes whose port has no link.
#pragma once

#include "chipset_smm/chipset_config.h"

// The port-training step of the first resume phase. Stores the trained state (LinkUp, Speed,
// GppDisplayMask, GppGen2Capable, a normalised GppLinkConfig) in the configuration copy.
void GppPortTraining(ChipsetConfig* Config);
