/*
 * Turns one AHCI call and its outcome into the report's "ahci" section, as text at once and as
 * JSON when the section's callback runs. Both forms branch the same way: no service found, a run
 * that ended before the second register snapshot, or a call that returned. For a returned call, an
 * error status leads to the port's error registers, otherwise to the identify fields or the read
 * data, and the registers before and after are compared. Two predicates judge the same outcome for
 * the caller. Optional fields are mostly dereferenced without a check of their own, so these
 * branches must come first.
 */
#include "sim/report/ahci_report.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "sim/parts/text.h"
#include "sim/storage/sata_device.h"

namespace sim {
namespace {

nlohmann::json RegistersJson(const AhciPortRegisters& r) {
  return {{"PxCLB", Hex(r.clb, 8)},
          {"PxCLBU", Hex(r.clbu, 8)},
          {"PxFB", Hex(r.fb, 8)},
          {"PxFBU", Hex(r.fbu, 8)},
          {"PxCMD", Hex(r.cmd, 8)}};
}

std::string RegistersText(const AhciPortRegisters& r) {
  return "PxCLB " + Hex(r.clb, 8) + " PxCLBU " + Hex(r.clbu, 8) + " PxFB " + Hex(r.fb, 8) + " PxFBU " + Hex(r.fbu, 8) +
         " PxCMD " + Hex(r.cmd, 8);
}

// Where the port's command list and FIS area point: what a port nobody owns must keep, though the
// service leaves it running.
bool SameAddresses(const AhciPortRegisters& a, const AhciPortRegisters& b) {
  // PxCMD is left out because its bits tell whether the port runs, which may differ for a port
  // with no owner.
  return a.clb == b.clb && a.clbu == b.clbu && a.fb == b.fb && a.fbu == b.fbu;
}

struct NamedBit {
  uint32_t bit;
  const char* name;
};

// "0x40000001 (TFES DHRS)", the names of the set bits highest first.
std::string BitsText(uint32_t value, int digits, std::initializer_list<NamedBit> names) {
  // Set bits without a table row still show in the hex number: status 0x51 gives "0x51 (DRDY DSC
  // ERR)", 0x04 just "0x04".
  std::string set;
  for (const NamedBit& named : names) {
    if ((value & named.bit) != 0) set += (set.empty() ? "" : " ") + std::string(named.name);
  }
  return Hex(value, digits) + (set.empty() ? "" : " (" + set + ")");
}

// ATA status register bits; 0x7F is what a port shows while no device has answered.
std::string StatusText(uint8_t status) {
  // Tested first, since decoded as bits 0x7F would read as DRDY DF DSC DRQ ERR all at once.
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
  // The upper half holds DIAG bits and the lower half ERR bits: 0x04050000 gives DIAG.X DIAG.W
  // DIAG.N.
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
  // The mask keeps the index inside the table's 16 rows. Error byte 0x60 arrives as key 6 and
  // prints as "0x6 UNIT ATTENTION".
  return Hex(key, 1) + " " + kNames[key & 0xF];
}

// PxSSTS.SPD: the speed the link came up at.
std::string LinkText(uint32_t linkStatus) {
  // Bits 3-0 are the detection state, and 3 means a device is present and the link is up; the
  // speed field in bits 7-4 counts only then. 0x123 gives detection 3 and speed 2, hence Gen2.
  if ((linkStatus & 0xF) != 3) return "down (PxSSTS " + Hex(linkStatus, 8) + ")";
  switch ((linkStatus >> 4) & 0xF) {
    case 1: return "Gen1, 1.5 Gb/s";
    case 2: return "Gen2, 3.0 Gb/s";
    case 3: return "Gen3, 6.0 Gb/s";
    default: return "up, speed not negotiated (PxSSTS " + Hex(linkStatus, 8) + ")";
  }
}

std::string SignatureText(uint32_t signature) {
  switch (signature) {
    case kSignatureAta: return Hex(signature, 8) + " (ATA device)";
    case kSignatureAtapi: return Hex(signature, 8) + " (ATAPI device)";
    case kSignaturePortMultiplier: return Hex(signature, 8) + " (port multiplier)";
    case 0xFFFFFFFF: return Hex(signature, 8) + " (no signature received)";
    default: return Hex(signature, 8) + " (unknown device)";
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
    // A short last line is never folded, so the tail of the data stays visible, and the empty
    // `previous` cannot match the first line.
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
      // This overwrites the NUL left by the last snprintf, and the next one writes a new NUL. A
      // missing byte of a short line takes three blanks, so the "|" column stays aligned.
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

std::vector<std::string> Warnings(const AhciCall& call, const AhciRoadResult& road) {
  // Gives at most one warning. A missing multiplier is tested first, because without one the
  // chosen multiplier port means nothing. An empty list means the road found a target for the
  // call.
  const uint8_t pm = call.pmPort;
  if (pm != kAhciDirectPort && !road.portMultiplier) {
    return {"the port has no port multiplier: --pm " + std::to_string(pm) + " addresses no device"};
  }
  if (pm != kAhciDirectPort && !road.target) return {"no device on port-multiplier port " + std::to_string(pm)};
  if (pm == kAhciDirectPort && !road.target) {
    // A command without a PM port goes out with PMP 0, which the multiplier routes to its port 0.
    return {road.portMultiplier ? "the port holds a port multiplier: without --pm the command goes to its port 0"
                                : "no device is attached to the port"};
  }
  return {};
}

bool Restored(const AhciRoadResult& road) {
  // Needs both snapshots. An owner must get its registers back as they were; a port without one is
  // judged by its addresses alone.
  return road.portOwned ? *road.ownerBefore == *road.ownerAfter : SameAddresses(*road.ownerBefore, *road.ownerAfter);
}

// Why the call failed, as the port shows it: PxTFD after the call, PxIS and PxSERR as the service
// read them (it clears both once it sees an error) and, for a packet device, the sense key.
std::string FailureText(const AhciRoadResult& road) {
  const AhciPortState& port = *road.portAfter;
  // The low byte is the status and the next byte the error: 0x0451 gives status 0x51 (DRDY DSC
  // ERR) and error 0x04 (ABRT).
  const auto taskStatus = static_cast<uint8_t>(port.taskFile);
  const auto taskError = static_cast<uint8_t>(port.taskFile >> 8);
  std::string text = "  PxTFD " + Hex(port.taskFile, 8) + ": status " + StatusText(taskStatus) + ", error ";
  // The upper four bits of a packet device's error byte are a key, so the ATA bit names would
  // mislead: 0x50 means ILLEGAL REQUEST, not UNC and IDNF.
  if (road.target == AhciServiceClient::Target::Atapi) {
    text += Hex(taskError, 2) + ", sense key " + SenseKeyText(static_cast<uint8_t>(taskError >> 4));
  } else {
    text += ErrorText(taskError);
  }
  text += "\n";
  const auto seen = [](const std::optional<uint32_t>& value, std::string (*describe)(uint32_t)) {
    return value ? describe(*value) : std::string("not known (the trace is full)");
  };
  return text + "  PxIS " + seen(port.interruptStatus, InterruptStatusText) + ", PxSERR " +
         seen(port.serialError, SerialErrorText) + " (the last set values the service read)\n";
}

void AddFailureJson(const AhciRoadResult& road, nlohmann::json& json) {
  const AhciPortState& port = *road.portAfter;
  const auto taskError = static_cast<uint8_t>(port.taskFile >> 8);
  json["task_file"] = {{"status", Hex(static_cast<uint8_t>(port.taskFile), 2)}, {"error", Hex(taskError, 2)}};
  if (road.target == AhciServiceClient::Target::Atapi) json["sense_key"] = Hex(taskError >> 4, 1);
  // An uncaptured register becomes null, so a reader can tell it from a register that read zero.
  json["interrupt_status"] = port.interruptStatus ? nlohmann::json(Hex(*port.interruptStatus, 8)) : nullptr;
  json["serial_error"] = port.serialError ? nlohmann::json(Hex(*port.serialError, 8)) : nullptr;
}

std::string IdentifyText(const AhciRoadResult& road) {
  const IdentifyFields device = DecodeIdentify(road.call->data);
  std::string text = "  model \"" + Printable(device.model) + "\", serial \"" + Printable(device.serial) +
                     "\", firmware \"" + Printable(device.firmware) + "\"\n";
  if (device.packetDevice) {
    text += "  capacity: not stated (a packet device)\n";
  } else {
    text += "  capacity " + std::to_string(device.sectors) + " sectors (" + std::to_string(device.sectors * 512) +
            " bytes)\n";
  }
  text += std::string("  LBA48 ") + (device.lba48Supported ? "supported" : "not supported") +
          (device.lba48Supported ? (device.lba48Enabled ? " and enabled" : ", not enabled") : "") + "\n";
  return text + "  link " + LinkText(road.portAfter->linkStatus) + ", port signature " +
         SignatureText(road.portAfter->signature) + "\n";
}

void AddIdentifyJson(const AhciRoadResult& road, nlohmann::json& json) {
  const IdentifyFields device = DecodeIdentify(road.call->data);
  // Stored unaltered, unlike in the text form, since JSON output escapes control characters
  // itself.
  json["model"] = device.model;
  json["serial"] = device.serial;
  json["firmware"] = device.firmware;
  json["lba48_supported"] = device.lba48Supported;
  json["lba48_enabled"] = device.lba48Enabled;
  json["link"] = LinkText(road.portAfter->linkStatus);
  json["signature"] = Hex(road.portAfter->signature, 8);
  // A packet device gets no capacity keys at all, rather than a zero that could be taken for a
  // size.
  if (!device.packetDevice) {
    json["sectors"] = device.sectors;
    json["capacity_bytes"] = device.sectors * 512;
  }
}

// The answer of a call that returned: its status and bytes, what it read, and the port's
// registers around it.
std::string ReturnedText(const AhciCall& call, const AhciRoadResult& road) {
  const AhciPortRegisters& before = *road.ownerBefore;
  const AhciPortRegisters& after = *road.ownerAfter;
  const AhciCallResult& result = *road.call;
  std::string text = ": " + EfiStatusName(result.status) + ", " + std::to_string(road.bytesMoved) + " bytes moved";
  // The service's own count is added only when it disagrees with the bytes moved, so a mismatch
  // stands out.
  if (result.byteCount != road.bytesMoved) {
    text += " (the service's ByteCount says " + std::to_string(result.byteCount) + ")";
  }
  text += "\n";
  for (const std::string& warning : Warnings(call, road)) text += "  warning: " + warning + "\n";
  // The error test comes first so that the data of a failed call is not decoded or dumped. An
  // operation other than identify or read adds nothing here.
  if (EfiError(result.status)) {
    text += FailureText(road);
  } else if (call.operation == "identify") {
    text += IdentifyText(road);
  } else if (call.operation == "read" && !call.outPath.empty()) {
    text += "  written to " + Printable(call.outPath, kShownPathLength) + "\n";
  } else if (call.operation == "read") {
    text += HexDump(result.data);
  }
  const bool restored = Restored(road);
  const char* who = road.portOwned ? "owner" : "port";
  text += std::string("  ") + who + " before: " + RegistersText(before) + "\n";
  text += std::string("  ") + who + " after:  " + RegistersText(after);
  // Tested before ownership, so a change is marked for owned and unowned ports alike.
  if (!restored) {
    text += " (CHANGED)";
  } else if (road.portOwned) {
    text += " (as before)";
  } else {
    text += " (no owner: addresses as the board set them, the port left running)";
  }
  return text + "\n";
}

// Follows the branches of ReturnedText and must be kept in step with it, or the two report forms
// would disagree.
void AddReturnedJson(const AhciCall& call, const AhciRoadResult& road, nlohmann::json& json) {
  const AhciCallResult& result = *road.call;
  json["status"] = EfiStatusName(result.status);
  json["byte_count"] = result.byteCount;
  json["bytes_moved"] = road.bytesMoved;
  json["owned"] = road.portOwned;
  const std::vector<std::string> warnings = Warnings(call, road);
  if (!warnings.empty()) json["warnings"] = warnings;
  if (EfiError(result.status)) {
    AddFailureJson(road, json);
  } else if (call.operation == "identify") {
    // `data` and `out` exclude each other: with an output path the report names the file and
    // leaves the bytes out.
    AddIdentifyJson(road, json);
  } else if (call.operation == "read" && !call.outPath.empty()) {
    json["out"] = call.outPath;
  } else if (call.operation == "read") {
    json["data"] = HexBytes(result.data.data(), result.data.size());
  }
  json["owner_before"] = RegistersJson(*road.ownerBefore);
  json["owner_after"] = RegistersJson(*road.ownerAfter);
  json["owner_restored"] = Restored(road);
}

// The keys present tell the outcome: `found` false ends the object, `ended_inside` marks a run cut
// short, and `status` appears only for a call that returned.
nlohmann::json AhciCallJson(const AhciCall& call, const AhciRoadResult& road, const std::string& endedBy) {
  nlohmann::json json = {{"operation", call.operation}, {"port", call.port}};
  if (call.pmPort != kAhciDirectPort) json["pm"] = call.pmPort;
  json["found"] = road.serviceFound;
  if (!road.serviceFound) return json;
  // The second snapshot is taken to mean that the call came back, so its absence selects the
  // cut-short form; the first may be absent as well.
  if (!road.ownerAfter) {
    if (road.ownerBefore) json["owner_before"] = RegistersJson(*road.ownerBefore);
    json["ended_inside"] = endedBy;
    return json;
  }
  AddReturnedJson(call, road, json);
  return json;
}

}  // namespace

ReportSection AhciCallSection(const AhciCall& call, const AhciRoadResult& road, const std::string& endedBy) {
  std::string text = "AHCI " + call.operation + " on port " + std::to_string(call.port);
  if (call.pmPort != kAhciDirectPort) text += " behind port-multiplier port " + std::to_string(call.pmPort);
  if (!road.serviceFound) {
    text += ": no answer (AhciSmm published no service record)\n";
  } else if (!road.ownerAfter) {
    // The platform or the watchdog ended the run inside the service call or the register reads
    // around it: what the owner held before, when read, is kept.
    text += ": ENDED by " + endedBy + " inside the service call; no answer\n";
    const std::string who = road.portOwned ? "owner" : "port";
    if (road.ownerBefore) text += "  " + who + " before: " + RegistersText(*road.ownerBefore) + "\n";
    text += "  " + who + " after: none\n";
  } else {
    text += ReturnedText(call, road);
  }
  // `call` and `endedBy` are copied into the callback, but `road` is held by reference, so the
  // caller must keep it alive until the JSON has been built.
  return {"ahci", [call, &road, endedBy] { return AhciCallJson(call, road, endedBy); }, std::move(text)};
}

// Not the inverse of AhciCallSucceeded. A run cut short after the service was found makes both
// false, and a call that returns success but leaves registers changed makes both true.
bool AhciCallFailed(const AhciRoadResult& road) {
  if (!road.serviceFound) return true;
  if (!road.ownerAfter) return false;
  return EfiError(road.call->status) || !Restored(road);
}

bool AhciCallSucceeded(const AhciRoadResult& road) {
  return road.ownerAfter && !EfiError(road.call->status);
}

}  // namespace sim
