/*
 * Boots a board, sends one request through AhciServiceClient and records the port's state around
 * the call. The result is filled step by step, and the register values the service saw are
 * recovered afterwards from the access trace. Tracing therefore has to be on, and the starting
 * index taken, before the request runs.
 */
#include "sim/board/ahci_road.h"

#include <string>

#include "sim/chipset/sata_port.h"

namespace sim {

namespace {

// The last non-zero value the trace's accesses from `first` on read from the 32-bit register at
// `address`; nullopt when the trace stopped recording (it is full) before the end.
std::optional<uint32_t> LastSetValueRead(const TraceLog& trace, size_t first, uint64_t address) {
  // Accesses may be missing from a full trace, so the answer is unknown, which differs from the 0
  // returned when no set value was read.
  if (trace.Truncated()) return std::nullopt;
  uint32_t last = 0;
  for (size_t i = first; i < trace.Size(); ++i) {
    const Access access = trace.At(i);
    // Reads of 0 are skipped so they cannot hide an earlier value: reads of 0, 0x40000000 and 0
    // give 0x40000000.
    if (access.space == Space::Mem && access.op == 'r' && access.addr == address && access.value != 0) {
      last = static_cast<uint32_t>(access.value);
    }
  }
  return last;
}

AhciPortState PortStateAfter(Board& board, uint8_t port, size_t firstAccess) {
  SataPort& registers = board.sata().port(port);
  // The trace holds absolute addresses, so the port's register block is worked out from the
  // controller's base; each register offset is added to it below.
  const uint64_t block = uint64_t{board.sata().abar()} + SataController::kPortBase + SataController::kPortStride * port;
  AhciPortState state;
  state.taskFile = registers.Peek(SataPort::kTfd);
  state.linkStatus = registers.Peek(SataPort::kSsts);
  state.signature = registers.Peek(SataPort::kSig);
  state.interruptStatus = LastSetValueRead(board.trace(), firstAccess, block + SataPort::kIs);
  state.serialError = LastSetValueRead(board.trace(), firstAccess, block + SataPort::kSerr);
  return state;
}

}  // namespace

void BootAndCallAhciService(Board& board, const AhciRequest& request, AhciRoadResult& result) {
  board.Boot();
  result.booted = true;
  AhciServiceClient client(board);
  if (client.service() == nullptr) return;
  result.serviceFound = true;
  // Checked after the service lookup, so a board without the service returns early with
  // serviceFound false and the request is not refused.
  if (request.operation == AhciRequest::Operation::Write &&
      client.TargetAt(request.port, request.pmPort) == AhciServiceClient::Target::Atapi) {
    throw AhciRequestRefused("ahci write: the device on port " + std::to_string(request.port) + " is an ATAPI device");
  }
  result.target = client.TargetAt(request.port, request.pmPort);
  const SataDevice* device = board.sata().port(request.port).device();
  result.portMultiplier = device != nullptr && device->Signature() == kSignaturePortMultiplier;
  const std::vector<SataPortSpec>& ports = board.config().sata.ports;
  // The configured list may be shorter than the port number, so the size is tested before
  // indexing.
  result.portOwned = request.port < ports.size() && ports[request.port].owner.has_value();
  result.ownerBefore = client.Registers(request.port);
  const uint64_t movedBefore = board.sata().port(request.port).bytesMoved();
  board.bus().Trace().SetEnabled(true);  // the port's status registers are read back from the trace
  const size_t firstAccess = board.trace().Size();
  switch (request.operation) {
    case AhciRequest::Operation::Identify: result.call = client.Identify(request.port, request.pmPort); break;
    case AhciRequest::Operation::Read:
      result.call = client.Read(request.port, request.pmPort, request.lba, request.count);
      break;
    case AhciRequest::Operation::Write:
      result.call = client.Write(request.port, request.pmPort, request.lba, request.data);
      break;
  }
  // bytesMoved counts up over the port's whole run, so the boot's own transfers are subtracted.
  result.bytesMoved = board.sata().port(request.port).bytesMoved() - movedBefore;
  result.portAfter = PortStateAfter(board, request.port, firstAccess);
  result.ownerAfter = client.Registers(request.port);
}

}  // namespace sim
