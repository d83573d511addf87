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
//               later: COMINIT, PHY ready and the signature (below)
//   0x30 PxSERR write one to clear          0x34 PxSACT  storage
//   0x38 PxCI   writing ones sets them; other offsets are storage
//
// Commands: while ST is set, a set PxCI bit makes the HBA start that slot (lowest first): the
// header from PxCLBU:PxCLB, the command table from CTBA, the first CFL dwords of the command FIS
// sent (the rest reads 0 at the device), the ATAPI packet only when the header's A bit is set,
// the FIS routed by the header's PMP field (a directly attached device answers PMP 0 and 15
// only), data moved through the PRD entries in the direction the W bit allows (a device whose
// transfer runs the other way ends the command with ABRT). PxTFD then shows BSY and the PxCI bit
// stays set for the time the device takes (SataDevice::CommandNs plus the port's latency); at
// its end PRDBC is written back, the PIO Setup FIS (received-FIS offset 0x20, D bit set for data
// to the host) and D2H Register FIS (offset 0x40) the device sends are posted, PxTFD, PxIS (DHRS
// 0, PSS 1, DPS 5, OFS 24, TFES 30, HBFS 29) and PxCI follow. A command whose status has
// ERR sets TFES and keeps its PxCI bit, as the HBA stops on a task-file error; so does a device
// that is absent, down or busy, which never answers. FISes are posted only while FR runs.
//
// COMRESET (PxSCTL.DET 1): the link goes down (PxSSTS 0, PxTFD 0x7F, PxSERR DIAG.N, PxIS PRCS).
// DET back to 0: kCominitDelayNs later the device's COMINIT (PxSERR DIAG.X, PxIS PCS, PxSSTS DET 1,
// PxTFD 0x80), kPhyReadyDelayNs after it the PHY is ready (DET 3, DIAG.N, PRCS), and the device's
// reset time (and the port's resetLatencyNs) after that its signature FIS (PxSIG, PxTFD,
// received-FIS offset 0x40).
// Device DMA reaches memory through Bus::DmaRead/DmaWrite. An address the bus refuses (another
// device's registers, TSEG, which the memory controller closes to bus masters) is a master abort:
// AHCI's host bus fatal error, HBFS, whether the command list, the table, the data or a FIS met it;
// the HBA stops processing the port and the command stays issued until software clears ST.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "sim/bus/device.h"
#include "sim/storage/sata_device.h"

namespace sim {

class Bus;

// Faults a port can be told to show.
struct SataFaults {
  std::optional<uint8_t> failCommand;  // this ATA command ends with ERR and `failError` (TFES)
  uint8_t failError = kAtaErrorAbort;  // the error register of that task-file error
  std::optional<uint8_t> hangCommand;  // this ATA command never ends: BSY stays set until a COMRESET
  bool hangAll = false;                // every command never ends, as hangCommand
  bool noCominit = false;              // a COMRESET brings the link up without COMINIT or signature
  uint64_t cominitDelayNs = 0;         // COMINIT comes this much later after a COMRESET
  bool stuckBusy = false;              // BSY is set from power-on until a COMRESET
  bool crcError = false;               // a data FIS fails its CRC: PxSERR DIAG.C and ERR.P, PxIS IFS
  bool dmaUnmapped = false;            // the data phase's DMA reaches no memory: a master abort, PxIS HBFS
  bool stuckEngine = false;            // once started, CR stays set after ST clears, until a COMRESET
  uint64_t latencyNs = 0;              // added to the time of every command
  uint64_t resetLatencyNs = 0;         // added to the device's reset time (a disk spinning up): the
                                       // signature FIS comes that much later after COMINIT
};

class SataPort {
 public:
  static constexpr uint64_t kEngineDelayNs = 5'000;
  static constexpr uint64_t kCominitDelayNs = 150'000;
  static constexpr uint64_t kPhyReadyDelayNs = 50'000;

  // Register offsets and bits.
  static constexpr uint16_t kClb = 0x00, kClbu = 0x04, kFb = 0x08, kFbu = 0x0C, kIs = 0x10, kIe = 0x14, kCmd = 0x18,
                            kTfd = 0x20, kSig = 0x24, kSsts = 0x28, kSctl = 0x2C, kSerr = 0x30, kSact = 0x34,
                            kCi = 0x38;
  static constexpr uint32_t kCmdSt = 0x0001, kCmdSud = 0x0002, kCmdFre = 0x0010, kCmdFr = 0x4000, kCmdCr = 0x8000;
  static constexpr uint32_t kIsDhrs = 1u << 0, kIsPss = 1u << 1, kIsDps = 1u << 5, kIsOfs = 1u << 24, kIsPcs = 1u << 6,
                            kIsPrcs = 1u << 22, kIsIfs = 1u << 27, kIsHbfs = 1u << 29, kIsTfes = 1u << 30;
  static constexpr uint32_t kSerrErrP = 1u << 10, kSerrDiagN = 1u << 16, kSerrDiagC = 1u << 21, kSerrDiagX = 1u << 26;

  // `device` may be null (nothing attached). The link is up at power-on when a device is there.
  SataPort(Bus& bus, std::unique_ptr<SataDevice> device, SataFaults faults);

  uint32_t Read(uint16_t offset, uint8_t bytes);
  void Write(uint16_t offset, uint8_t bytes, uint32_t value);

  // The register as the HBA holds it now, without the side effects of an access.
  uint32_t Peek(uint16_t offset);
  SataDevice* device() { return device_.get(); }
  // Every byte the port's commands have moved between memory and a device since power-on: what
  // the PRDBCs written back add up to, and the bytes of a command still running.
  uint64_t bytesMoved() const { return bytesMoved_; }

 private:
  // A started command: what the device answered, posted when its time has come.
  struct RunningCommand {
    int slot = 0;
    uint64_t doneAtNs = 0;
    uint64_t headerAddress = 0;
    uint8_t pmPort = 0;
    Completion done;
    uint32_t moved = 0;
    bool toHost = false;
    bool interruptEntryDone = false;
  };

  void Settle();  // applies the FR, CR, link and command changes whose time has come
  uint32_t ReadRegister(uint16_t offset);
  // `lanes`: the bits the access wrote; the others keep their value (write-one-to-clear and
  // set-only registers treat them as zeros).
  void WriteRegister(uint16_t offset, uint32_t value, uint32_t lanes);
  void ProcessCommands();
  // Runs one slot; false when the HBA stops processing (the slot stays issued).
  bool RunSlot(int slot);
  // Posts the result of the running command; false when the HBA stops (the slot stays issued).
  bool FinishCommand();
  void PostFis(uint16_t offset, const std::array<uint8_t, kRegisterFisBytes>& fis);
  void SettleLink(uint64_t now);
  uint64_t ReceivedFisBase() const { return (uint64_t{fbu_} << 32) | (fb_ & ~0xFFu); }

  Bus& bus_;
  std::unique_ptr<SataDevice> device_;
  SataFaults faults_;

  uint32_t clb_ = 0, clbu_ = 0, fb_ = 0, fbu_ = 0, is_ = 0, ie_ = 0, cmd_ = 0, sctl_ = 0, serr_ = 0, sact_ = 0, ci_ = 0;
  uint32_t tfd_ = 0x7F, sig_ = 0xFFFFFFFF, ssts_ = 0;
  bool fr_ = false, cr_ = false;
  uint64_t freChangedNs_ = 0, stChangedNs_ = 0;
  // A COMRESET released: when COMINIT, PHY ready and the signature come (0: done).
  uint64_t cominitAtNs_ = 0, phyReadyAtNs_ = 0, signatureAtNs_ = 0;
  std::optional<RunningCommand> running_;
  bool busy_ = false;                     // a hung command (or the stuckBusy fault) holds BSY
  bool engineStuck_ = false;              // the stuckEngine fault has caught the running engine
  std::array<uint32_t, 0x20> storage_{};  // the block's other registers
  uint64_t bytesMoved_ = 0;
};

}  // namespace sim
