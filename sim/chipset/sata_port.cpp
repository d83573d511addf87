/*
 * Time advances only on access: Read, Write and Peek first call Settle, which applies the engine,
 * link and command changes the bus clock has passed. A write to PxCI or PxCMD then lets
 * ProcessCommands hand issued slots to RunSlot. There the device executes and its data moves at
 * once, while the FISes, status and PxCI change wait in running_ until a later Settle calls
 * FinishCommand. One command is in flight at a time, and a successful finish starts the next. A
 * COMRESET drops the running command and restarts the link through three deadlines.
 */
#include "sim/chipset/sata_port.h"

#include <algorithm>

#include "sim/bus/bus.h"

namespace sim {

namespace {

constexpr uint16_t kPioSetupOffset = 0x20;
constexpr uint16_t kD2hOffset = 0x40;
constexpr uint16_t kCommandTablePacket = 0x40;
constexpr uint16_t kCommandTablePrdt = 0x80;
constexpr uint32_t kMaxPrdEntries = 65535;
constexpr uint32_t kHeaderAtapi = 1u << 5;
constexpr uint32_t kHeaderWrite = 1u << 6;

// Assembles little-endian bytes whatever the host's byte order or the buffer's alignment: 05 00 81
// 00 gives 0x00810005.
uint32_t Dword(const uint8_t* bytes) {
  return uint32_t{bytes[0]} | (uint32_t{bytes[1]} << 8) | (uint32_t{bytes[2]} << 16) | (uint32_t{bytes[3]} << 24);
}

// The PRD table of one command as the data phase walks it, in the direction the header's W bit
// gives (set: host to device); a transfer the other way moves nothing. A port with the
// dmaUnmapped or crcError fault fails its first data transfer.
class PrdDataPhase : public DataPhase {
 public:
  PrdDataPhase(Bus& bus, uint64_t table, uint32_t entries, bool hostToDevice, const SataFaults& faults)
      : bus_(bus), table_(table), entries_(entries), hostToDevice_(hostToDevice), faults_(faults) {}

  // Move takes a writable pointer for both directions; with toHost set it uses the buffer only as
  // the source of DmaWrite, hence the cast.
  size_t ToHost(const uint8_t* data, size_t bytes) override { return Move(const_cast<uint8_t*>(data), bytes, true); }
  size_t FromHost(uint8_t* data, size_t bytes) override { return Move(data, bytes, false); }

  uint32_t moved() const { return moved_; }
  bool faulted() const { return faulted_; }
  bool crcFailed() const { return crcFailed_; }
  bool wrongDirection() const { return wrongDirection_; }
  bool toHost() const { return toHost_; }
  bool interruptEntryDone() const { return interruptDone_; }

 private:
  // Loads entry `index_`; false past the table or when it cannot be read.
  bool LoadEntry() {
    if (index_ >= entries_) return false;
    uint8_t entry[16];
    if (!bus_.DmaRead(table_ + 16ull * index_, entry, sizeof entry)) {
      faulted_ = true;
      return false;
    }
    base_ = (uint64_t{Dword(entry)} | (uint64_t{Dword(entry + 4)} << 32)) & ~1ull;
    uint32_t dw3 = Dword(entry + 12);
    // The field holds the length minus one in 22 bits, so an entry covers 1 byte to 4 MiB and is
    // never empty. A dw3 of 0x800001FF means 512 bytes with the interrupt flag set.
    length_ = (dw3 & 0x3FFFFF) + 1;
    interrupt_ = (dw3 & 0x80000000u) != 0;
    used_ = 0;
    return true;
  }

  // Returns the bytes moved, which is short when the table ends or an access fails. The position
  // in the table survives between calls, so a device may transfer in several pieces.
  size_t Move(uint8_t* data, size_t bytes, bool toHost) {
    toHost_ = toHost;
    // The two flags name opposite directions, so equal values mean the device and the header's W
    // bit disagree.
    if (toHost == hostToDevice_) {
      wrongDirection_ = true;
      return 0;
    }
    if (bytes != 0 && faults_.crcError) {
      crcFailed_ = true;
      return 0;
    }
    size_t done = 0;
    while (done < bytes && !faulted_) {
      // The index advances only past an entry that was loaded and used up. For entries of 512 and
      // 1024 bytes, a 1024-byte move takes 512 from each, and the next call resumes at byte 512 of
      // the second.
      if (!loaded_ || used_ == length_) {
        if (loaded_) ++index_;
        loaded_ = LoadEntry();
        if (!loaded_) break;
      }
      size_t chunk = std::min<size_t>(bytes - done, length_ - used_);
      bool ok = !faults_.dmaUnmapped && (toHost ? bus_.DmaWrite(base_ + used_, data + done, chunk)
                                                : bus_.DmaRead(base_ + used_, data + done, chunk));
      if (!ok) {
        faulted_ = true;
        break;
      }
      used_ += static_cast<uint32_t>(chunk);
      done += chunk;
      moved_ += static_cast<uint32_t>(chunk);
      // A partly used entry does not count; its last byte must have moved before DPS can be
      // raised.
      if (used_ == length_ && interrupt_) interruptDone_ = true;
    }
    return done;
  }

  Bus& bus_;
  uint64_t table_;
  uint32_t entries_;
  bool hostToDevice_;
  const SataFaults& faults_;
  bool toHost_ = false;
  bool wrongDirection_ = false;
  bool crcFailed_ = false;
  uint32_t index_ = 0;
  bool loaded_ = false;
  uint64_t base_ = 0;
  uint32_t length_ = 0;
  uint32_t used_ = 0;
  bool interrupt_ = false;
  uint32_t moved_ = 0;
  bool faulted_ = false;
  bool interruptDone_ = false;
};

// The 48-bit LBA is split around the device byte: 0x0123456789AB puts AB 89 67 in bytes 4-6 and 45
// 23 01 in bytes 8-10.
std::array<uint8_t, kRegisterFisBytes> D2hFis(uint8_t pmPort, const Completion& done) {
  std::array<uint8_t, kRegisterFisBytes> fis{};
  fis[0] = kFisRegisterD2H;
  fis[1] = static_cast<uint8_t>(0x40 | (pmPort & 0x0F));  // I bit
  fis[2] = done.status;
  fis[3] = done.error;
  for (int i = 0; i < 3; ++i) fis[4 + i] = static_cast<uint8_t>(done.lba >> (8 * i));
  fis[7] = done.device;
  for (int i = 0; i < 3; ++i) fis[8 + i] = static_cast<uint8_t>(done.lba >> (24 + 8 * i));
  fis[12] = static_cast<uint8_t>(done.count);
  fis[13] = static_cast<uint8_t>(done.count >> 8);
  return fis;
}

std::array<uint8_t, kRegisterFisBytes> PioSetupFis(uint8_t pmPort, const Completion& done, uint32_t bytes,
                                                   bool toHost) {
  std::array<uint8_t, kRegisterFisBytes> fis{};
  fis[0] = kFisPioSetup;
  fis[1] = static_cast<uint8_t>((toHost ? 0x20 : 0) | (pmPort & 0x0F));  // D: data moves device to host
  fis[2] = kAtaReady | kAtaSeekComplete | kAtaDataRequest;
  fis[15] = done.status;  // E_Status: the status once the data phase ends
  fis[16] = static_cast<uint8_t>(bytes);
  fis[17] = static_cast<uint8_t>(bytes >> 8);
  return fis;
}

}  // namespace

// A generation 3 device makes PxSSTS start at 0x133. With no device the field defaults stay: PxTFD
// 0x7F, PxSIG all ones, PxSSTS 0.
SataPort::SataPort(Bus& bus, std::unique_ptr<SataDevice> device, SataFaults faults)
    : bus_(bus), device_(std::move(device)), faults_(faults) {
  if (device_) {
    // Power-on: the link trained and the device sent its signature before anyone looked.
    ssts_ = 0x100 | (uint32_t{device_->Speed()} << 4) | 0x3;
    sig_ = device_->Signature();
    tfd_ = device_->ResetStatus();
    busy_ = faults_.stuckBusy;
  }
}

void SataPort::Settle() {
  const uint64_t now = bus_.Now();
  bool fre = (cmd_ & kCmdFre) != 0;
  // FR follows only after FRE has held its new value for the whole delay, since each toggle
  // restarts the timer. This runs before the link and command steps because PostFis depends on
  // fr_.
  if (fr_ != fre && now - freChangedNs_ >= kEngineDelayNs) fr_ = fre;
  bool st = (cmd_ & kCmdSt) != 0;
  if (cr_ != st && now - stChangedNs_ >= kEngineDelayNs && !engineStuck_) cr_ = st;
  // Latched only once CR is up, so the faulty engine still starts normally. Testing it after the
  // CR update lets a COMRESET release an engine whose ST was cleared at least kEngineDelayNs ago.
  if (cr_ && faults_.stuckEngine) engineStuck_ = true;
  SettleLink(now);
  if (running_ && now >= running_->doneAtNs) {
    // One Settle finishes at most one command. The next slot's time counts from now, not from when
    // the previous one was due.
    if (FinishCommand()) ProcessCommands();
  }
}

// A deadline of 0 means nothing is pending. The steps run in link order, so one late access can
// pass through all three and leave only the final PxSSTS, with the PxSERR and PxIS bits of each
// step accumulated.
void SataPort::SettleLink(uint64_t now) {
  if (!device_) return;
  if (cominitAtNs_ != 0 && now >= cominitAtNs_) {
    cominitAtNs_ = 0;
    ssts_ = 0x1;  // device presence detected, PHY communication not yet established
    if (!faults_.noCominit) {
      serr_ |= kSerrDiagX;
      is_ |= kIsPcs;
      tfd_ = kAtaBusy;
    }
  }
  if (phyReadyAtNs_ != 0 && now >= phyReadyAtNs_) {
    phyReadyAtNs_ = 0;
    // The SPD limit in PxSCTL caps the speed, and 0 means no limit: limit 1 on a generation 3
    // device gives PxSSTS 0x113.
    uint32_t limit = (sctl_ >> 4) & 0xF;
    uint32_t speed = device_->Speed();
    if (limit != 0 && limit < speed) speed = limit;
    ssts_ = 0x100 | (speed << 4) | 0x3;
    serr_ |= kSerrDiagN;
    is_ |= kIsPrcs;
  }
  if (signatureAtNs_ != 0 && now >= signatureAtNs_) {
    signatureAtNs_ = 0;
    // Under this fault the link reads as up, but PxTFD keeps the 0x7F set by the COMRESET and
    // PxSIG its old value.
    if (faults_.noCominit) return;
    Completion signature;
    signature.status = device_->ResetStatus();
    // The signature's low byte travels in the count and the rest in the LBA: 0xEB140101 becomes
    // count 0x01 and LBA 0xEB1401.
    signature.count = static_cast<uint16_t>(device_->Signature() & 0xFF);
    signature.lba = device_->Signature() >> 8;
    sig_ = device_->Signature();
    tfd_ = signature.status;
    PostFis(kD2hOffset, D2hFis(0, signature));
    is_ |= kIsDhrs;
  }
}

// The callers set the PxIS bits themselves, so an event still shows there when its FIS is dropped
// because FR is off.
void SataPort::PostFis(uint16_t offset, const std::array<uint8_t, kRegisterFisBytes>& fis) {
  if (!fr_) return;
  if (!bus_.DmaWrite(ReceivedFisBase() + offset, fis.data(), fis.size())) is_ |= kIsHbfs;
}

uint32_t SataPort::ReadRegister(uint16_t offset) {
  switch (offset) {
    case kClb: return clb_ & ~0x3FFu;
    case kClbu: return clbu_;
    case kFb: return fb_ & ~0xFFu;
    case kFbu: return fbu_;
    case kIs: return is_;
    case kIe: return ie_;
    // FR and CR live in fr_ and cr_, not in cmd_, because they lag behind the bits that control
    // them.
    case kCmd: return (cmd_ & ~(kCmdFr | kCmdCr)) | (fr_ ? kCmdFr : 0) | (cr_ ? kCmdCr : 0);
    case kTfd: return busy_ ? (tfd_ & ~0xFFu) | kAtaBusy : tfd_;
    case kSig: return sig_;
    case kSsts: return ssts_;
    case kSctl: return sctl_;
    case kSerr: return serr_;
    case kSact: return sact_;
    case kCi: return ci_;
    default: return storage_[(offset / 4) % storage_.size()];
  }
}

// Settling applies whatever is due, so even a peek can finish a command and start the next one.
uint32_t SataPort::Peek(uint16_t offset) {
  Settle();
  return ReadRegister(offset & ~3);
}

uint32_t SataPort::Read(uint16_t offset, uint8_t bytes) {
  Settle();
  uint32_t value = 0;
  for (uint8_t i = 0; i < bytes; ++i) {
    uint16_t at = static_cast<uint16_t>(offset + i);
    value |= ((ReadRegister(at & ~3) >> (8 * (at & 3))) & 0xFF) << (8 * i);
  }
  return value;
}

void SataPort::Write(uint16_t offset, uint8_t bytes, uint32_t value) {
  Settle();
  // Split the access into the dwords it touches; each register sees the lanes written.
  for (uint8_t i = 0; i < bytes;) {
    // A two-byte write of 0xABCD at 0x12 reaches PxIS as value 0xABCD0000 with lanes 0xFFFF0000,
    // leaving its low half alone.
    uint16_t at = static_cast<uint16_t>(offset + i);
    uint16_t dword = at & ~3;
    uint32_t lanes = 0, lanesValue = 0;
    for (; i < bytes && ((offset + i) & ~3) == dword; ++i) {
      int shift = 8 * ((offset + i) & 3);
      lanes |= 0xFFu << shift;
      lanesValue |= ((value >> (8 * i)) & 0xFF) << shift;
    }
    WriteRegister(dword, lanesValue, lanes);
  }
}

void SataPort::WriteRegister(uint16_t offset, uint32_t value, uint32_t lanes) {
  auto merge = [&](uint32_t old) { return (old & ~lanes) | (value & lanes); };
  switch (offset) {
    case kClb: clb_ = merge(clb_); break;
    case kClbu: clbu_ = merge(clbu_); break;
    case kFb: fb_ = merge(fb_); break;
    case kFbu: fbu_ = merge(fbu_); break;
    case kIs: is_ &= ~(value & lanes); break;
    case kIe: ie_ = merge(ie_); break;
    case kCmd: {
      uint32_t before = cmd_;
      cmd_ = merge(cmd_) & ~(kCmdFr | kCmdCr);
      // Only a real change restarts a timer; rewriting the same PxCMD value does not delay FR or
      // CR.
      if ((before ^ cmd_) & kCmdFre) freChangedNs_ = bus_.Now();
      if ((before ^ cmd_) & kCmdSt) {
        stChangedNs_ = bus_.Now();
        if (!(cmd_ & kCmdSt)) ci_ = 0;  // stopping the engine drops the issued commands
      }
      break;
    }
    case kTfd:
    case kSig:
    case kSsts: break;  // read-only
    case kSctl: {
      // Taken before the merge, so that only leaving DET 1 schedules a link start; other PxSCTL
      // writes schedule nothing.
      bool wasReset = (sctl_ & 0xF) == 1;
      sctl_ = merge(sctl_);
      if ((sctl_ & 0xF) == 1) {
        // COMRESET: the link is down while DET stays 1; the engine and the device let go.
        if ((ssts_ & 0xF) == 0x3) {
          serr_ |= kSerrDiagN;
          is_ |= kIsPrcs;
        }
        ssts_ = 0;
        tfd_ = 0x7F;
        busy_ = false;
        engineStuck_ = false;
        running_.reset();
        // Cancels a link start still under way, or its old deadlines would raise the link during
        // the new reset.
        cominitAtNs_ = phyReadyAtNs_ = signatureAtNs_ = 0;
      } else if (wasReset && device_) {
        // Each deadline builds on the one before. With no added delays, COMINIT comes 150 µs after
        // release, PHY ready at 200 µs, and the signature ResetNs later.
        cominitAtNs_ = bus_.Now() + kCominitDelayNs + faults_.cominitDelayNs;
        phyReadyAtNs_ = cominitAtNs_ + kPhyReadyDelayNs;
        signatureAtNs_ = phyReadyAtNs_ + device_->ResetNs() + faults_.resetLatencyNs;
      }
      break;
    }
    case kSerr: serr_ &= ~(value & lanes); break;
    case kSact: sact_ = merge(sact_); break;
    case kCi: ci_ |= value & lanes; break;
    default: storage_[(offset / 4) % storage_.size()] = merge(storage_[(offset / 4) % storage_.size()]); break;
  }
  // PxCMD counts as well as PxCI, because bits issued while ST was clear must start when ST is
  // set.
  if (offset == kCi || offset == kCmd) ProcessCommands();
}

void SataPort::ProcessCommands() {
  if (!(cmd_ & kCmdSt) || running_) return;
  for (int slot = 0; slot < 32; ++slot) {
    if (!(ci_ & (1u << slot))) continue;
    // RunSlot has three outcomes: false stops the engine, true with running_ set waits for that
    // command, and true without it means the slot is already over, so its bit clears here and the
    // scan goes on.
    if (!RunSlot(slot) || running_) return;
    ci_ &= ~(1u << slot);
  }
}

bool SataPort::RunSlot(int slot) {
  // No answer from a missing, resetting or busy device: the command stays issued.
  if (!device_ || (ssts_ & 0xF) != 0x3 || busy_) return false;
  // Headers are 32 bytes each, so slot 3 of a list at 0x100000 is at 0x100060.
  const uint64_t headerAddress = ((uint64_t{clbu_} << 32) | (clb_ & ~0x3FFu)) + 32ull * slot;
  uint8_t header[32];
  if (!bus_.DmaRead(headerAddress, header, sizeof header)) {
    is_ |= kIsHbfs;
    return false;
  }
  const uint32_t dw0 = Dword(header);
  const uint32_t prdtl = std::min(dw0 >> 16, kMaxPrdEntries);
  // CFL counts dwords: 5 gives 20 bytes, while 31 would give 124 and is capped to the buffer's 64.
  const uint32_t fisBytes = std::min<uint32_t>((dw0 & 0x1F) * 4, 64);
  const bool atapi = (dw0 & kHeaderAtapi) != 0;
  const bool hostToDevice = (dw0 & kHeaderWrite) != 0;
  const uint8_t headerPmPort = static_cast<uint8_t>((dw0 >> 12) & 0x0F);
  const uint64_t table = (uint64_t{Dword(header + 8)} | (uint64_t{Dword(header + 12)} << 32)) & ~0x7Full;
  uint8_t commandFis[64] = {};
  std::array<uint8_t, 16> packet{};
  if (!bus_.DmaRead(table, commandFis, fisBytes) ||
      (atapi && !bus_.DmaRead(table + kCommandTablePacket, packet.data(), packet.size()))) {
    is_ |= kIsHbfs;
    return false;
  }
  const RegisterFis fis = RegisterFis::Decode(commandFis);
  if (commandFis[0] != kFisRegisterH2D || !fis.isCommand) return true;  // a control FIS: nothing answers
  if (faults_.hangAll || (faults_.hangCommand && *faults_.hangCommand == fis.command)) {
    // Nothing is put in running_, so no deadline ends this; the busy check above refuses further
    // slots until a COMRESET clears busy_.
    busy_ = true;
    return false;
  }

  // The FIS goes out on the port-multiplier port the header names.
  SataDevice* target = device_->Route(headerPmPort);
  PrdDataPhase data(bus_, table + kCommandTablePrdt, prdtl, hostToDevice, faults_);
  RunningCommand command;
  command.slot = slot;
  command.headerAddress = headerAddress;
  command.pmPort = headerPmPort;
  // In both cases the device never sees the command, so no data moves.
  if (target == nullptr || (faults_.failCommand && *faults_.failCommand == fis.command)) {
    command.done = Completion::Failed(target == nullptr ? kAtaErrorAbort : faults_.failError);
  } else {
    // Data moves here, at issue time; only the reporting is delayed. Faults are therefore known
    // before a completion is scheduled.
    command.done = target->Execute(fis, packet, data);
    if (data.wrongDirection()) command.done = Completion::Failed(kAtaErrorAbort);
  }
  command.moved = data.moved();
  // Counted before the fault checks, so bytes moved ahead of a failed access are included.
  bytesMoved_ += data.moved();
  command.toHost = data.toHost();
  command.interruptEntryDone = data.interruptEntryDone();
  if (data.faulted()) {
    is_ |= kIsHbfs;
    return false;
  }
  if (data.crcFailed()) {
    serr_ |= kSerrDiagC | kSerrErrP;
    is_ |= kIsIfs;
    return false;
  }
  const uint64_t busyNs = target == nullptr ? 0 : target->CommandNs(fis, data.moved());
  // Even a zero-time command completes at the next Settle, not here.
  command.doneAtNs = bus_.Now() + busyNs + faults_.latencyNs;
  tfd_ = (tfd_ & ~0xFFu) | kAtaBusy;
  running_ = command;
  return true;
}

bool SataPort::FinishCommand() {
  // Copied and cleared first, so that ProcessCommands finds the port idle when Settle calls it
  // afterwards.
  const RunningCommand command = *running_;
  running_.reset();
  const Completion& done = command.done;
  uint8_t prdbc[4];
  // PRDBC is the header's second dword, little-endian: 512 bytes moved is written as 00 02 00 00.
  for (int i = 0; i < 4; ++i) prdbc[i] = static_cast<uint8_t>(command.moved >> (8 * i));
  if (!bus_.DmaWrite(command.headerAddress + 4, prdbc, sizeof prdbc)) is_ |= kIsHbfs;
  if (done.pioSetup) {
    PostFis(kPioSetupOffset, PioSetupFis(command.pmPort, done, command.moved, command.toHost));
    is_ |= kIsPss;
  }
  if (done.d2h) {
    PostFis(kD2hOffset, D2hFis(command.pmPort, done));
    is_ |= kIsDhrs;
  }
  if (command.interruptEntryDone) is_ |= kIsDps;
  tfd_ = (uint32_t{done.error} << 8) | done.status;
  if (done.dataShort && !(done.status & kAtaError)) is_ |= kIsOfs;
  if (done.status & kAtaError) {
    is_ |= kIsTfes;
    // Returning before the PxCI bit clears leaves the failed slot visible, and false keeps Settle
    // from starting another.
    return false;
  }
  ci_ &= ~(1u << command.slot);
  return true;
}

}  // namespace sim
