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
#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/board/ahci_road.h"
#include "sim/parts/text.h"
#include "sim/storage/sata_device.h"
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

// Where the port's command list and FIS area point: what a port nobody owns must keep, though the
// service leaves it running.
bool SameAddresses(const sim::AhciPortRegisters& a, const sim::AhciPortRegisters& b) {
  return a.clb == b.clb && a.clbu == b.clbu && a.fb == b.fb && a.fbu == b.fbu;
}

struct NamedBit {
  uint32_t bit;
  const char* name;
};

// "0x40000001 (TFES DHRS)", the names of the set bits highest first.
std::string BitsText(uint32_t value, int digits, std::initializer_list<NamedBit> names) {
  std::string set;
  for (const NamedBit& named : names) {
    if ((value & named.bit) != 0) set += (set.empty() ? "" : " ") + std::string(named.name);
  }
  return sim::Hex(value, digits) + (set.empty() ? "" : " (" + set + ")");
}

// ATA status register bits; 0x7F is what a port shows while no device has answered.
std::string StatusText(uint8_t status) {
  if (status == 0x7F) return "0x7F (no device has answered)";
  return BitsText(status, 2,
                  {{0x80, "BSY"}, {0x40, "DRDY"}, {0x20, "DF"}, {0x10, "DSC"}, {0x08, "DRQ"}, {0x01, "ERR"}});
}

// ATA error register bits (a packet device puts its sense key in bits 7-4 instead).
std::string ErrorText(uint8_t error) {
  return BitsText(error, 2,
                  {{0x80, "ICRC"}, {0x40, "UNC"}, {0x10, "IDNF"}, {0x04, "ABRT"}, {0x02, "EOM"}, {0x01, "AMNF"}});
}

std::string InterruptStatusText(uint32_t value) {
  return BitsText(value, 8,
                  {{1u << 31, "CPDS"},
                   {1u << 30, "TFES"},
                   {1u << 29, "HBFS"},
                   {1u << 28, "HBDS"},
                   {1u << 27, "IFS"},
                   {1u << 26, "INFS"},
                   {1u << 24, "OFS"},
                   {1u << 23, "IPMS"},
                   {1u << 22, "PRCS"},
                   {1u << 7, "DMPS"},
                   {1u << 6, "PCS"},
                   {1u << 5, "DPS"},
                   {1u << 4, "UFS"},
                   {1u << 3, "SDBS"},
                   {1u << 2, "DSS"},
                   {1u << 1, "PSS"},
                   {1u << 0, "DHRS"}});
}

std::string SerialErrorText(uint32_t value) {
  return BitsText(value, 8,
                  {{1u << 26, "DIAG.X"},
                   {1u << 25, "DIAG.F"},
                   {1u << 24, "DIAG.T"},
                   {1u << 23, "DIAG.S"},
                   {1u << 22, "DIAG.H"},
                   {1u << 21, "DIAG.C"},
                   {1u << 20, "DIAG.D"},
                   {1u << 19, "DIAG.B"},
                   {1u << 18, "DIAG.W"},
                   {1u << 17, "DIAG.I"},
                   {1u << 16, "DIAG.N"},
                   {1u << 11, "ERR.E"},
                   {1u << 10, "ERR.P"},
                   {1u << 9, "ERR.C"},
                   {1u << 8, "ERR.T"},
                   {1u << 1, "ERR.M"},
                   {1u << 0, "ERR.I"}});
}

// The SCSI sense key an ATAPI device reports in error bits 7-4.
std::string SenseKeyText(uint8_t key) {
  static const char* const kNames[16] = {"NO SENSE",       "RECOVERED ERROR", "NOT READY",      "MEDIUM ERROR",
                                         "HARDWARE ERROR", "ILLEGAL REQUEST", "UNIT ATTENTION", "DATA PROTECT",
                                         "BLANK CHECK",    "VENDOR SPECIFIC", "COPY ABORTED",   "ABORTED COMMAND",
                                         "(reserved 0xC)", "VOLUME OVERFLOW", "MISCOMPARE",     "(reserved 0xF)"};
  return sim::Hex(key, 1) + " " + kNames[key & 0xF];
}

// PxSSTS.SPD: the speed the link came up at.
std::string LinkText(uint32_t linkStatus) {
  if ((linkStatus & 0xF) != 3) return "down (PxSSTS " + sim::Hex(linkStatus, 8) + ")";
  switch ((linkStatus >> 4) & 0xF) {
    case 1: return "Gen1, 1.5 Gb/s";
    case 2: return "Gen2, 3.0 Gb/s";
    case 3: return "Gen3, 6.0 Gb/s";
    default: return "up, speed not negotiated (PxSSTS " + sim::Hex(linkStatus, 8) + ")";
  }
}

std::string SignatureText(uint32_t signature) {
  switch (signature) {
    case sim::kSignatureAta: return sim::Hex(signature, 8) + " (ATA device)";
    case sim::kSignatureAtapi: return sim::Hex(signature, 8) + " (ATAPI device)";
    case sim::kSignaturePortMultiplier: return sim::Hex(signature, 8) + " (port multiplier)";
    case 0xFFFFFFFF: return sim::Hex(signature, 8) + " (no signature received)";
    default: return sim::Hex(signature, 8) + " (unknown device)";
  }
}

// hexdump -C's layout: the offset, 16 bytes in two groups of 8 and the printable ones; a line
// that repeats the one before is folded into "*", and the last line is the length.
std::string HexDump(const std::vector<uint8_t>& data) {
  std::string dump;
  std::string previous;
  bool folded = false;
  for (size_t offset = 0; offset < data.size(); offset += 16) {
    const size_t count = std::min<size_t>(16, data.size() - offset);
    const std::string bytes(data.begin() + static_cast<std::ptrdiff_t>(offset),
                            data.begin() + static_cast<std::ptrdiff_t>(offset + count));
    if (count == 16 && bytes == previous) {
      if (!folded) dump += "  *\n";
      folded = true;
      continue;
    }
    previous = bytes;
    folded = false;
    char line[96];
    int used = std::snprintf(line, sizeof line, "  %08zx ", offset);
    for (size_t i = 0; i < 16; ++i) {
      if (i % 8 == 0) line[used++] = ' ';
      used += i < count ? std::snprintf(line + used, sizeof line - used, "%02x ", data[offset + i])
                        : std::snprintf(line + used, sizeof line - used, "   ");
    }
    dump += std::string(line, static_cast<size_t>(used)) + " |";
    for (char c : bytes) dump += c >= 0x20 && c < 0x7F ? c : '.';
    dump += "|\n";
  }
  char end[16];
  std::snprintf(end, sizeof end, "  %08zx\n", data.size());
  return dump + end;
}

// What the addressed port holds, named when it is not what the request expects.
void AddWarnings(uint8_t pm, const sim::AhciRoadResult& road, nlohmann::json& json, std::string& text) {
  std::vector<std::string> warnings;
  if (pm != kAhciDirectPort && !road.portMultiplier) {
    warnings.push_back("the port has no port multiplier: --pm " + std::to_string(pm) + " addresses no device");
  } else if (pm != kAhciDirectPort && !road.target) {
    warnings.push_back("no device on port-multiplier port " + std::to_string(pm));
  } else if (pm == kAhciDirectPort && !road.target) {
    // A command without a PM port goes out with PMP 0, which the multiplier routes to its port 0.
    warnings.push_back(road.portMultiplier
                           ? "the port holds a port multiplier: without --pm the command goes to its port 0"
                           : "no device is attached to the port");
  }
  if (warnings.empty()) return;
  json["warnings"] = warnings;
  for (const std::string& warning : warnings) text += "  warning: " + warning + "\n";
}

// Why the call failed, as the port shows it: PxTFD after the call, PxIS and PxSERR as the service
// read them (it clears both once it sees an error) and, for a packet device, the sense key.
void AddFailure(const sim::AhciRoadResult& road, nlohmann::json& json, std::string& text) {
  const sim::AhciPortState& port = *road.portAfter;
  const auto taskStatus = static_cast<uint8_t>(port.taskFile);
  const auto taskError = static_cast<uint8_t>(port.taskFile >> 8);
  json["task_file"] = {{"status", sim::Hex(taskStatus, 2)}, {"error", sim::Hex(taskError, 2)}};
  text += "  PxTFD " + sim::Hex(port.taskFile, 8) + ": status " + StatusText(taskStatus) + ", error ";
  if (road.target == sim::AhciServiceClient::Target::Atapi) {
    json["sense_key"] = sim::Hex(taskError >> 4, 1);
    text += sim::Hex(taskError, 2) + ", sense key " + SenseKeyText(static_cast<uint8_t>(taskError >> 4));
  } else {
    text += ErrorText(taskError);
  }
  text += "\n";
  const auto seen = [](const std::optional<uint32_t>& value, std::string (*describe)(uint32_t)) {
    return value ? describe(*value) : std::string("not known (the trace is full)");
  };
  json["interrupt_status"] = port.interruptStatus ? nlohmann::json(sim::Hex(*port.interruptStatus, 8)) : nullptr;
  json["serial_error"] = port.serialError ? nlohmann::json(sim::Hex(*port.serialError, 8)) : nullptr;
  text += "  PxIS " + seen(port.interruptStatus, InterruptStatusText) + ", PxSERR " +
          seen(port.serialError, SerialErrorText) + " (the last set values the service read)\n";
}

void AddIdentify(const sim::AhciRoadResult& road, nlohmann::json& json, std::string& text) {
  const sim::IdentifyFields device = sim::DecodeIdentify(road.call->data);
  json["model"] = device.model;
  json["serial"] = device.serial;
  json["firmware"] = device.firmware;
  json["lba48_supported"] = device.lba48Supported;
  json["lba48_enabled"] = device.lba48Enabled;
  json["link"] = LinkText(road.portAfter->linkStatus);
  json["signature"] = sim::Hex(road.portAfter->signature, 8);
  text += "  model \"" + sim::Printable(device.model) + "\", serial \"" + sim::Printable(device.serial) +
          "\", firmware \"" + sim::Printable(device.firmware) + "\"\n";
  if (device.packetDevice) {
    text += "  capacity: not stated (a packet device)\n";
  } else {
    json["sectors"] = device.sectors;
    json["capacity_bytes"] = device.sectors * 512;
    text += "  capacity " + std::to_string(device.sectors) + " sectors (" + std::to_string(device.sectors * 512) +
            " bytes)\n";
  }
  text += std::string("  LBA48 ") + (device.lba48Supported ? "supported" : "not supported") +
          (device.lba48Supported ? (device.lba48Enabled ? " and enabled" : ", not enabled") : "") + "\n";
  text += "  link " + LinkText(road.portAfter->linkStatus) + ", port signature " +
          SignatureText(road.portAfter->signature) + "\n";
}

// The answer of a call that returned: its status and bytes, what it read, and the port's
// registers around it. True when the call failed: an error status, or a port its owner would
// not find as it left it (a port nobody owns must keep its addresses; the service leaves it
// running).
bool DescribeCall(const std::string& operation, uint8_t pm, const sim::AhciRoadResult& road, OutputFile* out,
                  const std::string& outPath, nlohmann::json& json, std::string& text) {
  const sim::AhciPortRegisters& before = *road.ownerBefore;
  const sim::AhciPortRegisters& after = *road.ownerAfter;
  const sim::AhciCallResult& result = *road.call;
  const bool callFailed = EfiError(result.status);
  json["status"] = sim::EfiStatusName(result.status);
  json["byte_count"] = result.byteCount;
  json["bytes_moved"] = road.bytesMoved;
  json["owned"] = road.portOwned;
  text += ": " + sim::EfiStatusName(result.status) + ", " + std::to_string(road.bytesMoved) + " bytes moved";
  if (result.byteCount != road.bytesMoved)
    text += " (the service's ByteCount says " + std::to_string(result.byteCount) + ")";
  text += "\n";
  AddWarnings(pm, road, json, text);
  if (callFailed) {
    AddFailure(road, json, text);
  } else if (operation == "identify") {
    AddIdentify(road, json, text);
  } else if (operation == "read" && out != nullptr) {
    out->stream().write(reinterpret_cast<const char*>(result.data.data()),
                        static_cast<std::streamsize>(result.data.size()));
    out->Commit();
    json["out"] = outPath;
    text += "  written to " + sim::Printable(outPath, sim::kShownPathLength) + "\n";
  } else if (operation == "read") {
    json["data"] = sim::HexBytes(result.data.data(), result.data.size());
    text += HexDump(result.data);
  }
  json["owner_before"] = RegistersJson(before);
  json["owner_after"] = RegistersJson(after);
  const bool restored = road.portOwned ? before == after : SameAddresses(before, after);
  json["owner_restored"] = restored;
  const char* who = road.portOwned ? "owner" : "port";
  text += std::string("  ") + who + " before: " + RegistersText(before) + "\n";
  text += std::string("  ") + who + " after:  " + RegistersText(after);
  if (!restored) {
    text += " (CHANGED)";
  } else if (road.portOwned) {
    text += " (as before)";
  } else {
    text += " (no owner: addresses as the board set them, the port left running)";
  }
  text += "\n";
  return callFailed || !restored;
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
              std::string text = "AHCI " + args->operation + " on port " + std::to_string(port);
              if (pm != kAhciDirectPort) text += " behind port-multiplier port " + std::to_string(pm);
              if (!road.serviceFound) {
                failed = true;
                json["found"] = false;
                text += ": no answer (AhciSmm published no service record)\n";
              } else if (!road.ownerAfter) {
                // The platform or the watchdog ended the run inside the service call or the
                // register reads around it: what the owner held before, when read, is kept.
                json["found"] = true;
                if (road.ownerBefore) json["owner_before"] = RegistersJson(*road.ownerBefore);
                const std::string end = session.board().EndedBy().value_or("");
                json["ended_inside"] = end;
                text += ": ENDED by " + end + " inside the service call; no answer\n";
                const std::string who = road.portOwned ? "owner" : "port";
                if (road.ownerBefore) text += "  " + who + " before: " + RegistersText(*road.ownerBefore) + "\n";
                text += "  " + who + " after: none\n";
              } else {
                json["found"] = true;
                failed = DescribeCall(args->operation, pm, road, out.get(), args->out, json, text);
              }
              session.AddAnswer({"ahci", json, text});
            });
        return status == 0 && failed ? kExitRunFailed : status;
      };
    },
    85};

}  // namespace
}  // namespace boardsim
