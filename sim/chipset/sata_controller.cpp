/*
 * Models an AHCI controller as a PCI function with a memory-mapped register block, its ports and
 * the media behind them. The constructor builds the devices of each port from the options, fills
 * in the registers and maps the block at the configured base. Configuration writes can move the
 * block through Remap; memory accesses become offsets from abar_ and go either to a port object or
 * to the shared block_. Media with a file behind them are also listed in fileImages_, so that
 * KeepNewImages can reach them after the devices have taken them over.
 */
#include "sim/chipset/sata_controller.h"

#include <stdexcept>

#include "sim/bus/bus.h"
#include "sim/chipset/identity_lock.h"
#include "sim/parts/text.h"
#include "sim/storage/ata_disk.h"
#include "sim/storage/atapi_device.h"
#include "sim/storage/port_multiplier.h"

namespace sim {

namespace {

constexpr uint32_t kClassCodeAhci = 0x010601;
constexpr uint32_t kGhcAhciEnable = 0x80000000;
constexpr uint32_t kVersion = 0x00010300;
constexpr uint32_t kEmSupportLedSgpio = 0x00090000;

// Returns the medium for one device and lists it in fileImages when a file is behind it. The
// in-memory case returns early, so it is neither listed nor checked against the block size.
std::unique_ptr<DiskImage> OpenMedium(const SataDeviceSpec& spec, const SataOptions& options,
                                      std::vector<DiskImage*>& fileImages) {
  std::unique_ptr<DiskImage> medium;
  if (spec.userImage) {
    try {
      medium = DiskImage::UserFile(spec.image, spec.sizeFromImage ? std::nullopt : std::optional<uint64_t>(spec.bytes));
    } catch (const DiskImageError& error) {
      // The error is thrown again with the configuration key in front, so the message names the
      // setting that chose the file.
      throw DiskImageError(spec.key + ".image: " + error.what());
    }
  } else if (spec.image.empty() || options.imageFolder.empty()) {
    return DiskImage::InMemory(spec.bytes);
  } else {
    medium = DiskImage::InStateFolder(options.imageFolder, spec.image, spec.bytes, options.blankImages);
  }
  // A file of 3072 bytes is six disk blocks, but only one and a half ATAPI blocks, so it is
  // refused for an ATAPI device.
  const uint64_t block = spec.kind == SataDeviceSpec::Kind::Atapi ? 2048 : 512;
  if (medium->size() == 0 || medium->size() % block != 0) {
    // Only a user's image named without "bytes" gets here: the device takes the file's size.
    throw DiskImageError(spec.key + ".image: disk image " + Printable(spec.image, kShownPathLength) + " holds " +
                         std::to_string(medium->size()) + " bytes, not a whole number of " + std::to_string(block) +
                         "-byte blocks (without \"bytes\" the device is as large as its file)");
  }
  // The list does not own the medium. Moving the unique_ptr into the device leaves the address
  // unchanged, so the pointer holds as long as the medium lives.
  fileImages.push_back(medium.get());
  return medium;
}

std::unique_ptr<SataDevice> MakeDevice(const SataDeviceSpec& spec, const SataOptions& options,
                                       std::vector<DiskImage*>& fileImages) {
  switch (spec.kind) {
    case SataDeviceSpec::Kind::None: return nullptr;
    case SataDeviceSpec::Kind::Ata:
      return std::make_unique<AtaDisk>(OpenMedium(spec, options, fileImages), spec.model, spec.speed);
    case SataDeviceSpec::Kind::Atapi:
      return std::make_unique<AtapiDevice>(OpenMedium(spec, options, fileImages), spec.model, spec.speed);
    case SataDeviceSpec::Kind::PortMultiplier: {
      std::vector<std::unique_ptr<SataDevice>> devices;
      // Devices behind a multiplier are built by the same function, so their images join the same
      // list. A port of kind none adds a null entry, which keeps the later devices at their own
      // port numbers.
      for (const SataDeviceSpec& behind : spec.pmPorts) devices.push_back(MakeDevice(behind, options, fileImages));
      return std::make_unique<PortMultiplier>(std::move(devices));
    }
  }
  return nullptr;
}

}  // namespace

SataDeviceSpec::Kind ParseSataDeviceKind(const std::string& text) {
  if (text == "none") return SataDeviceSpec::Kind::None;
  if (text == "ata") return SataDeviceSpec::Kind::Ata;
  if (text == "atapi") return SataDeviceSpec::Kind::Atapi;
  if (text == "pm") return SataDeviceSpec::Kind::PortMultiplier;
  throw std::invalid_argument("a SATA device is none, ata, atapi or pm, not '" + text + "'");
}

// The inverse of ParseSataDeviceKind; a new kind needs the same word in both.
std::string SataDeviceKindName(SataDeviceSpec::Kind kind) {
  switch (kind) {
    case SataDeviceSpec::Kind::None: return "none";
    case SataDeviceSpec::Kind::Ata: return "ata";
    case SataDeviceSpec::Kind::Atapi: return "atapi";
    case SataDeviceSpec::Kind::PortMultiplier: return "pm";
  }
  return "";
}

SataController::SataController(Bus& bus, const SataOptions& options)
    : ConfigSpace(0, kDeviceId, kRevision), bus_(bus), options_(options) {
  if (options_.ports.size() > SataOptions::kMaxPorts)
    throw std::invalid_argument("a SATA controller has at most 8 ports");
  // The lower limit matters below: with 0 ports, the port count minus one would wrap and set all
  // the bits of the capability register.
  if (options_.implementedPorts < 1 || options_.implementedPorts > SataOptions::kMaxPorts) {
    throw std::invalid_argument("a SATA controller implements 1 to 8 ports");
  }
  Poke(0x04, 2, 0x0007);  // I/O, memory, bus master: the enumeration enabled it
  // Only the middle byte of the class code is replaced: sub-class 0x06 gives 0x010601 again.
  // Writing three bytes from 0x09 leaves the revision at 0x08 alone.
  Poke(0x09, 3, (kClassCodeAhci & 0xFF00FF) | (uint32_t{options_.subClass} << 8));
  // Port objects are made up to the maximum, even past the implemented ones, so ReadBlock and
  // WriteBlock can index the whole port range without a null check.
  for (size_t p = 0; p < SataOptions::kMaxPorts; ++p) {
    const SataPortSpec spec = p < options_.ports.size() ? options_.ports[p] : SataPortSpec{};
    ports_.push_back(std::make_unique<SataPort>(bus_, MakeDevice(spec.device, options_, fileImages_), spec.faults));
  }
  // The low bits hold the number of ports minus one, while kPi has one bit for each port: 6 ports
  // give 5 here and 0x3F there.
  block_.Store(kCap, 4, kCapabilities | (options_.implementedPorts - 1u));
  block_.Store(kGhc, 4, kGhcAhciEnable);
  block_.Store(kPi, 4, (1u << options_.implementedPorts) - 1);
  block_.Store(kEmCtl, 4, kEmSupportLedSgpio);
  // The base class is called by name to store the BAR without this class's Write, so the block is
  // mapped once, by the Remap that follows.
  ConfigSpace::Write(kBar5, 4, options_.abar & kBar5Mask);
  Remap(options_.abar & kBar5Mask);
}

void SataController::KeepNewImages() {
  for (DiskImage* image : fileImages_) image->Keep();
}

// Puts the identity, capability and ports-implemented registers at their reset values, with all
// eight ports reported again. Poke is used because Write would apply the identity lock. The
// mapping, the PHY entries and the port objects are not touched.
void SataController::LoseState() {
  Poke(0x02, 2, kResetDeviceId);
  Poke(0x08, 4, kResetClassCode << 8 | kRevision);
  Poke(0x2C, 4, 0);
  Poke(0x34, 1, 0);
  for (uint16_t reg = kIdentityUnlock; reg < 0x50; reg += 4) Poke(reg, 4, 0);
  block_.Store(kCap, 4, kCapabilities | (SataOptions::kMaxPorts - 1u));
  block_.Store(kPi, 4, (1u << SataOptions::kMaxPorts) - 1);
}

// A controller replaced on the bus takes its register block with it, and only its own.
SataController::~SataController() {
  bus_.UnmapMmio(*this);
}

void SataController::Remap(uint32_t abar) {
  bus_.UnmapMmio(*this);
  abar_ = 0;
  // An all-ones base is the usual BAR sizing probe, not an address. The block then stays off the
  // bus with abar_ at 0.
  if (abar == 0 || abar == kBar5Mask) return;
  abar_ = abar;
  bus_.MapMmio(abar_, kRegisterBlockBytes, *this);
}

std::array<uint32_t, 2> SataController::phy(uint16_t selector) const {
  const std::array<uint32_t, 2>* found = phy_.Find(selector);
  // A selector with no entry reads as two zero words.
  return found == nullptr ? std::array<uint32_t, 2>{} : *found;
}

// The PHY data words answer for the entry register 0x80 selects; lanes outside them are storage.
uint32_t SataController::Read(uint16_t reg, uint8_t bytes) {
  uint32_t value = ConfigSpace::Read(reg, bytes);
  const std::array<uint32_t, 2> words = phy(static_cast<uint16_t>(Peek(kPhySelect, 2)));
  for (uint8_t i = 0; i < bytes; ++i) {
    const uint16_t at = static_cast<uint16_t>(reg + i);
    if (!IsPhyData(at)) continue;
    const uint32_t word = words[(at - kPhyData) / 4];
    // Replaces one byte lane of the result: with the word 0x11223344, the byte at kPhyData + 1 is
    // 0x33.
    value = (value & ~(0xFFu << (8 * i))) | (((word >> (8 * ((at - kPhyData) % 4))) & 0xFF) << (8 * i));
  }
  return value;
}

void SataController::Write(uint16_t reg, uint8_t bytes, uint32_t value) {
  constexpr std::array<LockedRegister, 4> kIdentity = {{{0x02, 2}, {0x08, 4}, {0x2C, 4}, {0x34, 1}}};
  // Taken before the write is stored, so the data goes to the entry that was selected when the
  // write began.
  const uint16_t selector = static_cast<uint16_t>(Peek(kPhySelect, 2));
  WriteWithIdentityLock(*this, (Peek(kIdentityUnlock, 1) & 1) != 0, kIdentity,
                        [&] { ConfigSpace::Write(reg, bytes, value); });
  for (uint8_t i = 0; i < bytes; ++i) {
    const uint16_t at = static_cast<uint16_t>(reg + i);
    if (!IsPhyData(at)) continue;
    uint32_t& word = phy_[selector][(at - kPhyData) / 4];
    const uint32_t shift = 8 * ((at - kPhyData) % 4);
    word = (word & ~(0xFFu << shift)) | (((value >> (8 * i)) & 0xFF) << shift);
  }
  // True for a write that touches even one byte of the BAR; the whole register is then read back
  // and checked.
  if (reg < kBar5 + 4 && reg + bytes > kBar5) {
    uint32_t bar = Peek(kBar5, 4) & kBar5Mask;
    Poke(kBar5, 4, bar);  // a 32-bit memory BAR: the low bits read 0
    // A sizing probe leaves abar_ at 0, so writing the old base back counts as a change and maps
    // the block again.
    if (bar != abar_) Remap(bar);
  }
}

uint64_t SataController::MmioRead(uint64_t address, uint8_t bytes) {
  uint64_t offset = address - abar_;
  // The block functions work on at most 32 bits, so an 8-byte access is split into two halves, low
  // half first.
  if (bytes == 8)
    return ReadBlock(static_cast<uint16_t>(offset), 4) |
           (uint64_t{ReadBlock(static_cast<uint16_t>(offset + 4), 4)} << 32);
  return ReadBlock(static_cast<uint16_t>(offset), bytes);
}

void SataController::MmioWrite(uint64_t address, uint8_t bytes, uint64_t value) {
  uint64_t offset = address - abar_;
  if (bytes == 8) {
    WriteBlock(static_cast<uint16_t>(offset), 4, static_cast<uint32_t>(value));
    WriteBlock(static_cast<uint16_t>(offset + 4), 4, static_cast<uint32_t>(value >> 32));
    return;
  }
  WriteBlock(static_cast<uint16_t>(offset), bytes, static_cast<uint32_t>(value));
}

uint32_t SataController::ReadBlock(uint16_t offset, uint8_t bytes) {
  const uint16_t portEnd = kPortBase + kPortStride * SataOptions::kMaxPorts;
  if (offset >= kPortBase && offset < portEnd) {
    // Offset kPortBase + 2 * kPortStride + 8 reaches register 8 of port 2.
    return ports_[(offset - kPortBase) / kPortStride]->Read((offset - kPortBase) % kPortStride, bytes);
  }
  // No timer clears the transmit bit: the elapsed time is checked when a register outside the
  // ports is read. With transmitStuck set, the bit stays on however long firmware polls.
  if (transmitStartedNs_ && !options_.transmitStuck && bus_.Now() - *transmitStartedNs_ >= kTransmitDelayNs) {
    transmitStartedNs_.reset();
    block_.Store(kEmCtl, 4, block_.Load(kEmCtl, 4) & ~kEmTransmit);
  }
  uint32_t value = static_cast<uint32_t>(block_.Load(offset, bytes));
  // Read-only registers answer their fixed values on every lane they cover.
  auto fixed = [&](uint16_t reg, uint32_t content) {
    for (uint8_t i = 0; i < bytes; ++i) {
      uint16_t at = static_cast<uint16_t>(offset + i);
      if (at >= reg && at < reg + 4) {
        value = (value & ~(0xFFu << (8 * i))) | (((content >> (8 * (at - reg))) & 0xFF) << (8 * i));
      }
    }
  };
  // Writes to these registers still land in block_; only what is read is overridden.
  fixed(kVs, kVersion);
  // Both fields count 32-bit words, hence the divisions by 4: the buffer's offset is in the upper
  // half and its size in the lower.
  fixed(kEmLoc, (uint32_t{kEnclosureBufferOffset / 4} << 16) | (kEnclosureBufferBytes / 4));
  // The AHCI enable bit reads 1 even after firmware has written it as 0.
  fixed(kGhc, static_cast<uint32_t>(block_.Load(kGhc, 4)) | kGhcAhciEnable);
  return value;
}

void SataController::WriteBlock(uint16_t offset, uint8_t bytes, uint32_t value) {
  const uint16_t portEnd = kPortBase + kPortStride * SataOptions::kMaxPorts;
  if (offset >= kPortBase && offset < portEnd) {
    ports_[(offset - kPortBase) / kPortStride]->Write((offset - kPortBase) % kPortStride, bytes, value);
    return;
  }
  // Sampled before the store, so that a change of the transmit bit from 0 to 1 can be told from a
  // write that finds it already set, which sends no message.
  const uint32_t emBefore = static_cast<uint32_t>(block_.Load(kEmCtl, 4));
  block_.Store(offset, bytes, value);
  // The reset bit is dropped before the value is stored back, so firmware polling it sees the
  // reset done at once.
  uint32_t em = static_cast<uint32_t>(block_.Load(kEmCtl, 4)) & ~kEmReset;
  if ((em & kEmTransmit) && !(emBefore & kEmTransmit)) {
    transmitStartedNs_ = bus_.Now();
    std::array<uint8_t, kEnclosureBufferBytes> message{};
    // The message is copied here, so later writes to the buffer do not alter what was recorded as
    // sent.
    for (uint16_t i = 0; i < kEnclosureBufferBytes; ++i) message[i] = block_[kEnclosureBufferOffset + i];
    transmitted_.push_back(message);
  }
  block_.Store(kEmCtl, 4, em);
}

// Brings up the ports that have an owner, as a driver would, through the bus. The controller must
// therefore be mapped at abar() before this runs.
void StartSataOwners(Bus& bus, SataController& controller, const SataOptions& options) {
  for (size_t p = 0; p < options.ports.size(); ++p) {
    if (!options.ports[p].owner) continue;
    const SataOwnerSpec& owner = *options.ports[p].owner;
    const uint64_t block = uint64_t{controller.abar()} + SataController::kPortBase + SataController::kPortStride * p;
    bus.MemWrite(block + SataPort::kClb, 4, owner.clb);
    bus.MemWrite(block + SataPort::kClbu, 4, owner.clbu);
    bus.MemWrite(block + SataPort::kFb, 4, owner.fb);
    bus.MemWrite(block + SataPort::kFbu, 4, owner.fbu);
    // The command list and FIS addresses are in place before FIS receive is enabled, and that
    // comes before the start bit, as AHCI requires. Reading the register first keeps its other
    // bits.
    bus.MemWrite(block + SataPort::kCmd, 4,
                 bus.MemRead(block + SataPort::kCmd, 4) | SataPort::kCmdSud | SataPort::kCmdFre);
    // Simulated time must pass between the two steps, and again after the start, to cover the
    // engine's delay.
    bus.Advance(SataPort::kEngineDelayNs);
    bus.MemWrite(block + SataPort::kCmd, 4, bus.MemRead(block + SataPort::kCmd, 4) | SataPort::kCmdSt);
    bus.Advance(SataPort::kEngineDelayNs);
  }
}

SataController& InstallSataController(Bus& bus, const SataOptions& options) {
  return bus.AddPciFunction<SataController>(SataController::kLocation, bus, options);
}

}  // namespace sim
