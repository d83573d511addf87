// HD audio controller 00:14.2 and its codecs across an S3 resume: the controller is enabled in
// the first resume phase; in the second its codecs are identified and given their pin
// configuration defaults (and subsystem ID) through the immediate command interface, and the
// controller is put back into reset for the operating system's driver.
#pragma once

#include "chipset_smm/chipset_config.h"

// Controller enable (first resume phase).
void EnableAudioController(const ChipsetConfig* Config);

// Codec setup (second resume phase). Stores AudioSdinPin[4].
void SetupAudioCodecs(ChipsetConfig* Config);
