// What the two AHCI targets share: the simulated HBA built from the input, then a run of
// StartPort, data and non-data commands through AhciSmm's service with fields, ports,
// port-multiplier ports and buffers (outside SMRAM, inside it, at an address the input gives)
// from the input, each run as other SMM code runs it, inside an SMI. No access may reach SMRAM,
// every wait is bounded (the bus watchdog), and nothing may call out of SMM.
//
// The targets differ in what the input may address. `ahci_command` addresses only devices that
// answer: every port it builds has a device, commands go to those ports and, behind a
// multiplier, to its ports, and the faults are those a device reports at once. So its inputs
// spend their time on commands, the fields, the buffers and the take-over of the owner's port.
// `ahci_waits` addresses anything: empty and unimplemented ports, multiplier ports with nothing
// behind them, commands that never end, engines that never stop. Each of those runs one of the
// engine's bounded waits to its end (5,000 to 160,000 polls), so that target runs far fewer
// inputs a second; it is the one that shows every wait ends.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "ahci_smm/ahci_engine.h"
#include "ahci_smm/ahci_smm.h"
#include "fuzz_world.h"
#include "sim/chipset/sata_controller.h"

namespace fuzz {

enum class AhciReach { kAnsweringDevices, kAnything };

namespace ahci {

constexpr uint64_t kMediumBytes = 64 * 1024;
constexpr size_t kMaxOperations = 4;
constexpr size_t kMaxBufferBytes = 8 * 1024;
constexpr uint8_t kMultiplierPorts = 2;
// Each operation must end within this much simulated time: the longest the engine's bounded
// waits add up to in one operation (a hung command's wait, then the recovery's COMRESET and
// link waits) is well below it, and a wait without a bound never ends.
constexpr uint64_t kOperationWatchdogNs = 300'000'000'000;

inline sim::SataDeviceSpec Device(sim::SataDeviceSpec::Kind kind) {
  sim::SataDeviceSpec device;
  device.kind = kind;
  if (kind == sim::SataDeviceSpec::Kind::PortMultiplier) {
    device.pmPorts = {Device(sim::SataDeviceSpec::Kind::Ata), Device(sim::SataDeviceSpec::Kind::Atapi)};
  } else if (kind != sim::SataDeviceSpec::Kind::None) {
    device.bytes = kMediumBytes;
  }
  return device;
}

// A device from one input byte: any kind, or (answering devices only) one that is there, a
// disk in place of none.
inline sim::SataDeviceSpec Device(uint8_t choice, AhciReach reach) {
  using Kind = sim::SataDeviceSpec::Kind;
  static constexpr Kind kAny[] = {Kind::None, Kind::Ata, Kind::Atapi, Kind::PortMultiplier};
  static constexpr Kind kThere[] = {Kind::Ata, Kind::Ata, Kind::Atapi, Kind::PortMultiplier};
  return Device((reach == AhciReach::kAnything ? kAny : kThere)[choice % 4]);
}

// A port's faults and its owner from one byte (and the command bytes of the faults that name
// one). Faults come only with bit 7, so most ports have none; an owner comes with bit 4 alone.
inline void ChooseFaultsAndOwner(InputReader& input, AhciReach reach, sim::SataPortSpec& port) {
  const uint8_t faultByte = input.Byte();
  const uint8_t faults = (faultByte & 0x80) != 0 ? faultByte : 0;
  // Faults a device reports at once: the command's wait ends on the error.
  if ((faults & 1) != 0) port.faults.failCommand = input.Byte();
  port.faults.crcError = (faults & 4) != 0;
  port.faults.dmaUnmapped = (faults & 32) != 0;
  port.faults.stuckBusy = (faults & 64) != 0;
  // Faults that run a bounded wait to its end. A link that never sends COMINIT is left to the
  // engine's own tests: its bounded wait of 160000 polls is all such an input would do.
  if (reach == AhciReach::kAnything) {
    if ((faults & 2) != 0) port.faults.hangCommand = input.Byte();
    port.faults.stuckEngine = (faults & 8) != 0;
  }
  if ((faultByte & 16) != 0) port.owner = sim::SataOwnerSpec{input.U32(), 0, input.U32(), 0};
}

inline sim::SataOptions Controller(InputReader& input, AhciReach reach) {
  sim::SataOptions options;
  const uint8_t shape = input.Byte();
  options.subClass = (shape & 1) != 0 ? 0x04 : 0x06;
  const uint8_t ports = 1 + input.Byte() % 4;
  options.implementedPorts = static_cast<uint8_t>(1 + (shape >> 2) % 8);
  if (reach == AhciReach::kAnything) {
    options.transmitStuck = (shape & 2) != 0;
  } else {
    options.implementedPorts = std::max(options.implementedPorts, ports);
  }
  for (uint8_t i = 0; i < ports; ++i) {
    sim::SataPortSpec port;
    port.device = Device(input.Byte(), reach);
    ChooseFaultsAndOwner(input, reach, port);
    options.ports.push_back(port);
  }
  return options;
}

inline uint64_t Buffer(SmmWorld& world, InputReader& input, uint32_t byteCount) {
  const std::vector<uint8_t> fill(std::min<size_t>(byteCount, kMaxBufferBytes), 0x5A);
  switch (input.Byte() % 4) {
    case 0: return world.PlaceInsideSmram(fill);
    case 1: return input.U64();
    default: return world.PlaceOutsideSmram(fill);
  }
}

// The port and port-multiplier port an operation addresses: any of the ten (two past the most an
// HBA here implements) and any multiplier port, or one of the controller's ports, through a
// multiplier only where one is attached and then to a port it has.
inline std::pair<uint8_t, uint8_t> Address(InputReader& input, uint8_t op, const sim::SataOptions& controller,
                                           AhciReach reach) {
  const uint8_t choice = input.Byte();
  const bool viaMultiplier = (op & 0x10) != 0;
  if (reach == AhciReach::kAnything) {
    return {choice % 10, viaMultiplier ? input.Byte() % 16 : kAhciDirectPort};
  }
  const uint8_t port = choice % controller.ports.size();
  const bool multiplier = controller.ports[port].device.kind == sim::SataDeviceSpec::Kind::PortMultiplier;
  return {port, viaMultiplier && multiplier ? input.Byte() % kMultiplierPorts : kAhciDirectPort};
}

inline void RunOperation(SmmWorld& world, InputReader& input, const sim::SataOptions& controller, AhciReach reach) {
  const uint8_t op = input.Byte();
  const std::pair<uint8_t, uint8_t> address = Address(input, op, controller, reach);
  const uint8_t port = address.first;
  const uint8_t pmPort = address.second;
  const uint32_t deviceType = (op & 0x20) != 0 ? kAhciDeviceTypeAtapi : input.Byte() % 3;
  AhciCommand command{};
  input.Fill(&command, sizeof(command));
  command.ByteCount %= kMaxBufferBytes + 1;
  command.Buffer = Buffer(world, input, command.ByteCount);
  AhciSmmService* service = &gAhciSmmService;
  world.bus.SetWatchdog(kOperationWatchdogNs);
  world.smm.RunInSmi("fuzz", [&] {
    switch (op % 3) {
      case 0: service->StartPort(service, port); break;
      case 1: service->ExecuteDataCommand(service, &command, port, pmPort, deviceType, op >> 7); break;
      default: service->ExecuteNonDataCommand(service, &command, port, pmPort, deviceType); break;
    }
  });
}

}  // namespace ahci

inline int RunAhciInput(const uint8_t* data, size_t size, AhciReach reach) {
  SmmWorld world;
  world.bus.Trace().SetEnabled(false);
  InputReader input(data, size);
  world.bus.RemovePciFunction(sim::SataController::kLocation);
  const sim::SataOptions controller = ahci::Controller(input, reach);
  sim::InstallSataController(world.bus, controller);
  gAhciEngine = AhciEngineState{};
  gAhciSmmService = AhciSmmService{};
  if (EfiError(AhciSmmInit(nullptr, world.firmware.systemTable()))) return 0;

  world.SlowTimerReads(50'000);  // the engine's waits count polls of 100 us
  world.ArmSmramTripwire("AHCI commands");
  try {
    for (size_t i = 0; i < ahci::kMaxOperations && input.Remaining() > 0; ++i) {
      ahci::RunOperation(world, input, controller, reach);
    }
  } catch (const sim::WatchdogExpired& expired) {
    Finding(std::string("an AHCI operation did not end: ") + expired.what());
  }
  if (!world.firmware.diagnostics().empty()) {
    Finding("AHCI commands: " + world.firmware.diagnostics().front().message);
  }
  return 0;
}

}  // namespace fuzz
