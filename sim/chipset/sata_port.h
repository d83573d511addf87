// One port of the AHCI controller: its register block (ABAR + 0x100 + 0x80 × port), the link to
// its device and the command engine.
//
// Registers (offsets within the port block; 32-bit, other widths reach the same bytes):
//   0x00 PxCLB  0x04 PxCLBU  0x08 PxFB  0x0C PxFBU    storage (PxCLB bits 9-0, PxFB 7-0 read 0)
//   0x10 PxIS   write one to clear          0x14 PxIE    storage
//   0x18 PxCMD  ST 0, SUD 1, FRE 4 are storage; FR 14 follows FRE and CR 15 follows ST
//               kEngineDelayNs after they change; clearing ST clears PxCI
//   0x20 PxTFD  read-only: error << 8 | status of the last FIS from the device
//   0x24 PxSIG  read-only: the signature of the device's last signature FIS
//   0x28 PxSSTS read-only: IPM 1 | SPD << 4 | DET 3 while the link is up, 0 otherwise
//   0x2C PxSCTL storage; DET 1 starts a COMRESET (link down); DET back to 0 brings the link up
//               kLinkUpDelayNs later: COMINIT (PxSERR DIAG.X and DIAG.N), then the signature
//               FIS into the received-FIS area (if FIS receive runs), PxSIG and PxTFD
//   0x30 PxSERR write one to clear          0x34 PxSACT  storage
//   0x38 PxCI   writing ones sets them; other offsets are storage
//
// Commands: while ST is set, a set PxCI bit makes the HBA run that slot at once (lowest first):
// the header from PxCLBU:PxCLB, the command table from CTBA, the Register H2D FIS and the ATAPI
// area decoded, data moved through the PRD entries, PRDBC written back, then the PIO Setup FIS
// (received-FIS offset 0x20) and D2H Register FIS (offset 0x40) the device sends, PxTFD, PxIS
// (DHRS 0, PSS 1, DPS 5, OFS 24, TFES 30, HBDS 28, HBFS 29) and PxCI. A command whose status has
// ERR sets TFES and keeps its PxCI bit, as the HBA stops on a task-file error; so does a device
// that is absent, down or busy, which never answers. FISes are posted only while FR runs.
// Device DMA reaches memory through Bus::DmaRead/DmaWrite; an address it cannot reach sets HBFS
// (command list, table) or HBDS (data) and the command stays issued.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "sim/bus/bus.h"
#include "sim/storage/sata_device.h"

namespace sim {

// Faults a port can be told to show.
struct SataFaults {
  std::optional<uint8_t> failCommand;  // this ATA command ends with ERR and ABRT (TFES)
  std::optional<uint8_t> hangCommand;  // this ATA command never ends: BSY stays set until a COMRESET
  bool noCominit = false;              // a COMRESET brings the link up without COMINIT or signature
  bool stuckEngine = false;            // once started, CR stays set after ST clears, until a COMRESET
};

class SataPort {
 public:
  static constexpr uint64_t kEngineDelayNs = 5'000;
  static constexpr uint64_t kLinkUpDelayNs = 200'000;

  // Register offsets and bits.
  static constexpr uint16_t kClb = 0x00, kClbu = 0x04, kFb = 0x08, kFbu = 0x0C, kIs = 0x10, kIe = 0x14, kCmd = 0x18,
                            kTfd = 0x20, kSig = 0x24, kSsts = 0x28, kSctl = 0x2C, kSerr = 0x30, kSact = 0x34,
                            kCi = 0x38;
  static constexpr uint32_t kCmdSt = 0x0001, kCmdSud = 0x0002, kCmdFre = 0x0010, kCmdFr = 0x4000, kCmdCr = 0x8000;
  static constexpr uint32_t kIsDhrs = 1u << 0, kIsPss = 1u << 1, kIsDps = 1u << 5, kIsOfs = 1u << 24,
                            kIsHbds = 1u << 28, kIsHbfs = 1u << 29, kIsTfes = 1u << 30;
  static constexpr uint32_t kSerrDiagN = 1u << 16, kSerrDiagX = 1u << 26;

  // `device` may be null (nothing attached). The link is up at power-on when a device is there.
  SataPort(Bus& bus, std::unique_ptr<SataDevice> device, SataFaults faults);

  uint32_t Read(uint16_t offset, uint8_t bytes);
  void Write(uint16_t offset, uint8_t bytes, uint32_t value);

  // The register as the HBA holds it now, without the side effects of an access.
  uint32_t Peek(uint16_t offset);
  SataDevice* device() { return device_.get(); }

 private:
  void Settle();  // applies the FR, CR and link changes whose time has come
  uint32_t ReadRegister(uint16_t offset);
  // `lanes`: the bits the access wrote; the others keep their value (write-one-to-clear and
  // set-only registers treat them as zeros).
  void WriteRegister(uint16_t offset, uint32_t value, uint32_t lanes);
  void ProcessCommands();
  // Runs one slot; false when the HBA stops processing (the slot stays issued).
  bool RunSlot(int slot);
  void PostFis(uint16_t offset, const std::array<uint8_t, kRegisterFisBytes>& fis);
  void LinkUp();
  uint64_t ReceivedFisBase() const { return (uint64_t{fbu_} << 32) | (fb_ & ~0xFFu); }

  Bus& bus_;
  std::unique_ptr<SataDevice> device_;
  SataFaults faults_;

  uint32_t clb_ = 0, clbu_ = 0, fb_ = 0, fbu_ = 0, is_ = 0, ie_ = 0, cmd_ = 0, sctl_ = 0, serr_ = 0, sact_ = 0, ci_ = 0;
  uint32_t tfd_ = 0x7F, sig_ = 0xFFFFFFFF, ssts_ = 0;
  bool fr_ = false, cr_ = false;
  uint64_t freChangedNs_ = 0, stChangedNs_ = 0;
  std::optional<uint64_t> linkUpAtNs_;    // a COMRESET released: when the link comes up
  bool busy_ = false;                     // a hung command holds BSY
  bool engineStuck_ = false;              // the stuckEngine fault has caught the running engine
  std::array<uint32_t, 0x20> storage_{};  // the block's other registers
};

}  // namespace sim
