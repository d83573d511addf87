#include "sim/chipset/sata_port.h"

#include <algorithm>

namespace sim {

namespace {

constexpr uint16_t kPioSetupOffset = 0x20;
constexpr uint16_t kD2hOffset = 0x40;
constexpr uint16_t kCommandTablePacket = 0x40;
constexpr uint16_t kCommandTablePrdt = 0x80;
constexpr uint32_t kMaxPrdEntries = 65535;

uint32_t Dword(const uint8_t* bytes) {
  return uint32_t{bytes[0]} | (uint32_t{bytes[1]} << 8) | (uint32_t{bytes[2]} << 16) | (uint32_t{bytes[3]} << 24);
}

// The PRD table of one command as the data phase walks it.
class PrdDataPhase : public DataPhase {
 public:
  PrdDataPhase(Bus& bus, uint64_t table, uint32_t entries) : bus_(bus), table_(table), entries_(entries) {}

  size_t ToHost(const uint8_t* data, size_t bytes) override { return Move(const_cast<uint8_t*>(data), bytes, true); }
  size_t FromHost(uint8_t* data, size_t bytes) override { return Move(data, bytes, false); }

  uint32_t moved() const { return moved_; }
  bool faulted() const { return faulted_; }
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
    length_ = (dw3 & 0x3FFFFF) + 1;
    interrupt_ = (dw3 & 0x80000000u) != 0;
    used_ = 0;
    return true;
  }

  size_t Move(uint8_t* data, size_t bytes, bool toHost) {
    size_t done = 0;
    while (done < bytes && !faulted_) {
      if (!loaded_ || used_ == length_) {
        if (loaded_) ++index_;
        loaded_ = LoadEntry();
        if (!loaded_) break;
      }
      size_t chunk = std::min<size_t>(bytes - done, length_ - used_);
      bool ok =
          toHost ? bus_.DmaWrite(base_ + used_, data + done, chunk) : bus_.DmaRead(base_ + used_, data + done, chunk);
      if (!ok) {
        faulted_ = true;
        break;
      }
      used_ += static_cast<uint32_t>(chunk);
      done += chunk;
      moved_ += static_cast<uint32_t>(chunk);
      if (used_ == length_ && interrupt_) interruptDone_ = true;
    }
    return done;
  }

  Bus& bus_;
  uint64_t table_;
  uint32_t entries_;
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

std::array<uint8_t, kRegisterFisBytes> PioSetupFis(uint8_t pmPort, const Completion& done, uint32_t bytes) {
  std::array<uint8_t, kRegisterFisBytes> fis{};
  fis[0] = kFisPioSetup;
  fis[1] = static_cast<uint8_t>(0x20 | (pmPort & 0x0F));  // data moves device to host
  fis[2] = kAtaReady | kAtaSeekComplete | kAtaDataRequest;
  fis[15] = done.status;  // E_Status: the status once the data phase ends
  fis[16] = static_cast<uint8_t>(bytes);
  fis[17] = static_cast<uint8_t>(bytes >> 8);
  return fis;
}

}  // namespace

SataPort::SataPort(Bus& bus, std::unique_ptr<SataDevice> device, SataFaults faults)
    : bus_(bus), device_(std::move(device)), faults_(faults) {
  if (device_) {
    // Power-on: the link trained and the device sent its signature before anyone looked.
    ssts_ = 0x100 | (uint32_t{device_->Speed()} << 4) | 0x3;
    sig_ = device_->Signature();
    tfd_ = device_->ResetStatus();
  }
}

void SataPort::Settle() {
  const uint64_t now = bus_.Now();
  bool fre = (cmd_ & kCmdFre) != 0;
  if (fr_ != fre && now - freChangedNs_ >= kEngineDelayNs) fr_ = fre;
  bool st = (cmd_ & kCmdSt) != 0;
  if (cr_ != st && now - stChangedNs_ >= kEngineDelayNs && !engineStuck_) cr_ = st;
  if (cr_ && faults_.stuckEngine) engineStuck_ = true;
  if (linkUpAtNs_ && now >= *linkUpAtNs_) {
    linkUpAtNs_.reset();
    LinkUp();
  }
}

void SataPort::LinkUp() {
  if (!device_) return;
  uint32_t limit = (sctl_ >> 4) & 0xF;
  uint32_t speed = device_->Speed();
  if (limit != 0 && limit < speed) speed = limit;
  ssts_ = 0x100 | (speed << 4) | 0x3;
  busy_ = false;
  if (faults_.noCominit) return;
  serr_ |= kSerrDiagX | kSerrDiagN;
  Completion signature;
  signature.status = device_->ResetStatus();
  signature.count = static_cast<uint16_t>(device_->Signature() & 0xFF);
  signature.lba = device_->Signature() >> 8;
  sig_ = device_->Signature();
  tfd_ = signature.status;
  PostFis(kD2hOffset, D2hFis(0, signature));
  is_ |= kIsDhrs;
}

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
      bool wasReset = (sctl_ & 0xF) == 1;
      sctl_ = merge(sctl_);
      if ((sctl_ & 0xF) == 1) {
        // COMRESET: the link is down while DET stays 1; the engine lets go.
        ssts_ = 0;
        engineStuck_ = false;
        linkUpAtNs_.reset();
      } else if (wasReset) {
        linkUpAtNs_ = bus_.Now() + kLinkUpDelayNs;
      }
      break;
    }
    case kSerr: serr_ &= ~(value & lanes); break;
    case kSact: sact_ = merge(sact_); break;
    case kCi: ci_ |= value & lanes; break;
    default: storage_[(offset / 4) % storage_.size()] = merge(storage_[(offset / 4) % storage_.size()]); break;
  }
  if (offset == kCi || offset == kCmd) ProcessCommands();
}

void SataPort::ProcessCommands() {
  if (!(cmd_ & kCmdSt)) return;
  for (int slot = 0; slot < 32; ++slot) {
    if (!(ci_ & (1u << slot))) continue;
    if (!RunSlot(slot)) return;
    ci_ &= ~(1u << slot);
  }
}

bool SataPort::RunSlot(int slot) {
  // No answer from a missing, resetting or busy device: the command stays issued.
  if (!device_ || (ssts_ & 0xF) != 0x3 || busy_) return false;
  const uint64_t headerAddress = ((uint64_t{clbu_} << 32) | (clb_ & ~0x3FFu)) + 32ull * slot;
  uint8_t header[32];
  if (!bus_.DmaRead(headerAddress, header, sizeof header)) {
    is_ |= kIsHbfs;
    return false;
  }
  const uint32_t dw0 = Dword(header);
  const uint32_t prdtl = std::min(dw0 >> 16, kMaxPrdEntries);
  const uint64_t table = (uint64_t{Dword(header + 8)} | (uint64_t{Dword(header + 12)} << 32)) & ~0x7Full;
  uint8_t commandFis[64];
  std::array<uint8_t, 16> packet{};
  if (!bus_.DmaRead(table, commandFis, sizeof commandFis) ||
      !bus_.DmaRead(table + kCommandTablePacket, packet.data(), packet.size())) {
    is_ |= kIsHbfs;
    return false;
  }
  const RegisterFis fis = RegisterFis::Decode(commandFis);
  if (commandFis[0] != kFisRegisterH2D || !fis.isCommand) return true;  // a control FIS: nothing answers

  SataDevice* target = device_->Route(fis.pmPort);

  PrdDataPhase data(bus_, table + kCommandTablePrdt, prdtl);
  Completion done;
  if (faults_.hangCommand && *faults_.hangCommand == fis.command) {
    busy_ = true;
    return false;
  }
  if (target == nullptr || (faults_.failCommand && *faults_.failCommand == fis.command)) {
    done = Completion::Failed(kAtaErrorAbort);
  } else {
    done = target->Execute(fis, packet, data);
  }

  uint8_t prdbc[4];
  for (int i = 0; i < 4; ++i) prdbc[i] = static_cast<uint8_t>(data.moved() >> (8 * i));
  if (!bus_.DmaWrite(headerAddress + 4, prdbc, sizeof prdbc)) is_ |= kIsHbfs;
  if (data.faulted()) {
    is_ |= kIsHbds;
    return false;
  }
  if (done.pioSetup) {
    PostFis(kPioSetupOffset, PioSetupFis(fis.pmPort, done, data.moved()));
    is_ |= kIsPss;
  }
  if (done.d2h) {
    PostFis(kD2hOffset, D2hFis(fis.pmPort, done));
    is_ |= kIsDhrs;
  }
  if (data.interruptEntryDone()) is_ |= kIsDps;
  tfd_ = (uint32_t{done.error} << 8) | done.status;
  if (done.dataShort && !(done.status & kAtaError)) is_ |= kIsOfs;
  if (done.status & kAtaError) {
    is_ |= kIsTfes;
    return false;
  }
  return true;
}

}  // namespace sim
