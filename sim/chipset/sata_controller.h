// The chipset's SATA controller, PCI function 00:11.0, in AHCI mode: its configuration space and
// the AHCI register block at ABAR (BAR 5), with up to eight ports (sata_port.h).
//
// Configuration space: class code 0x010601 (sub-class from the options), revision 0x40, device
// ID 0x7801, BAR 5 = ABAR (bits 31-12 writable, a memory BAR; writing it moves the register
// block, except to 0 or to the sizing answer 0xFFFFF000), command 0x0007. The identity registers
// (device ID 0x02, class code and revision 0x08, subsystem ID 0x2C) and the capability pointer
// 0x34 take writes only while bit 0 of register 0x40 is set; otherwise they are read-only. The
// PHY window: register 0x80 (16-bit) selects a PHY entry, registers 0x98 and 0x9C are that
// entry's two data words. Every other register is storage.
//
// Register block (kRegisterBlockBytes at ABAR):
//   0x00 CAP   storage, preset to kCapabilities with NP = implemented ports - 1
//   0x04 GHC   storage with AE (bit 31) reading 1     0x08 IS  storage
//   0x0C PI    storage, preset: one bit per port      0x10 VS  read-only 0x00010300 (1.3)
//   0x1C EM_LOC read-only: the enclosure buffer at kEnclosureBufferOffset, kEnclosureBufferBytes
//   0x20 EM_CTL storage; TM (bit 8) written 1 clears kTransmitDelayNs later (never, when the
//              options say the transmitter is stuck); RST (bit 9) reads 0; SUPP = LED and SGPIO
//   0x24 CAP2  storage              0xF8, 0xFC   the vendor registers, storage (0 at power-on)
//   0x100 + 0x80 × p   port p (sata_port.h); ports the options leave out have nothing attached
//   everything else, the enclosure buffer among it, is storage
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/bus/byte_storage.h"
#include "sim/bus/config_space.h"
#include "sim/bus/device.h"
#include "sim/chipset/sata_port.h"
#include "sim/parts/flat_map.h"
#include "sim/storage/disk_image.h"

namespace sim {

class Bus;

// A device as a board describes it.
struct SataDeviceSpec {
  enum class Kind { None, Ata, Atapi, PortMultiplier };
  Kind kind = Kind::None;
  // The medium: empty = held in memory; otherwise an image file. The board's own image is a
  // plain name in the options' image folder (held in memory when the board has no folder); an
  // image the user names (userImage) is the path as given, opened as it is, never created.
  std::string image;
  bool userImage = false;
  uint64_t bytes = 0;                   // size of the medium (of a board's image file when it is created)
  bool sizeFromImage = false;           // a user's image named without a size is as large as its file
  std::string model;                    // IDENTIFY model string (ATA), product (ATAPI)
  uint8_t speed = 3;                    // link generation
  std::vector<SataDeviceSpec> pmPorts;  // the devices on a multiplier's ports
  std::string key;                      // its place in the board file ("sata.ports[0]"), named in errors
};

// The operating system's AHCI driver on one port: the command list and FIS area it runs the port
// on once it owns the machine (upper halves included; the addresses need not be host memory).
struct SataOwnerSpec {
  uint32_t clb = 0;
  uint32_t clbu = 0;
  uint32_t fb = 0;
  uint32_t fbu = 0;
};

struct SataPortSpec {
  SataDeviceSpec device;
  SataFaults faults;
  std::optional<SataOwnerSpec> owner;  // none: the OS leaves the port alone
};

struct SataOptions {
  static constexpr size_t kMaxPorts = 8;
  uint32_t abar = 0xFEB80000;
  uint8_t subClass = 0x06;            // 0x06 AHCI, 0x04 RAID, 0x01 IDE
  uint8_t implementedPorts = 6;       // CAP.NP + 1 and the bits of PI; registers exist for all eight
  bool transmitStuck = false;         // EM_CTL.TM never clears
  std::vector<SataPortSpec> ports;    // port 0 first; at most kMaxPorts
  std::filesystem::path imageFolder;  // where the board's own images live; empty: in memory
  bool blankImages = false;           // the board's own images start blank (a fresh board)
};

// "none", "ata", "atapi", "pm"; ParseSataDeviceKind throws std::invalid_argument otherwise.
SataDeviceSpec::Kind ParseSataDeviceKind(const std::string& text);
std::string SataDeviceKindName(SataDeviceSpec::Kind kind);

class SataController : public ConfigSpace, public MmioDevice {
 public:
  static constexpr PciLocation kLocation{0, 0x11, 0};
  static constexpr uint16_t kDeviceId = 0x7801;
  static constexpr uint8_t kRevision = 0x40;
  static constexpr uint16_t kBar5 = 0x24;
  static constexpr uint32_t kBar5Mask = 0xFFFFF000;
  static constexpr uint64_t kRegisterBlockBytes = 0x1000;
  static constexpr uint16_t kCap = 0x00, kGhc = 0x04, kPi = 0x0C, kVs = 0x10, kEmLoc = 0x1C, kEmCtl = 0x20,
                            kCap2 = 0x24, kVendorF8 = 0xF8, kVendorFc = 0xFC;
  static constexpr uint16_t kPortBase = 0x100, kPortStride = 0x80;
  static constexpr uint16_t kEnclosureBufferOffset = 0x600;
  static constexpr uint16_t kEnclosureBufferBytes = 0x40;
  static constexpr uint32_t kEmTransmit = 0x100, kEmReset = 0x200;
  static constexpr uint64_t kTransmitDelayNs = 10'000;
  // S64A, SNCQ, SALP, SAL, SCLO, ISS = 3, SPM, PMD, SSC, PSC, NCS = 31, EMS; NP is added.
  static constexpr uint32_t kCapabilities = 0xC732FF40;
  // The identity the controller comes out of reset with: a native IDE function.
  static constexpr uint16_t kResetDeviceId = 0x7800;
  static constexpr uint32_t kResetClassCode = 0x01018F;

  // Adds itself to the bus at kLocation and maps its register block; throws DiskImageError when
  // a device's image cannot be had. The bus must outlive it (it does: the bus owns it).
  SataController(Bus& bus, const SataOptions& options);
  ~SataController() override;
  SataController(const SataController&) = delete;
  SataController& operator=(const SataController&) = delete;

  uint32_t Read(uint16_t reg, uint8_t bytes) override;
  void Write(uint16_t reg, uint8_t bytes, uint32_t value) override;
  uint64_t MmioRead(uint64_t address, uint8_t bytes) override;
  void MmioWrite(uint64_t address, uint8_t bytes, uint64_t value) override;

  static constexpr uint16_t kIdentityUnlock = 0x40;  // bit 0
  static constexpr uint16_t kPhySelect = 0x80, kPhyData = 0x98, kPhyData2 = 0x9C;

  // The data words of a PHY entry (0 until written).
  std::array<uint32_t, 2> phy(uint16_t selector) const;

  // What S3 takes: the identity (device ID, class code, subsystem ID, capability pointer) back to
  // the reset identity, the option registers 0x40-0x4F (identity lock, port disables) cleared,
  // and PI and CAP.NP back to all eight ports. BAR 5 and the command register stay (the resume
  // path restores them first), and so do the devices on the ports.
  void LoseState();
  // A 32-bit register of the AHCI block as it stands, without side effects.
  uint32_t BlockRegister(uint16_t offset) const { return static_cast<uint32_t>(block_.Load(offset, 4)); }

  uint32_t abar() const { return abar_; }
  SataPort& port(size_t index) { return *ports_.at(index); }
  // The images this controller created (missing, or blank for a fresh board) take their names:
  // called once the run is accepted, so a refused run leaves the image folder as it was.
  void KeepNewImages();
  size_t portCount() const { return ports_.size(); }
  // The enclosure buffer as the last transmit found it.
  const std::vector<std::array<uint8_t, kEnclosureBufferBytes>>& transmitted() const { return transmitted_; }

 private:
  uint32_t ReadBlock(uint16_t offset, uint8_t bytes);
  void WriteBlock(uint16_t offset, uint8_t bytes, uint32_t value);
  void Remap(uint32_t abar);

  bool IsPhyData(uint16_t reg) const { return reg >= kPhyData && reg < kPhyData2 + 4; }

  Bus& bus_;
  SataOptions options_;
  FlatMap<uint16_t, std::array<uint32_t, 2>> phy_;
  uint32_t abar_ = 0;
  ByteStorage<kRegisterBlockBytes> block_;
  std::vector<std::unique_ptr<SataPort>> ports_;
  std::vector<DiskImage*> fileImages_;  // the file media of the ports' devices (they own them)
  std::optional<uint64_t> transmitStartedNs_;
  std::vector<std::array<uint8_t, kEnclosureBufferBytes>> transmitted_;
};

// The operating system takes the ports it owns: PxCLB/PxCLBU/PxFB/PxFBU from the owner, then the
// device spun up with FIS receive, and the command engine started, each waited for, through ordinary bus accesses.
void StartSataOwners(Bus& bus, SataController& controller, const SataOptions& options);

// Creates the controller on `bus` (the bus owns it) and returns it.
SataController& InstallSataController(Bus& bus, const SataOptions& options);

}  // namespace sim
