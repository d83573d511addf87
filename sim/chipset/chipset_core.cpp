/*
 * Puts the register spaces, post codes and board identity data onto the bus, then answers the
 * ports whose numbers are held in registers. DecodePort works those ports out on each call, from
 * the block's timer-port register and the base in 00:14.3, so changing either register moves the
 * port without any remapping. The configuration-port adapter looks up the lane again for each
 * access and passes single bytes on to cfgPort_.
 */
#include "sim/chipset/chipset_core.h"

#include "sim/bus/bus.h"

namespace sim {

ChipsetCore::ChipsetCore(Bus& bus, const ChipsetDefaults& defaults)
    : bus_(bus), defaults_(defaults), chipset_(defaults), pmTimer_(bus), cfgPortLanes_(*this) {
  bus.MapIo(PostCodePort::kPort, PostCodePort::kPortCount, postCodes_);
  for (IndexedSpace* space : {&pm_, &pm2_, &route_, &cd4_, &mailbox_}) {
    bus.ReserveIo(space->IndexPort(), 1, *space);
    bus.ReserveIo(space->DataPort(), 1, *space);
    bus.AddRegisterSpace(space->space(), *space);
  }
  bus.ReserveIo(BridgeSpace::kIndexPort, 8, bridge_);
  bus.AddRegisterSpace(Target::Space::kBridge, bridge_);
  bus.AddRegisterSpace(Target::Space::kCfgPort, cfgPort_);
  bus.ReserveMmio(ChipsetMmio::kBase, ChipsetMmio::kSize, chipset_);
  bus.SetPortDecoder(*this);
  for (const auto& [leaf, registers] : defaults.identity.cpuid) bus.SetCpuId(leaf, registers);

  pm_.PokeLittleEndian(0x26, 2, defaults.acpi_mmio_base_high);
  pm_.PokeLittleEndian(0x60, 2, defaults.pm1_event_base);
  bus.AddBoardData(kRevisionFunction, 0x08, 1, defaults.identity.revision);
  bus.AddBoardData(kCfgPortFunction, kCfgPortBaseRegister, 2, defaults.cfg_port_base);
  bus.AddPciFunction(kRevisionFunction);
  bus.AddPciFunction(kCfgPortFunction);
}

bool ChipsetCore::IsPmTimerPort(uint16_t port) const {
  if (port == kFixedPmTimerPort) return true;
  // 0 means no second port, so port 0 never counts as the timer through this register.
  const auto named = static_cast<uint16_t>(chipset_.Peek(ChipsetMmio::kPmTimerPort, 2));
  return named != 0 && port == named;
}

int ChipsetCore::CfgPortLane(uint16_t port) const {
  ConfigSpace* function = bus_.PciFunction(kCfgPortFunction);
  if (function == nullptr) return -1;
  // Bit 0 is masked off, so the base is even: the default 0x002F gives 0x2E for the index port and
  // 0x2F for the data port.
  const auto base = static_cast<uint16_t>(function->Read(kCfgPortBaseRegister, 2) & 0xFFFE);
  if (port == base) return 0;
  if (port == static_cast<uint16_t>(base + 1)) return 1;
  return -1;
}

// The timer first: a configuration port decoded onto a timer port loses it.
IoDevice* ChipsetCore::DecodePort(uint16_t port) {
  if (IsPmTimerPort(port)) return &pmTimer_;
  if (CfgPortLane(port) >= 0) return &cfgPortLanes_;
  return nullptr;
}

std::string ChipsetCore::PresetRefusal(uint16_t port) {
  // Tests the timer first, as DecodePort does, so the text fits the device that answers. Any other
  // port is taken to be the configuration port.
  if (IsPmTimerPort(port)) return "the port is the PM timer, which counts simulated time";
  return "the port is the configuration port: name its register cfgport:RR";
}

uint32_t ChipsetCore::PmTimerPort::IoRead(uint16_t, uint8_t) {
  return bus_.PmTimer();
}

uint32_t ChipsetCore::ConfigPortLanes::IoRead(uint16_t port, uint8_t bytes) {
  const int lane = core_.CfgPortLane(port);
  uint32_t value = 0;
  for (uint8_t i = 0; i < bytes; ++i) {
    const int at = lane + i;
    // Each byte picks its own port: a 4-byte read at the index port returns the index in bits 7:0,
    // the data register in bits 15:8 and 0xFFFF above.
    value |= uint32_t{at <= 1 ? core_.cfgPort_.Read(at == 1) : uint8_t{0xFF}} << (8 * i);
  }
  return value;
}

void ChipsetCore::ConfigPortLanes::IoWrite(uint16_t port, uint8_t bytes, uint32_t value) {
  const int lane = core_.CfgPortLane(port);
  // Ascending order matters: with the port unlocked, a 2-byte write at the index port first sets
  // the index from its low byte (unless that is a key), then stores the high byte in the register
  // just selected.
  for (uint8_t i = 0; i < bytes && lane + i <= 1; ++i) {
    core_.cfgPort_.Write(lane + i == 1, static_cast<uint8_t>(value >> (8 * i)));
  }
}

std::optional<Target> ChipsetCore::ConfigPortLanes::IoTarget(uint16_t port) const {
  return core_.cfgPort_.Target(core_.CfgPortLane(port) == 1);
}

}  // namespace sim
