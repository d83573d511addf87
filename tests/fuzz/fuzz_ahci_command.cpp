// Random AHCI commands through AhciSmm's service against the simulated HBA: the devices on the
// ports and their faults, an owner's command list, then a run of StartPort, data and non-data
// commands with fields, ports, port-multiplier ports and buffers (outside SMRAM, inside it, at an
// address the input gives) from the input, each run as other SMM code runs it, inside an SMI.
// No access may reach SMRAM, every wait is bounded (the bus watchdog), and nothing may call out
// of SMM.
#include "ahci_smm/ahci_engine.h"
#include "ahci_smm/ahci_smm.h"
#include "fuzz_world.h"
#include "sim/chipset/sata_controller.h"

namespace {

constexpr uint64_t kMediumBytes = 64 * 1024;
constexpr size_t kMaxOperations = 4;
constexpr size_t kMaxBufferBytes = 8 * 1024;
// Each operation must end within this much simulated time: the longest the engine's bounded
// waits add up to in one operation (a hung command's wait, then the recovery's COMRESET and
// link waits) is well below it, and a wait without a bound never ends.
constexpr uint64_t kOperationWatchdogNs = 300'000'000'000;

sim::SataDeviceSpec Device(uint8_t choice) {
  sim::SataDeviceSpec device;
  switch (choice % 4) {
    case 0: break;
    case 1:
      device.kind = sim::SataDeviceSpec::Kind::Ata;
      device.bytes = kMediumBytes;
      break;
    case 2:
      device.kind = sim::SataDeviceSpec::Kind::Atapi;
      device.bytes = kMediumBytes;
      break;
    default:
      device.kind = sim::SataDeviceSpec::Kind::PortMultiplier;
      device.pmPorts = {Device(1), Device(2)};
      break;
  }
  return device;
}

sim::SataOptions Controller(fuzz::InputReader& input) {
  sim::SataOptions options;
  const uint8_t shape = input.Byte();
  options.subClass = (shape & 1) != 0 ? 0x04 : 0x06;
  options.transmitStuck = (shape & 2) != 0;
  options.implementedPorts = static_cast<uint8_t>(1 + (shape >> 2) % 8);
  const uint8_t ports = 1 + input.Byte() % 4;
  for (uint8_t i = 0; i < ports; ++i) {
    sim::SataPortSpec port;
    port.device = Device(input.Byte());
    // A faulted port waits out the engine's full bounded polls (thousands each): faults come
    // only with bit 7 of their byte, so most inputs spend their time on commands instead.
    const uint8_t faultByte = input.Byte();
    const uint8_t faults = (faultByte & 0x80) != 0 ? faultByte : 0;
    if ((faults & 1) != 0) port.faults.failCommand = input.Byte();
    if ((faults & 2) != 0) port.faults.hangCommand = input.Byte();
    // A link that never sends COMINIT is left to the engine's own tests: its bounded wait of
    // 160000 polls is all such an input would do, at the cost of a thousand others.
    port.faults.stuckEngine = (faults & 8) != 0;
    if ((faultByte & 16) != 0) port.owner = sim::SataOwnerSpec{input.U32(), 0, input.U32(), 0};
    options.ports.push_back(port);
  }
  return options;
}

uint64_t Buffer(fuzz::SmmWorld& world, fuzz::InputReader& input, uint32_t byteCount) {
  const std::vector<uint8_t> fill(std::min<size_t>(byteCount, kMaxBufferBytes), 0x5A);
  switch (input.Byte() % 4) {
    case 0: return world.PlaceInsideSmram(fill);
    case 1: return input.U64();
    default: return world.PlaceOutsideSmram(fill);
  }
}

void RunOperation(fuzz::SmmWorld& world, fuzz::InputReader& input, AhciSmmService* service) {
  const uint8_t op = input.Byte();
  const uint8_t port = input.Byte() % 10;
  const uint8_t pmPort = (op & 0x10) != 0 ? input.Byte() % 16 : kAhciDirectPort;
  const uint32_t deviceType = (op & 0x20) != 0 ? kAhciDeviceTypeAtapi : input.Byte() % 3;
  AhciCommand command{};
  input.Fill(&command, sizeof(command));
  command.ByteCount %= kMaxBufferBytes + 1;
  command.Buffer = Buffer(world, input, command.ByteCount);
  world.bus.SetWatchdog(kOperationWatchdogNs);
  world.smm.RunInSmi("fuzz", [&] {
    switch (op % 3) {
      case 0: service->StartPort(service, port); break;
      case 1: service->ExecuteDataCommand(service, &command, port, pmPort, deviceType, op >> 7); break;
      default: service->ExecuteNonDataCommand(service, &command, port, pmPort, deviceType); break;
    }
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::SmmWorld world;
  world.bus.Trace().SetEnabled(false);
  fuzz::InputReader input(data, size);
  world.bus.RemovePciFunction(sim::SataController::kLocation);
  sim::InstallSataController(world.bus, Controller(input));
  gAhciEngine = AhciEngineState{};
  gAhciSmmService = AhciSmmService{};
  if (EfiError(AhciSmmInit(nullptr, world.firmware.systemTable()))) return 0;

  world.SlowTimerReads(50'000);  // the engine's waits count polls of 100 us
  world.ArmSmramTripwire("AHCI commands");
  try {
    for (size_t i = 0; i < kMaxOperations && input.Remaining() > 0; ++i) {
      RunOperation(world, input, &gAhciSmmService);
    }
  } catch (const sim::WatchdogExpired& expired) {
    fuzz::Finding(std::string("an AHCI operation did not end: ") + expired.what());
  }
  if (!world.firmware.diagnostics().empty()) {
    fuzz::Finding("AHCI commands: " + world.firmware.diagnostics().front().message);
  }
  return 0;
}
