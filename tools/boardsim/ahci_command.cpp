// boardsim ahci identify|read|write: boot the images, then call AhciSmm's service from inside an
// SMI as the platform's other SMM code would, and print what it answered and what the owner's
// port registers held before and after.
//
//   ahci identify --port P [--pm N]                     the device's model string
//   ahci read --port P [--pm N] --lba L --count C [--out FILE]   the bytes read (hex, or to FILE)
//   ahci write --port P [--pm N] --lba L --file FILE    FILE's bytes (whole sectors) to the disk
// Exit status 1 when the service is missing or answers with an error. A reset, power-off or
// watchdog stop inside the call keeps the section: the owner's registers before it and an
// "ENDED by ..." line (JSON: ahci.ended_inside); the exit status is the run end's (0 for a reset
// or power-off, 3 for the watchdog).
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "sim/board/ahci_road.h"
#include "sim/parts/text.h"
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

nlohmann::json RegistersJson(const sim::AhciPortRegisters& r) {
  return {{"PxCLB", sim::Hex(r.clb, 8)},
          {"PxCLBU", sim::Hex(r.clbu, 8)},
          {"PxFB", sim::Hex(r.fb, 8)},
          {"PxFBU", sim::Hex(r.fbu, 8)},
          {"PxCMD", sim::Hex(r.cmd, 8)}};
}

std::string RegistersText(const sim::AhciPortRegisters& r) {
  return "PxCLB " + sim::Hex(r.clb, 8) + " PxCLBU " + sim::Hex(r.clbu, 8) + " PxFB " + sim::Hex(r.fb, 8) + " PxFBU " +
         sim::Hex(r.fbu, 8) + " PxCMD " + sim::Hex(r.cmd, 8);
}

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

        bool failed = false;
        sim::AhciRoadResult road;
        nlohmann::json json = {{"operation", args->operation}, {"port", port}};
        std::ostringstream text;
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
              if (pm != kAhciDirectPort) json["pm"] = pm;
              text << "AHCI " << args->operation << " on port " << int{port};
              if (pm != kAhciDirectPort) text << " behind port-multiplier port " << int{pm};
              text << ":\n";
              if (!road.serviceFound) {
                failed = true;
                json["found"] = false;
                text << "  no answer (AhciSmm published no service record)\n";
              } else if (!road.ownerAfter) {
                // The platform or the watchdog ended the run inside the service call or the
                // register reads around it: what the owner held before, when read, is kept.
                json["found"] = true;
                if (road.ownerBefore) json["owner_before"] = RegistersJson(*road.ownerBefore);
                const std::string end = session.board().EndedBy().value_or("");
                json["ended_inside"] = end;
                if (road.ownerBefore) text << "  owner before: " << RegistersText(*road.ownerBefore) << "\n";
                text << "  ENDED by " << end << " inside the service call; no answer, owner after: none\n";
              } else {
                const sim::AhciPortRegisters& before = *road.ownerBefore;
                const sim::AhciPortRegisters& after = *road.ownerAfter;
                const sim::AhciCallResult& result = *road.call;
                failed = EfiError(result.status);
                json["found"] = true;
                json["owner_before"] = RegistersJson(before);
                json["status"] = sim::EfiStatusName(result.status);
                json["byte_count"] = result.byteCount;
                text << "  status " << sim::EfiStatusName(result.status) << ", " << result.byteCount
                     << " bytes moved\n";
                if (!failed && args->operation == "identify") {
                  std::string model = sim::AhciServiceClient::ModelString(result.data);
                  json["model"] = model;
                  text << "  model \"" << model << "\"\n";
                } else if (!failed && args->operation == "read") {
                  if (out) {
                    out->stream().write(reinterpret_cast<const char*>(result.data.data()),
                                        static_cast<std::streamsize>(result.data.size()));
                    out->Commit();
                    json["out"] = args->out;
                    text << "  written to " << sim::Printable(args->out, sim::kShownPathLength) << "\n";
                  } else {
                    std::string hex = sim::HexBytes(result.data.data(), result.data.size());
                    json["data"] = hex;
                    text << "  " << hex << "\n";
                  }
                }
                json["owner_after"] = RegistersJson(after);
                json["owner_restored"] = before == after;
                text << "  owner before: " << RegistersText(before) << "\n";
                text << "  owner after:  " << RegistersText(after) << (before == after ? " (as before)" : " (CHANGED)")
                     << "\n";
                failed = failed || before != after;
              }
              session.AddSection({"ahci", json, text.str()});
            });
        return status == 0 && failed ? kExitRunFailed : status;
      };
    },
    85};

}  // namespace
}  // namespace boardsim
