/*
 * Copies each configuration table into pool memory, writes the copy's address into the block, and
 * only then publishes the block as a protocol. The interface is config_ itself, so a later
 * SetConfig changes what protocol users see and overwrites the addresses Install stored.
 */
#include "sim/outside/chipset_driver.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "sim/firmware/firmware.h"
#include "sim/parts/text.h"

namespace sim {

void ChipsetDriver::Install(Firmware& firmware) {
  for (const ChipsetConfigTable& table : tables_) {
    auto* placed =
        static_cast<uint8_t*>(firmware.pool().Allocate(EfiACPIMemoryNVS, table.bytes.size(), Firmware::kFirmwareOwner));
    if (placed == nullptr) {
      throw ChipsetTableTooLarge(Printable(table.name) + ": " + std::to_string(table.bytes.size()) +
                                 " bytes, more than the firmware pool has room for");
    }
    std::memcpy(placed, table.bytes.data(), table.bytes.size());
    auto storeAddress = [](uint8_t* at, uint64_t address) { std::memcpy(at, &address, sizeof address); };
    // Inner addresses exist only once the copy has its place: a pair {4, 0x20} stores the address
    // of the copy's byte 0x20 at its byte 4.
    for (auto [at, target] : table.innerPointers)
      storeAddress(placed + at, reinterpret_cast<uint64_t>(placed + target));
    storeAddress(config_.data() + table.pointerField, reinterpret_cast<uint64_t>(placed));
  }
  smm_.InstallChipsetDispatch();
  EFI_HANDLE handle = nullptr;
  EfiStatus status = firmware.protocols().Install(&handle, kChipsetConfigProtocolGuid, config_.data());
  if (EfiError(status))
    throw std::runtime_error("chipset driver: cannot install its configuration protocol: " + Hex(status));
}

void ChipsetDriver::SetConfig(std::span<const uint8_t, kChipsetConfigBlockBytes> bytes) {
  std::copy(bytes.begin(), bytes.end(), config_.begin());
}

}  // namespace sim
