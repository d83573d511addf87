/*
 * Models a port multiplier's registers, with one Link per device port, indexed by port number.
 * Execute unpacks port, register and value from the FIS and goes through ReadRegister or
 * WriteRegister. Writing SControl changes SStatus, and Device looks at SStatus before handing out
 * a device, so the register state decides whether a port can be reached.
 */
#include "sim/storage/port_multiplier.h"

namespace sim {

namespace {

constexpr uint8_t kReadPortMultiplier = 0xE4;
constexpr uint8_t kWritePortMultiplier = 0xE8;
constexpr uint16_t kSStatus = 0;
constexpr uint16_t kSError = 1;
constexpr uint16_t kSControl = 2;
constexpr uint32_t kDetMask = 0x0F;
constexpr uint32_t kDiagXN = 0x04010000;  // COMINIT received, PhyRdy changed

}  // namespace

PortMultiplier::PortMultiplier(std::vector<std::unique_ptr<SataDevice>> devices) {
  for (auto& device : devices) {
    // A null device still gets a Link, so that later ports keep their numbers.
    Link link;
    link.device = std::move(device);
    LinkUp(link);
    link.serror = 0;  // the links came up at power-on; nothing is pending
    links_.push_back(std::move(link));
  }
}

void PortMultiplier::LinkUp(Link& link) {
  if (!link.device) {
    link.sstatus = 0;
    return;
  }
  // Speed 3 gives 0x133 and speed 1 gives 0x113; the low nibble 3 is what Device tests for.
  link.sstatus = 0x100 | (uint32_t{link.device->Speed()} << 4) | 0x3;
  link.serror |= kDiagXN;
}

SataDevice* PortMultiplier::Device(uint8_t port) {
  // The range test must come first, as it guards the index.
  if (port >= links_.size() || (links_[port].sstatus & kDetMask) != 0x3) return nullptr;
  return links_[port].device.get();
}

bool PortMultiplier::ReadRegister(uint8_t port, uint16_t reg, uint32_t& value) const {
  if (port == kControlPort) {
    static constexpr uint32_t kGeneral[] = {kProductId, kRevision, 0};
    if (reg > 2) return false;
    // The port count is known only at run time, so the table's third entry is never read.
    value = reg == 2 ? static_cast<uint32_t>(links_.size()) : kGeneral[reg];
    return true;
  }
  if (port >= links_.size()) return false;
  const Link& link = links_[port];
  switch (reg) {
    case kSStatus: value = link.sstatus; return true;
    case kSError: value = link.serror; return true;
    case kSControl: value = link.scontrol; return true;
    default: return false;
  }
}

bool PortMultiplier::WriteRegister(uint8_t port, uint16_t reg, uint32_t value) {
  // With five links, a write to control port 15 is refused here.
  if (port >= links_.size()) return false;
  Link& link = links_[port];
  switch (reg) {
    // Ones clear: 0x04010000 written with 0x00010000 leaves 0x04000000.
    case kSError: link.serror &= ~value; return true;
    case kSControl: {
      // Read before scontrol is overwritten: the link comes up only on leaving DET 1, so writing 0
      // to a running link raises no new SError bits.
      bool wasReset = (link.scontrol & kDetMask) == 1;
      link.scontrol = value;
      if ((value & kDetMask) == 1) {
        link.sstatus = 0;
      } else if (wasReset) {
        LinkUp(link);
      }
      return true;
    }
    default: return false;
  }
}

Completion PortMultiplier::Execute(const RegisterFis& fis, const std::array<uint8_t, 16>& packet, DataPhase& data) {
  (void)packet;
  (void)data;
  // This names the port whose register is meant, apart from the FIS's pmPort.
  const uint8_t port = fis.device & 0x0F;
  const uint16_t reg = fis.features;
  if (fis.command == kReadPortMultiplier) {
    uint32_t value = 0;
    if (!ReadRegister(port, reg, value)) return Completion::Failed(kAtaErrorAbort);
    Completion done;
    // Value 0x12345678 answers as count 0x78 and LBA 0x123456; the write below joins them the same
    // way.
    done.count = static_cast<uint16_t>(value & 0xFF);
    done.lba = value >> 8;
    return done;
  }
  if (fis.command == kWritePortMultiplier) {
    uint32_t value = static_cast<uint32_t>((fis.count & 0xFF) | ((fis.lba & 0xFFFFFF) << 8));
    if (!WriteRegister(port, reg, value)) return Completion::Failed(kAtaErrorAbort);
    return Completion{};
  }
  return Completion::Failed(kAtaErrorAbort);
}

}  // namespace sim
