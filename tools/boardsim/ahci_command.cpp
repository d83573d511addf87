// boardsim ahci identify|read|write: boot the images, then call AhciSmm's service from inside an
// SMI as the platform's other SMM code would, and print what it answered and what the owner's
// port registers held before and after.
//
//   ahci identify --port P [--pm N]                     model, serial, firmware, capacity, LBA48, link
//   ahci read --port P [--pm N] --lba L --count C [--out FILE]   a hex dump of the bytes read, or FILE
//   ahci write --port P [--pm N] --lba L --file FILE    FILE's bytes (whole sectors) to the disk
// The first line is the answer: the status and the bytes the HBA moved (0 for a call refused or
// failed before any data moved, whatever the service's ByteCount says). A failure shows PxTFD, the
// PxIS and PxSERR the service saw and, for a packet device, the sense key.
// Exit status 1 when the service is missing or answers with an error, or when the port is not left
// as its owner (or, for a port nobody owns, the board) had it. A reset, power-off or watchdog stop
// inside the call keeps the section: the owner's registers before it and an "ENDED by ..." line
// (JSON: ahci.ended_inside); the exit status is the run end's (0 for a reset or power-off, 3 for
// the watchdog).
#include <memory>
#include <string>
#include <vector>

#include "sim/board/ahci_road.h"
#include "sim/parts/text.h"
#include "sim/report/ahci_report.h"
#include "tools/boardsim/command_registry.h"
#include "tools/boardsim/session.h"

namespace boardsim {
namespace {

// A write moves at most what a read may: 0xFFFF sectors.
constexpr size_t kMaxWriteBytes = size_t{0xFFFF} * 512;

struct AhciArguments {
  std::string operation;
  std::string port;
  std::string pm;
  std::string lba = "0";
  std::string count = "1";
  std::string out;
  std::string file;
};

// The sectors `ahci write` writes: a whole number of them, at most what one command moves.
std::vector<uint8_t> ReadSectorFile(const std::string& path) {
  const std::string bytes = ReadInput("--file", path, kMaxWriteBytes);
  if (bytes.empty() || bytes.size() % 512 != 0) {
    throw BadInput("--file: " + sim::Printable(InputName(path), sim::kShownPathLength) + " holds " +
                   std::to_string(bytes.size()) + " bytes, not a whole number of 512-byte sectors");
  }
  return {bytes.begin(), bytes.end()};
}

const BoardsimCommand kAhci{
    "ahci", "Boot, then run one ATA/ATAPI command through AhciSmm's SMM service",
    [](CommandLine& command) {
      auto args = std::make_shared<AhciArguments>();
      command.Add("operation", args->operation, "identify, read or write")
          .Required()
          .OneOf({"identify", "read", "write"});
      command.Add("--port", args->port, "HBA port").Required();
      command.Add("--pm", args->pm, "Port-multiplier port (default: the device is attached directly)");
      command.Add("--lba", args->lba, "First sector (ATA) or block (ATAPI) of read and write");
      command.Add("--count", args->count, "Sectors or blocks to read");
      command.Add("--out", args->out, "Write the bytes read to FILE (- for stdout) instead of printing them");
      command.Add("--file", args->file, "The bytes to write (whole 512-byte sectors); - reads stdin");
      return [args](Session& session) {
        const uint8_t port =
            static_cast<uint8_t>(ParseNumberArgument("--port", args->port, sim::SataOptions::kMaxPorts - 1));
        const uint8_t pm =
            args->pm.empty() ? kAhciDirectPort : static_cast<uint8_t>(ParseNumberArgument("--pm", args->pm, 14));
        const uint64_t lba = ParseNumberArgument("--lba", args->lba, 0xFFFFFFFFFFFFull);
        const uint32_t count = static_cast<uint32_t>(ParseNumberArgument("--count", args->count, 0xFFFF));
        std::vector<uint8_t> data;
        if (args->operation == "write") {
          if (args->file.empty()) throw BadInput("ahci write: --file is required");
          session.AddInput(args->file, "--file");
          data = ReadSectorFile(args->file);
        }
        if (args->operation == "read" && count == 0) throw BadInput("--count: at least one sector or block");
        std::unique_ptr<OutputFile> out;
        if (args->operation == "read" && !args->out.empty()) out = session.OpenOutput(args->out, "--out");

        sim::AhciRequest request;
        request.operation = args->operation == "identify" ? sim::AhciRequest::Operation::Identify
                            : args->operation == "read"   ? sim::AhciRequest::Operation::Read
                                                          : sim::AhciRequest::Operation::Write;
        request.port = port;
        request.pmPort = pm;
        request.lba = lba;
        request.count = count;
        request.data = std::move(data);

        sim::AhciRoadResult road;
        const sim::AhciCall call{args->operation, port, pm, out ? args->out : ""};
        int status = session.Run(
            [&] {
              try {
                sim::BootAndCallAhciService(session.board(), request, road);
              } catch (const sim::AhciRequestRefused& refused) {
                throw BadInput(refused.what());
              }
            },
            [&] {
              if (!road.booted) return;
              if (out && sim::AhciCallSucceeded(road)) {
                out->stream().write(reinterpret_cast<const char*>(road.call->data.data()),
                                    static_cast<std::streamsize>(road.call->data.size()));
                out->Commit();
              }
              session.AddAnswer(sim::AhciCallSection(call, road, session.board().EndedBy().value_or("")));
            });
        const bool failed = road.booted && sim::AhciCallFailed(road);
        return status == 0 && failed ? kExitRunFailed : status;
      };
    },
    85};

}  // namespace
}  // namespace boardsim
