/*
 * Models a PCI Express endpoint with one configuration space for each entry of the ASPM list, up
 * to eight. Reset, which the constructor also runs, clears a space and rebuilds its identity and
 * its chain of capabilities from the options.
 */
#include "sim/chipset/pcie_endpoint.h"

namespace sim {
namespace {

constexpr uint8_t kPowerManagementId = 0x01;
constexpr uint8_t kPciExpressId = 0x10;
constexpr uint8_t kMultiFunction = 0x80;
constexpr uint16_t kStatusCapabilityList = 0x10;
constexpr uint16_t kEndpointCapabilities = 0x0002;      // version 2, type endpoint
constexpr uint32_t kLinkCapabilitiesBase = 0x00000012;  // 5.0 GT/s, x1

}  // namespace

PcieEndpointFunction::PcieEndpointFunction(const PcieEndpointOptions& options, uint8_t function)
    : options_(options), function_(function) {
  Reset();
}

void PcieEndpointFunction::Reset() {
  const PcieEndpointOptions& options = options_;
  Clear();
  const bool multi = options.function_aspm.size() > 1;
  Poke(0x06, 2, kStatusCapabilityList);
  Poke(0x09, 3, options.class_code);
  Poke(0x0E, 1, multi ? kMultiFunction : 0);
  Poke(0x34, 1, kPowerManagementCapability);
  Poke(kPowerManagementCapability, 1, kPowerManagementId);
  // The normal chain runs from power management to PCI Express and ends there. The other two
  // settings make a scan leave the chain or return to the same entry, so it never reaches the PCI
  // Express capability, which is still written.
  uint8_t next = kPciExpressCapability;
  if (options.capability_list == CapabilityList::NextPointerFF) next = 0xFF;
  if (options.capability_list == CapabilityList::Looping) next = kPowerManagementCapability;
  Poke(kPowerManagementCapability + 1, 1, next);
  Poke(kPciExpressCapability, 1, kPciExpressId);
  Poke(kPciExpressCapability + 1, 1, 0x00);
  Poke(kPciExpressCapability + 2, 2, kEndpointCapabilities);
  // ASPM support sits in bits 11:10, so a setting of 3 gives 0x12 | 0xC00 = 0xC12. The mask keeps
  // larger values out of the neighbouring bits.
  Poke(kLinkCapabilities, 4, kLinkCapabilitiesBase | (uint32_t{options.function_aspm[function_] & 3u} << 10));
}

PcieEndpoint::PcieEndpoint(const PcieEndpointOptions& options) {
  // A PCI device has at most eight functions, so further entries are ignored; an empty list
  // creates none.
  for (size_t function = 0; function < options.function_aspm.size() && function < 8; ++function) {
    functions.push_back(std::make_unique<PcieEndpointFunction>(options, static_cast<uint8_t>(function)));
  }
}

}  // namespace sim
