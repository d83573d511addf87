/*
 * Has the SMM foundation install its chipset dispatch, then publishes config_ itself as the
 * configuration protocol's interface, so a later SetConfig changes the block that holders of the
 * protocol see.
 */
#include "sim/chipset/chipset_driver.h"

#include <algorithm>
#include <stdexcept>

#include "sim/firmware/firmware.h"
#include "sim/firmware/text.h"

namespace sim {

void ChipsetDriver::Install(Firmware& firmware) {
  smm_.InstallChipsetDispatch();
  EFI_HANDLE handle = nullptr;
  EfiStatus status = firmware.protocols().Install(&handle, kChipsetConfigProtocolGuid, config_.data());
  if (EfiError(status)) throw std::runtime_error("chipset driver: cannot install its configuration protocol: " + Hex(status));
}

void ChipsetDriver::SetConfig(std::span<const uint8_t, kChipsetConfigBlockBytes> bytes) {
  std::copy(bytes.begin(), bytes.end(), config_.begin());
}

}  // namespace sim
