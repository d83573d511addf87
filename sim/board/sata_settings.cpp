// Board-file key "sata": the SATA controller 00:11.0 and the devices on its ports
// (sim/chipset/sata_controller.h).
#include <nlohmann/json.hpp>

#include "sim/board/board_config.h"
#include "sim/board/board_file.h"
#include "sim/parts/text.h"

namespace sim {

namespace {

// 4 MiB, which is 8192 blocks of 512 bytes.
constexpr uint64_t kDefaultDiskBytes = 4ull << 20;
// 2 MiB, which is 1024 blocks of 2048 bytes.
constexpr uint64_t kDefaultDiscBytes = 2ull << 20;
// The largest medium the board creates (in memory, allocated in full, or as an image file of its
// own). A user's image is read in place and may be larger: named without "bytes", it is as large
// as its file.
constexpr uint64_t kMaxCreatedMediumBytes = 1ull << 30;

// The OS runs each port with a device on a command list and FIS area of its own.
SataOwnerSpec DefaultOwner(size_t port) {
  // Ports get 4 KiB each, so their areas never overlap: port 1 has its command list at 0x0E001000
  // and its FIS area at 0x0E001800. The command list needs 1 KiB, so the FIS area at +0x800 lies
  // clear of it.
  SataOwnerSpec owner;
  owner.clb = static_cast<uint32_t>(0x0E000000 + 0x1000 * port);
  owner.fb = owner.clb + 0x800;
  return owner;
}

// Starts from a default SataOwnerSpec, not from DefaultOwner: an "owner" object that names only
// "clb" leaves "fb" at the struct's own default.
SataOwnerSpec ReadOwner(const BoardFileValue& value) {
  SataOwnerSpec owner;
  value.ForEachMember(
      [&](const std::string& key, const BoardFileValue& member) {
        uint32_t number = static_cast<uint32_t>(member.Unsigned(0xFFFFFFFF));
        if (key == "clb") {
          // AHCI takes the command list base in 1 KiB units and the FIS base in 256-byte units; an
          // address such as 0x0E000200 therefore passes for "fb" but not for "clb".
          if (number % 0x400 != 0) member.Fail("a 1 KiB aligned address");
          owner.clb = number;
        } else if (key == "clbu") {
          owner.clbu = number;
        } else if (key == "fb") {
          if (number % 0x100 != 0) member.Fail("a 256-byte aligned address");
          owner.fb = number;
        } else {
          // The last name of the list below, "fbu", is the one not tested above.
          owner.fbu = number;
        }
      },
      {"clb", "clbu", "fb", "fbu"});
  return owner;
}

// "fault": one of "no_cominit", "stuck_bsy", "crc_error", "never_completes", "dma_unmapped", or an
// object {"kind": "cominit_late", "delay_us": N} / {"kind": "task_file_error", "command": C,
// "error": E} (the error register value, ABRT by default).
void ReadFault(const BoardFileValue& value, SataFaults& faults) {
  // The kind is judged only after the whole object has been read, so its members may come in any
  // order. The plain string form carries no parameters of its own.
  const char* kinds =
      "\"no_cominit\", \"cominit_late\", \"stuck_bsy\", \"task_file_error\", \"crc_error\", "
      "\"never_completes\" or \"dma_unmapped\"";
  std::string kind;
  if (value.json().is_string()) {
    kind = value.String();
  } else {
    value.ForEachMember(
        [&](const std::string& key, const BoardFileValue& member) {
          if (key == "kind") {
            kind = member.String();
          } else if (key == "delay_us") {
            // Microseconds become nanoseconds: the largest delay, 60 seconds, is 60,000,000,000 ns
            // and needs more than 32 bits.
            faults.cominitDelayNs = member.Unsigned(60'000'000) * 1000;
          } else if (key == "command") {
            faults.failCommand = static_cast<uint8_t>(member.Unsigned(0xFF));
          } else {
            faults.failError = static_cast<uint8_t>(member.Unsigned(0xFF));
          }
        },
        {"kind", "delay_us", "command", "error"});
  }
  if (kind == "no_cominit") {
    faults.noCominit = true;
  } else if (kind == "cominit_late") {
    // This kind has no flag of its own: the non-zero delay is what turns the fault on, so a zero
    // delay would ask for nothing.
    if (faults.cominitDelayNs == 0) value.Fail("a cominit_late fault with its delay_us");
  } else if (kind == "stuck_bsy") {
    faults.stuckBusy = true;
  } else if (kind == "task_file_error") {
    // As with the delay, the command itself carries the fault, and no flag is set.
    if (!faults.failCommand) value.Fail("a task_file_error fault with the command it fails");
  } else if (kind == "crc_error") {
    faults.crcError = true;
  } else if (kind == "never_completes") {
    faults.hangAll = true;
  } else if (kind == "dma_unmapped") {
    faults.dmaUnmapped = true;
  } else {
    // An object without "kind" leaves the string empty and ends here too.
    value.Fail(kinds);
  }
}

// Reads one device and calls itself for those behind a port multiplier. Those get null `faults`,
// since fault settings belong to the port as a whole.
SataDeviceSpec ReadDevice(const BoardFileValue& value, SataFaults* faults) {
  SataDeviceSpec spec;
  spec.key = value.path();
  // Kept apart from the size because an explicit 0 also counts as given: it takes the default size
  // below and stops the size from following the image file.
  bool bytesGiven = false;
  value.ForEachMember(
      [&](const std::string& key, const BoardFileValue& member) {
        if (key == "device") {
          spec.kind = member.Name(ParseSataDeviceKind, "\"none\", \"ata\", \"atapi\" or \"pm\"");
        } else if (key == "image") {
          spec.image = member.String();
          if (spec.image.empty()) member.Fail("a file name");
          spec.userImage = true;
        } else if (key == "bytes") {
          spec.bytes = member.Unsigned(1ull << 40);
          bytesGiven = true;
        } else if (key == "model") {
          spec.model = member.String();
        } else if (key == "speed") {
          spec.speed = static_cast<uint8_t>(member.Unsigned(3));
          if (spec.speed == 0) member.Fail("a link generation from 1 to 3");
        } else if (key == "devices") {
          for (const BoardFileValue& behind : member.Elements()) spec.pmPorts.push_back(ReadDevice(behind, nullptr));
          if (spec.pmPorts.size() > 15) member.Fail("at most 15 devices");
        } else if (key == "owner") {
          // read by the port
        } else if (faults == nullptr) {
          // This test has to stay ahead of the branches below, which dereference `faults`, and
          // behind the keys that a device behind a multiplier may use.
          member.Fail("no fault settings on a device behind a port multiplier");
        } else if (key == "fail_command") {
          faults->failCommand = static_cast<uint8_t>(member.Unsigned(0xFF));
        } else if (key == "hang_command") {
          faults->hangCommand = static_cast<uint8_t>(member.Unsigned(0xFF));
        } else if (key == "no_cominit") {
          faults->noCominit = member.Bool();
        } else if (key == "fault") {
          ReadFault(member, *faults);
        } else if (key == "latency_us") {
          faults->latencyNs = member.Unsigned(60'000'000) * 1000;
        } else if (key == "reset_latency_us") {
          faults->resetLatencyNs = member.Unsigned(60'000'000) * 1000;
        } else {
          faults->stuckEngine = member.Bool();
        }
      },
      {"device", "image", "bytes", "model", "speed", "devices", "owner", "fail_command", "hang_command", "no_cominit",
       "stuck_engine", "fault", "latency_us", "reset_latency_us"});
  // Only disks and discs have a medium; for the other kinds "bytes" and "model" are stored without
  // these checks.
  if (spec.kind == SataDeviceSpec::Kind::Ata || spec.kind == SataDeviceSpec::Kind::Atapi) {
    const uint64_t block = spec.kind == SataDeviceSpec::Kind::Ata ? 512 : 2048;
    if (spec.bytes == 0) spec.bytes = spec.kind == SataDeviceSpec::Kind::Ata ? kDefaultDiskBytes : kDefaultDiscBytes;
    spec.sizeFromImage = !bytesGiven && spec.userImage;
    // The default size is filled in before this point, so the limits are applied to the final
    // number. A user's image is exempt from the 1 GiB limit.
    if (!spec.userImage && spec.bytes > kMaxCreatedMediumBytes)
      value.Member("bytes").Fail("at most " + Hex(kMaxCreatedMediumBytes) + " (1 GiB) for a medium the board creates");
    // For example 3072 bytes make six disk blocks but only one and a half disc blocks, so an
    // "atapi" device refuses them.
    if (spec.bytes % block != 0)
      value.Member("bytes").Fail("a whole number of " + std::to_string(block) + "-byte blocks");
    if (spec.model.empty()) spec.model = spec.kind == SataDeviceSpec::Kind::Ata ? "SIM SATA DISK" : "SIM ATAPI DRIVE";
  }
  return spec;
}

// Makes a user's relative image path relative to the board file's folder, down through the devices
// behind multipliers. Absolute paths and the names of images the board creates stay as they are.
void ResolveUserImages(SataDeviceSpec& device, const std::filesystem::path& folder) {
  if (device.userImage && std::filesystem::path(device.image).is_relative()) {
    device.image = (folder / device.image).string();
  }
  for (SataDeviceSpec& behind : device.pmPorts) ResolveUserImages(behind, folder);
}

}  // namespace

// The board without a "sata" key: a disk on port 0 and a link generation 1 ATAPI drive on port 1.
// Neither image is marked as the user's, so ResolveUserImages leaves both names alone.
SataOptions DefaultSataOptions() {
  SataOptions options;
  SataPortSpec disk;
  disk.device.kind = SataDeviceSpec::Kind::Ata;
  disk.device.image = "sata-port0.img";
  disk.device.bytes = kDefaultDiskBytes;
  disk.device.model = "SIM SATA DISK";
  SataPortSpec drive;
  drive.device.kind = SataDeviceSpec::Kind::Atapi;
  drive.device.image = "sata-port1.img";
  drive.device.bytes = kDefaultDiscBytes;
  drive.device.model = "SIM ATAPI DRIVE";
  drive.device.speed = 1;
  disk.owner = DefaultOwner(0);
  drive.owner = DefaultOwner(1);
  options.ports = {disk, drive};
  options.implementedPorts = 4;  // the default ChipsetConfig block's four-port configuration
  return options;
}

// Settings go straight into config.sata, so a key left out keeps the value it had.
void ApplySataSettings(const BoardFileValue& value, BoardConfig& config) {
  SataOptions& sata = config.sata;
  value.ForEachMember(
      [&](const std::string& key, const BoardFileValue& member) {
        if (key == "abar") {
          sata.abar = static_cast<uint32_t>(member.Unsigned(0xFFFFFFFF));
          if (sata.abar % 0x1000 != 0) member.Fail("a 4 KiB aligned address");
        } else if (key == "sub_class") {
          sata.subClass = static_cast<uint8_t>(member.Unsigned(0xFF));
        } else if (key == "transmit_stuck") {
          sata.transmitStuck = member.Bool();
        } else {
          // A given list replaces the earlier ports as a whole; nothing is merged port by port,
          // and an empty list leaves no ports.
          sata.ports.clear();
          for (const BoardFileValue& port : member.Elements()) {
            SataPortSpec spec;
            spec.device = ReadDevice(port, &spec.faults);
            if (port.json().is_object() && port.json().contains("owner")) {
              const nlohmann::json& owner = port.json()["owner"];
              // An explicit null keeps the owner a new SataPortSpec starts with, while a missing
              // key gives a port with a device its default addresses.
              if (!owner.is_null()) spec.owner = ReadOwner(port.Member("owner"));
            } else if (spec.device.kind != SataDeviceSpec::Kind::None) {
              // The port is not in the list yet, so the list's size is its index: the third port
              // gets index 2 and a command list at 0x0E002000.
              spec.owner = DefaultOwner(sata.ports.size());
            }
            sata.ports.push_back(spec);
          }
          if (sata.ports.size() > SataOptions::kMaxPorts) member.Fail("at most 8 ports");
        }
      },
      {"abar", "sub_class", "transmit_stuck", "ports"});
}

// For a board file named without a folder the parent path is empty, and relative image names stay
// unchanged.
void ResolveUserImages(SataOptions& sata, const std::filesystem::path& boardFile) {
  for (SataPortSpec& port : sata.ports) ResolveUserImages(port.device, boardFile.parent_path());
}

}  // namespace sim
