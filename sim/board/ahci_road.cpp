#include "sim/board/ahci_road.h"

#include <string>

namespace sim {

void BootAndCallAhciService(Board& board, const AhciRequest& request, AhciRoadResult& result) {
  board.Boot();
  result.booted = true;
  AhciServiceClient client(board);
  if (client.service() == nullptr) return;
  result.serviceFound = true;
  if (request.operation == AhciRequest::Operation::Write &&
      client.TargetAt(request.port, request.pmPort) == AhciServiceClient::Target::Atapi) {
    throw AhciRequestRefused("ahci write: the device on port " + std::to_string(request.port) + " is an ATAPI device");
  }
  result.ownerBefore = client.Registers(request.port);
  switch (request.operation) {
    case AhciRequest::Operation::Identify: result.call = client.Identify(request.port, request.pmPort); break;
    case AhciRequest::Operation::Read:
      result.call = client.Read(request.port, request.pmPort, request.lba, request.count);
      break;
    case AhciRequest::Operation::Write:
      result.call = client.Write(request.port, request.pmPort, request.lba, request.data);
      break;
  }
  result.ownerAfter = client.Registers(request.port);
}

}  // namespace sim
