// The SATA controller model: its register file, its command engine and the devices behind it,
// driven through the bus as a driver would, with the command structures in host memory->
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sim/bus/bus.h"
#include "sim/chipset/sata_controller.h"
#include "sim/chipset/sata_resume_state.h"
#include "sim/storage/ata_disk.h"
#include "sim/storage/port_multiplier.h"
#include "tests/support/held_before_sleep.h"

namespace {

using sim::Bus;
using sim::SataController;
using sim::SataDeviceSpec;
using sim::SataOptions;
using sim::SataPort;
using sim::SataPortSpec;

// Install passes no base of its own, so this must equal the base the controller takes by default.
constexpr uint32_t kAbar = 0xFEB80000;

// The default of 1 MiB makes 2048 sectors of 512 bytes, a number the identify and past-the-end
// tests count on. The speed is the link generation that SSTS shows in bits 7:4.
SataPortSpec Device(SataDeviceSpec::Kind kind, uint64_t bytes = 1 << 20, uint8_t speed = 3) {
  SataPortSpec port;
  port.device.kind = kind;
  port.device.bytes = bytes;
  port.device.model = kind == SataDeviceSpec::Kind::Ata ? "TEST DISK" : "TEST DRIVE";
  port.device.speed = speed;
  return port;
}

// Port blocks start at 0x100 and are 0x80 apart, so offset 0x28 of port 2 lies at 0x228 from the
// base.
uint64_t PortRegister(int port, uint16_t offset) {
  return kAbar + 0x100 + 0x80 * port + offset;
}

// Host memory the HBA reaches by DMA: command list, received-FIS area, command table, data.
struct HostMemory {
  // The buffer is mapped at its own address in this process, so a DMA address is simply a pointer
  // value. The vector must not grow afterwards, or the mapping and base would point at freed
  // memory.
  explicit HostMemory(Bus& bus) : bytes(1 << 20) {
    // Rounding up to a page gives the command structures their alignment and lets a test close a
    // whole page at a page-aligned offset. Up to 4095 bytes at the end fall out of reach, so
    // offsets must stay clear of the full 1 MiB.
    base = (reinterpret_cast<uint64_t>(bytes.data()) + 0xFFF) & ~0xFFFull;
    bus.MapHostMemory(reinterpret_cast<uint64_t>(bytes.data()), bytes.size());
  }
  uint8_t* At(uint64_t offset) { return reinterpret_cast<uint8_t*>(base + offset); }
  uint64_t Address(uint64_t offset) const { return base + offset; }
  std::vector<uint8_t> bytes;
  uint64_t base = 0;
};

// The offsets keep the alignment AHCI asks for: 1 KiB for the command list, 256 bytes for the
// received-FIS area and 128 for the command table. The table has room for its entries up to kData.
constexpr uint64_t kCommandList = 0x0000;
constexpr uint64_t kReceivedFis = 0x0400;
constexpr uint64_t kCommandTable = 0x0800;
constexpr uint64_t kData = 0x10000;

// Commands are written with designated initializers; the fields left out keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

struct Command {
  uint8_t command = 0;
  uint8_t features = 0;
  uint64_t lba = 0;
  uint16_t count = 0;
  // Bit 6 selects LBA addressing. The port multiplier register commands replace the whole byte
  // with a port number.
  uint8_t device = 0x40;
  uint8_t pmPort = 0;
  bool write = false;
  std::vector<std::pair<uint64_t, uint32_t>> prds;  // (offset in host memory, bytes)
  // Copied into the table for every command, but flagged to the HBA as a packet only with command
  // 0xA0.
  std::array<uint8_t, 16> packet{};
};

// Longer than any command of the devices here takes, and than a COMRESET up to the signature.
constexpr uint64_t kCommandDoneNs = 50'000'000;
constexpr uint64_t kResetDoneNs = 30'000'000;

// A test calls Install, then StartPort, then Issue. All commands use slot 0 and one set of host
// structures, so a command must be finished or dropped before the next one is issued.
class SataModel : public ::testing::Test {
 protected:
  // A fresh bus with the controller and the host memory.
  void Install(std::vector<SataPortSpec> ports) {
    memory.reset();
    bus = std::make_unique<Bus>();
    memory = std::make_unique<HostMemory>(*bus);
    SataOptions options;
    options.ports = std::move(ports);
    // Set anew each time, since the old pointer belongs to the controller on the bus just
    // replaced.
    controller = &sim::InstallSataController(*bus, options);
  }
  uint32_t Reg(int port, uint16_t offset) { return static_cast<uint32_t>(bus->MemRead(PortRegister(port, offset), 4)); }
  void SetReg(int port, uint16_t offset, uint32_t value) { bus->MemWrite(PortRegister(port, offset), 4, value); }
  // The model's delays run on simulated time, so a test has to move the clock itself before it can
  // see their effect.
  void Wait(uint64_t ns) { bus->Advance(ns); }

  // Points port 0 at the host structures and starts it, as an AHCI driver does.
  void StartPort(int port = 0) {
    // Host pointers can lie above 4 GiB, so the upper halves of both addresses are needed as well.
    SetReg(port, SataPort::kClb, static_cast<uint32_t>(memory->Address(kCommandList)));
    SetReg(port, SataPort::kClbu, static_cast<uint32_t>(memory->Address(kCommandList) >> 32));
    SetReg(port, SataPort::kFb, static_cast<uint32_t>(memory->Address(kReceivedFis)));
    SetReg(port, SataPort::kFbu, static_cast<uint32_t>(memory->Address(kReceivedFis) >> 32));
    // FIS receive is enabled and given time to run before ST is set, the order AHCI requires. The
    // second wait lets the command engine report that it runs.
    SetReg(port, SataPort::kCmd, SataPort::kCmdFre);
    Wait(SataPort::kEngineDelayNs);
    SetReg(port, SataPort::kCmd, SataPort::kCmdFre | SataPort::kCmdSt);
    Wait(SataPort::kEngineDelayNs);
  }

  // Builds the header, the command FIS and the PRD table for slot 0, issues it and lets enough
  // time pass for it to end. Failures are not checked here; the caller reads them from CI, TFD and
  // IS.
  void Issue(const Command& c, int port = 0) {
    // Cleared so that a FIS found afterwards came from this command; tests also check that a FIS
    // did not arrive by finding zero.
    std::memset(memory->At(kReceivedFis), 0, 256);
    uint8_t* header = memory->At(kCommandList);
    std::memset(header, 0, 32);
    // The FIS length is 5 dwords; bit 5 marks a packet command, bit 6 a write, bits 15:12 the
    // multiplier port and the upper half the number of PRD entries. A write with two entries gives
    // 0x00020045.
    uint32_t dw0 = 5 | (c.command == 0xA0 ? 0x20u : 0) | (c.write ? 0x40u : 0) | (uint32_t{c.pmPort} << 12) |
                   (static_cast<uint32_t>(c.prds.size()) << 16);
    std::memcpy(header, &dw0, 4);
    uint64_t table = memory->Address(kCommandTable);
    // Bytes 4 to 7 before it stay zero from the memset: they are the byte count that the HBA fills
    // in and Prdbc reads.
    std::memcpy(header + 8, &table, 8);
    uint8_t* fis = memory->At(kCommandTable);
    // The PRD entries start at 0x80 and take 16 bytes each; clearing them too keeps entries of a
    // longer earlier command and the reserved dwords out.
    std::memset(fis, 0, 0x80 + 16 * c.prds.size());
    fis[0] = 0x27;
    // Bit 7 says that the FIS carries a command and not a device control update; the low bits
    // address the multiplier port, as in the header.
    fis[1] = static_cast<uint8_t>(0x80 | c.pmPort);
    fis[2] = c.command;
    fis[3] = c.features;
    // The LBA is split around the device byte: bits 23:0 go to bytes 4 to 6 and bits 47:24 to
    // bytes 8 to 10.
    for (int i = 0; i < 3; ++i) fis[4 + i] = static_cast<uint8_t>(c.lba >> (8 * i));
    fis[7] = c.device;
    for (int i = 0; i < 3; ++i) fis[8 + i] = static_cast<uint8_t>(c.lba >> (24 + 8 * i));
    fis[12] = static_cast<uint8_t>(c.count);
    fis[13] = static_cast<uint8_t>(c.count >> 8);
    std::memcpy(fis + 0x40, c.packet.data(), 16);
    for (size_t i = 0; i < c.prds.size(); ++i) {
      uint64_t address = memory->Address(c.prds[i].first);
      // The length is stored less one, so 512 becomes 511. An entry of 0 bytes would wrap to all
      // ones, so each entry needs at least one byte.
      uint32_t dw3 = c.prds[i].second - 1;
      std::memcpy(fis + 0x80 + 16 * i, &address, 8);
      std::memcpy(fis + 0x80 + 16 * i + 12, &dw3, 4);
    }
    // Comes last, because the HBA may fetch the header and table as soon as the slot is issued.
    SetReg(port, SataPort::kCi, 1);
    Wait(kCommandDoneNs);
    (void)Reg(port, SataPort::kCi);  // the poll that sees the command end
  }
  // The count of bytes moved stands in the second dword of the header, and Issue zeroes it for
  // each command.
  uint32_t Prdbc() {
    uint32_t value;
    std::memcpy(&value, memory->At(kCommandList + 4), 4);
    return value;
  }
  // Within the received-FIS area the PIO Setup FIS is at 0x20 and the device-to-host register FIS
  // at 0x40, so 0x42 is the status byte of the latter.
  uint8_t FisByte(uint64_t offset) { return *memory->At(kReceivedFis + offset); }

  std::unique_ptr<Bus> bus;
  std::unique_ptr<HostMemory> memory;
  SataController* controller = nullptr;
};

// --- Register file ---------------------------------------------------------------------------

TEST_F(SataModel, GlobalRegistersAndPciHeader) {
  Install({});
  // The port count in CAP is stored less one: 5 means six ports, which agrees with the six bits of
  // PI below.
  EXPECT_EQ(bus->MemRead(kAbar + SataController::kCap, 4), SataController::kCapabilities | 5u);
  EXPECT_EQ(bus->MemRead(kAbar + SataController::kPi, 4), 0x3Fu);
  EXPECT_EQ(bus->MemRead(kAbar + SataController::kVs, 4), 0x00010300u);
  EXPECT_EQ(bus->MemRead(kAbar + SataController::kEmLoc, 4), 0x01800010u);  // buffer at 0x600, 16 dwords
  // Bit 31 of GHC is AHCI enable, set here without any write to it.
  EXPECT_EQ(bus->MemRead(kAbar + SataController::kGhc, 4) & 0x80000000u, 0x80000000u);
  // A byte write of 0x47 must change the port count alone, to 7, and leave the other capabilities
  // as they were.
  bus->MemWrite(kAbar + SataController::kCap, 1, 0x47);  // the firmware sets NP for eight ports
  bus->MemWrite(kAbar + SataController::kVendorFc, 4, 0x00100800);
  EXPECT_EQ(bus->MemRead(kAbar + SataController::kCap, 4), SataController::kCapabilities | 7u);
  EXPECT_EQ(bus->MemRead(kAbar + SataController::kVendorFc, 4), 0x00100800u);

  // Each device has 32 KiB of the memory-mapped configuration space, so a shift by 15 selects
  // device 0x11, function 0.
  const uint64_t config = Bus::kEnhancedConfigBase | (0x11u << 15);
  // Class 01, subclass 06 and interface 01 mean a SATA controller in AHCI mode; the low byte is
  // the revision, 0x40.
  EXPECT_EQ(bus->MemRead(config + 0x08, 4), 0x01060140u);
  EXPECT_EQ(bus->MemRead(config + 0x24, 4), kAbar);
  // The OS moves ABAR: the block answers at the new base only.
  bus->MemWrite(config + 0x24, 4, 0xFEC01000);
  EXPECT_EQ(bus->MemRead(0xFEC01000 + SataController::kPi, 4), 0x3Fu);
  // Nothing decodes the old base any more, so the read comes back as all ones.
  EXPECT_EQ(bus->MemRead(kAbar + SataController::kPi, 4), 0xFFFFFFFFu);
}

TEST_F(SataModel, StatusAndSignatureComeFromTheAttachedDevice) {
  Install({Device(SataDeviceSpec::Kind::None), Device(SataDeviceSpec::Kind::Ata, 1 << 20, 3),
           Device(SataDeviceSpec::Kind::Atapi, 1 << 20, 1), Device(SataDeviceSpec::Kind::PortMultiplier, 0, 2)});
  struct Row {
    int port;
    uint32_t ssts;
    uint32_t sig;
  };
  // SSTS reads from the right as device detection, speed and power state: 0x113 is a device with
  // its link up, at generation 1, active. An empty port shows 0 and a signature of all ones.
  for (const Row& row :
       {Row{0, 0x000, 0xFFFFFFFF}, Row{1, 0x133, 0x00000101}, Row{2, 0x113, 0xEB140101}, Row{3, 0x133, 0x96690101}}) {
    EXPECT_EQ(Reg(row.port, SataPort::kSsts), row.ssts) << "port " << row.port;
    EXPECT_EQ(Reg(row.port, SataPort::kSig), row.sig) << "port " << row.port;
  }
}

TEST_F(SataModel, WriteOneToClearAndEngineBitsFollowAfterADelay) {
  Install({Device(SataDeviceSpec::Kind::Ata)});
  // Nothing pending at power-on; a COMRESET raises DIAG.X and DIAG.N, cleared one bit at a time.
  SetReg(0, SataPort::kSctl, 0x301);
  // While the detection field of SCTL holds 1 the link is kept down, so SSTS reads 0 even with a
  // disk attached.
  EXPECT_EQ(Reg(0, SataPort::kSsts), 0u);
  SetReg(0, SataPort::kSctl, 0x300);
  Wait(kResetDoneNs);
  // Bit 26 is DIAG.X and bit 16 DIAG.N. The write of bit 26 alone below must leave the other
  // standing.
  EXPECT_EQ(Reg(0, SataPort::kSerr), 0x04010000u);
  SetReg(0, SataPort::kSerr, 0x04000000);
  EXPECT_EQ(Reg(0, SataPort::kSerr), 0x00010000u);
  SetReg(0, SataPort::kSctl, 0x320);  // a speed limit of generation 2 holds at the next link-up
  // The limit in bits 7:4 has to stay in place through both writes of this COMRESET. The disk
  // could run at generation 3, so 0x123 shows that the limit was applied.
  SetReg(0, SataPort::kSctl, 0x321);
  SetReg(0, SataPort::kSctl, 0x320);
  Wait(kResetDoneNs);
  EXPECT_EQ(Reg(0, SataPort::kSsts), 0x123u);

  SetReg(0, SataPort::kCmd, SataPort::kCmdFre | SataPort::kCmdSt);
  // Bits 15 and 14 report that the command engine and FIS receive are running; they lag behind the
  // start bits by the engine delay.
  EXPECT_EQ(Reg(0, SataPort::kCmd) & 0xC000, 0u);
  Wait(SataPort::kEngineDelayNs);
  EXPECT_EQ(Reg(0, SataPort::kCmd) & 0xC000, 0xC000u);
  SetReg(0, SataPort::kCmd, SataPort::kCmdFre);
  // Only ST was cleared, and the running bit still stands. After the delay bit 15 drops, while bit
  // 14 stays because FRE is still set.
  EXPECT_EQ(Reg(0, SataPort::kCmd) & 0xC000, 0xC000u);
  Wait(SataPort::kEngineDelayNs);
  EXPECT_EQ(Reg(0, SataPort::kCmd) & 0xC000, 0x4000u);
}

TEST_F(SataModel, EnclosureTransmitClearsAfterADelayUnlessStuck) {
  // A bus of its own for each round, because Install has no way to pass transmitStuck.
  for (bool stuck : {false, true}) {
    Bus fresh;
    SataOptions options;
    options.transmitStuck = stuck;
    SataController& sata = sim::InstallSataController(fresh, options);
    // The message goes into the buffer before bit 8 of the control register starts the transmit.
    // Its second byte in memory is 0x0C, the one compared below.
    fresh.MemWrite(kAbar + 0x600, 4, 0x03040C00);
    fresh.MemWrite(kAbar + SataController::kEmCtl, 2, 0x100);
    EXPECT_EQ(fresh.MemRead(kAbar + SataController::kEmCtl, 4) & 0x100, 0x100u);
    fresh.Advance(SataController::kTransmitDelayNs);
    EXPECT_EQ(fresh.MemRead(kAbar + SataController::kEmCtl, 4) & 0x100, stuck ? 0x100u : 0u) << stuck;
    // The message counts as sent even when the transmit bit stays stuck. ASSERT stops here on an
    // empty list, before the next line indexes it.
    ASSERT_EQ(sata.transmitted().size(), 1u);
    EXPECT_EQ(sata.transmitted()[0][1], 0x0C);
  }
}

// --- Commands --------------------------------------------------------------------------------

TEST_F(SataModel, DmaWriteThenReadMovesSectorsThroughEveryPrdEntry) {
  Install({Device(SataDeviceSpec::Kind::Ata)});
  StartPort();
  for (int i = 0; i < 1024; ++i) *memory->At(kData + i) = static_cast<uint8_t>(i * 7 + 1);
  // The entries do not end on a sector boundary: the first takes 600 bytes, so the second sector
  // begins in it and ends in the other. The total is 600 + 424 = 1024, two sectors.
  Command write{.command = 0x35, .lba = 9, .count = 2, .write = true, .prds = {{kData, 600}, {kData + 600, 424}}};
  Issue(write);
  EXPECT_EQ(Reg(0, SataPort::kCi), 0u);
  EXPECT_EQ(Prdbc(), 1024u);
  // 0x34 is the type of the device-to-host register FIS. Status 0x50 is ready with neither BSY nor
  // ERR set, and TFD shows the same with a zero error byte.
  EXPECT_EQ(FisByte(0x40), 0x34);
  EXPECT_EQ(FisByte(0x42), 0x50);
  EXPECT_EQ(Reg(0, SataPort::kTfd), 0x50u);
  EXPECT_EQ(Reg(0, SataPort::kIs) & 1u, 1u);

  // The two buffers lie apart with a gap between them, so the second sector arrives in the right
  // place only if the second entry's address is used.
  Command read{.command = 0x25, .lba = 9, .count = 2, .prds = {{kData + 0x1000, 512}, {kData + 0x3000, 512}}};
  Issue(read);
  EXPECT_EQ(Prdbc(), 1024u);
  EXPECT_EQ(std::memcmp(memory->At(kData + 0x1000), memory->At(kData), 512), 0);
  EXPECT_EQ(std::memcmp(memory->At(kData + 0x3000), memory->At(kData + 512), 512), 0);
  // The same sectors through the 28-bit PIO read: PIO Setup FIS, no D2H FIS.
  Command pio{.command = 0x20, .lba = 10, .count = 1, .device = 0xE0, .prds = {{kData + 0x5000, 512}}};
  Issue(pio);
  // 0x5F is the type of the PIO Setup FIS. LBA 10 is the second of the two sectors written, so it
  // is compared with the data from offset 512 on.
  EXPECT_EQ(FisByte(0x20), 0x5F);
  EXPECT_EQ(FisByte(0x2F), 0x50);  // E_Status
  EXPECT_EQ(FisByte(0x40), 0x00);
  EXPECT_EQ(std::memcmp(memory->At(kData + 0x5000), memory->At(kData + 512), 512), 0);
}

// Memory the bus closes to bus masters (TSEG) is a master abort for the HBA: HBFS, the slot
// left issued, nothing moved either way.
TEST_F(SataModel, DmaIntoMemoryClosedToBusMastersAbortsWithAHostBusFatalError) {
  for (bool write : {false, true}) {
    Install({Device(SataDeviceSpec::Kind::Ata)});
    StartPort();
    constexpr uint64_t kClosed = 0x40000;
    // The pattern lets the loop below see any byte that reaches the closed page.
    std::memset(memory->At(kClosed), 0xA5, 1024);
    Issue(Command{.command = 0x35, .lba = 4, .count = 1, .write = true, .prds = {{kData, 512}}});  // zeros
    // The write above ended normally and left DHRS set; without this the check that DHRS is 0
    // would fail.
    SetReg(0, SataPort::kIs, 0xFFFFFFFF);
    // The closed page covers the second entry whole, while the first ends exactly where it begins.
    bus->CloseToBusMasters(memory->Address(kClosed), 0x1000);
    // The second entry runs into the closed page.
    Issue(Command{.command = static_cast<uint8_t>(write ? 0x35 : 0x25),
                  .lba = 4,
                  .count = 2,
                  .write = write,
                  .prds = {{kClosed - 512, 512}, {kClosed, 512}}});
    const char* what = write ? "write from it" : "read into it";
    EXPECT_EQ(Reg(0, SataPort::kIs) & SataPort::kIsHbfs, SataPort::kIsHbfs) << what;
    EXPECT_EQ(Reg(0, SataPort::kIs) & SataPort::kIsDhrs, 0u) << what;
    EXPECT_EQ(Reg(0, SataPort::kCi), 1u) << what;
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(*memory->At(kClosed + i), 0xA5) << what << " " << i;
    bus->OpenToBusMasters(memory->Address(kClosed));
    // Clearing ST drops the slot still issued. The wait lets the engine stop before the status is
    // cleared and ST is set again.
    SetReg(0, SataPort::kCmd, SataPort::kCmdFre);  // software clears ST to recover the port
    Wait(SataPort::kEngineDelayNs);
    SetReg(0, SataPort::kIs, 0xFFFFFFFF);
    SetReg(0, SataPort::kCmd, SataPort::kCmdFre | SataPort::kCmdSt);
    Wait(SataPort::kEngineDelayNs);
    // The same port has to finish a command again, which shows that the fatal error does not
    // outlast the restart.
    Issue(Command{.command = 0x25, .lba = 4, .count = 1, .prds = {{kData + 0x1000, 512}}});
    EXPECT_EQ(Reg(0, SataPort::kCi), 0u) << what;
    EXPECT_EQ(*memory->At(kData + 0x1000), 0) << what << ": the sector was not written";
  }
}

TEST_F(SataModel, ACommandHoldsBsyAndItsSlotForTheDeviceTime) {
  SataPortSpec port = Device(SataDeviceSpec::Kind::Ata);
  port.faults.latencyNs = 1'000'000;
  Install({port});
  StartPort();
  Command read{.command = 0x25, .lba = 0, .count = 1, .prds = {{kData, 512}}};
  std::memset(memory->At(kReceivedFis), 0, 256);
  Issue(read);  // settles the first command fully
  // Issued by hand: the slot, BSY and an empty FIS area until the device's time has passed.
  SetReg(0, SataPort::kCi, 1);
  // The header and table that Issue built are still in memory, so setting CI alone runs the same
  // read again. No time has passed yet, so the slot and BSY are both held.
  EXPECT_EQ(Reg(0, SataPort::kCi), 1u);
  EXPECT_EQ(Reg(0, SataPort::kTfd) & 0x80, 0x80u);
  *memory->At(kReceivedFis + 0x40) = 0;
  Wait(900'000);  // less than the latency alone
  EXPECT_EQ(Reg(0, SataPort::kCi), 1u);
  EXPECT_EQ(FisByte(0x40), 0x00);
  // Passes the rest of the latency, after which the slot, the FIS and the status are all expected
  // to have changed.
  Wait(kCommandDoneNs);
  EXPECT_EQ(Reg(0, SataPort::kCi), 0u);
  EXPECT_EQ(FisByte(0x40), 0x34);
  EXPECT_EQ(Reg(0, SataPort::kTfd), 0x50u);
}

TEST_F(SataModel, ComresetStepsThroughLinkDownCominitPhyReadyAndSignature) {
  Install({Device(SataDeviceSpec::Kind::Ata)});
  StartPort();
  SetReg(0, SataPort::kIs, 0xFFFFFFFF);
  SetReg(0, SataPort::kSctl, 0x001);
  // With the link held down the task file reads 0x7F, so BSY is clear although no device can
  // answer.
  EXPECT_EQ(Reg(0, SataPort::kTfd), 0x7Fu);
  EXPECT_EQ(Reg(0, SataPort::kIs) & SataPort::kIsPrcs, SataPort::kIsPrcs) << "PHY ready went away";
  // Both registers are cleared so that the checks after the release can compare whole values and
  // see only what the release raised.
  SetReg(0, SataPort::kIs, 0xFFFFFFFF);
  SetReg(0, SataPort::kSerr, 0xFFFFFFFF);
  SetReg(0, SataPort::kSctl, 0x000);
  Wait(SataPort::kCominitDelayNs);
  // Detection value 1 means that a device is present but the link is not ready yet; 3, below,
  // means that it is.
  EXPECT_EQ(Reg(0, SataPort::kSsts) & 0xF, 1u);
  EXPECT_EQ(Reg(0, SataPort::kTfd), 0x80u);
  EXPECT_EQ(Reg(0, SataPort::kSerr), SataPort::kSerrDiagX);
  EXPECT_EQ(Reg(0, SataPort::kIs), SataPort::kIsPcs);
  Wait(SataPort::kPhyReadyDelayNs);
  EXPECT_EQ(Reg(0, SataPort::kSsts) & 0xF, 3u);
  // PCS is still there from the step before, as nothing has cleared it, and PRCS joins it.
  EXPECT_EQ(Reg(0, SataPort::kIs), SataPort::kIsPcs | SataPort::kIsPrcs);
  EXPECT_EQ(Reg(0, SataPort::kTfd), 0x80u) << "BSY until the signature";
  Wait(kResetDoneNs);
  EXPECT_EQ(Reg(0, SataPort::kTfd), 0x50u);
  EXPECT_EQ(Reg(0, SataPort::kSig), 0x00000101u);
  // The signature arrives as a register FIS in host memory, which needs the FIS receive that
  // StartPort turned on.
  EXPECT_EQ(FisByte(0x40), 0x34);
}

TEST_F(SataModel, IdentifyCarriesTheModelString) {
  Install({Device(SataDeviceSpec::Kind::Ata, 1 << 20)});
  StartPort();
  Issue(Command{.command = 0xEC, .prds = {{kData, 512}}});
  EXPECT_EQ(Prdbc(), 512u);
  EXPECT_EQ(FisByte(0x20), 0x5F);
  std::string model;
  // Words 27 to 46 hold 40 characters, the first of each pair in the high byte, so the odd byte is
  // taken before the even one. The nine letters of the model are padded with 31 spaces.
  for (int i = 27 * 2; i < 47 * 2; i += 2) {
    model += static_cast<char>(*memory->At(kData + i + 1));
    model += static_cast<char>(*memory->At(kData + i));
  }
  EXPECT_EQ(model, "TEST DISK" + std::string(31, ' '));
  uint64_t sectors;
  // Word 100 is at byte 200, and 1 MiB divided by 512 gives 2048 sectors.
  std::memcpy(&sectors, memory->At(kData + 200), 8);  // words 100-103
  EXPECT_EQ(sectors, 2048u);
}

TEST_F(SataModel, ErrorsKeepTheSlotIssued) {
  struct Case {
    const char* name;
    uint8_t command;
    uint64_t lba;
    sim::SataFaults faults;
    // The error byte is above the status byte: 0x0451 is ABRT with ERR set, 0x1051 is an address
    // not found, and 0x0080 is BSY alone.
    uint32_t tfd;
    uint32_t isBits;  // of DHRS and TFES
  };
  // The disk ends at sector 2047, so a read of two sectors from there runs one past the end. The
  // hung command never reports, so neither interrupt bit is expected for it.
  const Case cases[] = {
      {"injected TFES", 0x25, 0, {.failCommand = 0x25}, 0x0451, SataPort::kIsDhrs | SataPort::kIsTfes},
      {"past the last sector", 0x25, 2047, {}, 0x1051, SataPort::kIsDhrs | SataPort::kIsTfes},
      {"unknown command", 0x99, 0, {}, 0x0451, SataPort::kIsDhrs | SataPort::kIsTfes},
      {"BSY never clears", 0x25, 0, {.hangCommand = 0x25}, 0x0080, 0},
  };
  for (const Case& c : cases) {
    SataPortSpec port = Device(SataDeviceSpec::Kind::Ata);
    port.faults = c.faults;
    Install({port});
    StartPort();
    Issue(Command{.command = c.command, .lba = c.lba, .count = 2, .prds = {{kData, 1024}}});
    EXPECT_EQ(Reg(0, SataPort::kCi), 1u) << c.name;
    EXPECT_EQ(Reg(0, SataPort::kTfd), c.tfd) << c.name;
    EXPECT_EQ(Reg(0, SataPort::kIs) & (SataPort::kIsDhrs | SataPort::kIsTfes), c.isBits) << c.name;
    // Stopping the engine drops the slot.
    SetReg(0, SataPort::kCmd, SataPort::kCmdFre);
    // No wait is needed: the slot goes with the write that clears ST, not when the engine reports
    // that it has stopped.
    EXPECT_EQ(Reg(0, SataPort::kCi), 0u) << c.name;
  }
}

TEST_F(SataModel, ComresetEndsAHangWithCominitAndASignatureUnlessInjected) {
  for (bool noCominit : {false, true}) {
    SataPortSpec port = Device(SataDeviceSpec::Kind::Atapi, 1 << 20, 1);
    // The drive hangs on 0xA1, the identify command for packet devices, so BSY is still set when
    // the COMRESET begins.
    port.faults.hangCommand = 0xA1;
    port.faults.noCominit = noCominit;
    Install({port});
    StartPort();
    Issue(Command{.command = 0xA1, .prds = {{kData, 512}}});
    EXPECT_EQ(Reg(0, SataPort::kTfd) & 0x80, 0x80u);
    SetReg(0, SataPort::kSctl, 0x001);
    SetReg(0, SataPort::kSctl, 0x000);
    EXPECT_EQ(Reg(0, SataPort::kSsts), 0u) << "the link is still training";
    Wait(kResetDoneNs);
    // The link comes up in both rounds. With noCominit what is absent is DIAG.X and the signature
    // FIS, so software that waits for either of them does not see it.
    EXPECT_EQ(Reg(0, SataPort::kSsts), 0x113u);
    EXPECT_EQ(Reg(0, SataPort::kTfd) & 0x80, 0u) << "a COMRESET clears BSY";
    EXPECT_EQ(Reg(0, SataPort::kSerr) & 0x04000000, noCominit ? 0u : 0x04000000u);
    EXPECT_EQ(FisByte(0x40), noCominit ? 0x00 : 0x34);
    if (!noCominit) {
      EXPECT_EQ(FisByte(0x45), 0x14);  // the ATAPI signature in LBA mid/high
      EXPECT_EQ(FisByte(0x46), 0xEB);
    }
  }
}

TEST_F(SataModel, AtapiPacketInquiryAndReadAndCheckCondition) {
  // The disc has 16 blocks of 2048 bytes, numbered 0 to 15.
  Install({Device(SataDeviceSpec::Kind::Atapi, 16 * 2048)});
  StartPort();
  Command inquiry{.command = 0xA0, .prds = {{kData, 36}}};
  // INQUIRY with an allocation length of 36 in byte 4, the same size as the one PRD entry.
  inquiry.packet = {0x12, 0, 0, 0, 36};
  Issue(inquiry);
  EXPECT_EQ(Reg(0, SataPort::kCi), 0u);
  EXPECT_EQ(Prdbc(), 36u);
  // Device type 5 is a CD or DVD drive; the product name starts at byte 16 of the inquiry data.
  EXPECT_EQ(*memory->At(kData), 0x05);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(memory->At(kData + 16)), 10), "TEST DRIVE");
  EXPECT_EQ(FisByte(0x20), 0x5F);
  EXPECT_EQ(FisByte(0x40), 0x34);

  Command read{.command = 0xA0, .prds = {{kData, 4096}}};
  // READ(10) keeps the block address in bytes 2 to 5 and the number of blocks in bytes 7 and 8,
  // high byte first.
  read.packet = {0x28, 0, 0, 0, 0, 14, 0, 0, 2};  // blocks 14 and 15
  Issue(read);
  EXPECT_EQ(Reg(0, SataPort::kCi), 0u);
  EXPECT_EQ(Prdbc(), 4096u);
  // The count is still 2, so the read starts at the last valid block and fails on the one after
  // it.
  read.packet[5] = 15;  // block 16 does not exist
  Issue(read);
  EXPECT_EQ(Reg(0, SataPort::kCi), 1u);
  // The error byte 0x54 has the sense key, 5, in its upper half and ABRT in bit 2; the status 0x51
  // has ERR set.
  EXPECT_EQ(Reg(0, SataPort::kTfd), 0x5451u);  // sense key ILLEGAL REQUEST, ABRT
}

TEST_F(SataModel, PortMultiplierRegistersAndTheDevicesBehindIt) {
  SataPortSpec pm = Device(SataDeviceSpec::Kind::PortMultiplier, 0);
  SataDeviceSpec disk = Device(SataDeviceSpec::Kind::Ata, 1 << 20, 2).device;
  // The place in the list is the port number behind the multiplier, so port 0 is empty and the
  // disk is on port 1.
  pm.device.pmPorts = {SataDeviceSpec{}, disk};
  Install({pm});
  StartPort();
  // 0xE4 reads a multiplier register: the register number goes in features, the port asked about
  // in device, and the command itself to control port 15. The value returns in the count byte and
  // then the three LBA bytes, so 0x123 arrives as 0x23 and 0x01.
  auto readPm = [&](uint8_t port, uint8_t reg) {
    Issue(Command{.command = 0xE4, .features = reg, .device = port, .pmPort = 15});
    return uint32_t{FisByte(0x4C)} | (uint32_t{FisByte(0x44)} << 8) | (uint32_t{FisByte(0x45)} << 16) |
           (uint32_t{FisByte(0x46)} << 24);
  };
  // Port 15 here selects the multiplier's own registers. For a device port, register 0 is its
  // SStatus, 1 its SError and 2 its SControl.
  EXPECT_EQ(readPm(15, 2), 2u);     // two device ports
  EXPECT_EQ(readPm(0, 0), 0u);      // nothing on port 0
  EXPECT_EQ(readPm(1, 0), 0x123u);  // a generation 2 disk on port 1
  // A COMRESET of port 1 through SControl: link down, then up with DIAG.X in its SError.
  Issue(Command{.command = 0xE8, .features = 2, .count = 0x01, .device = 1, .pmPort = 15});
  EXPECT_EQ(readPm(1, 0), 0u);
  Issue(Command{.command = 0xE8, .features = 2, .count = 0x00, .device = 1, .pmPort = 15});
  EXPECT_EQ(readPm(1, 0), 0x123u);
  EXPECT_EQ(readPm(1, 1), 0x04010000u);
  // A register write carries its low byte in count and the rest in the LBA. With count 0, LBA
  // 0x040100 makes 0x04010000, which clears exactly the two bits just read.
  Issue(Command{.command = 0xE8, .features = 1, .lba = 0x040100, .device = 1, .pmPort = 15});
  EXPECT_EQ(readPm(1, 1), 0u);

  // Addressed to port 1 instead of 15, the command goes through to the disk itself.
  Issue(Command{.command = 0xEC, .pmPort = 1, .prds = {{kData, 512}}});
  EXPECT_EQ(Reg(0, SataPort::kCi), 0u);
  EXPECT_EQ(Prdbc(), 512u);
  EXPECT_EQ(FisByte(0x21) & 0x0F, 1);  // the PIO Setup FIS names the port it came from
  Issue(Command{.command = 0xEC, .pmPort = 0, .prds = {{kData, 512}}});
  EXPECT_EQ(Reg(0, SataPort::kTfd), 0x0451u) << "an empty port answers with ABRT";
}

}  // namespace

namespace {

// S3 takes the identity and the implemented ports; after the resume each must be back as it was
// before sleep, and nothing else.
TEST(SataResumeState, S3TakesTheIdentityAndImplementedPortsAndEachMustBeBack) {
  Bus bus;
  SataOptions options;
  options.abar = kAbar;
  // Four ports give 0x0F in PI and 3 in the port count of CAP, the two values the report must show
  // as held before sleep.
  options.implementedPorts = 4;
  SataController& controller = sim::InstallSataController(bus, options);
  sim::SataResumeState state(controller);
  const test_support::HeldBeforeSleep before(state);
  state.LoseStateForS3();
  EXPECT_EQ(before.NotHeldAgain(),
            (std::vector<std::string>{"SATA 00:11.0: device ID holds 0x7800, before sleep 0x7801",
                                      "SATA 00:11.0: class code and revision holds 0x01018F40, before sleep 0x01060140",
                                      "SATA 00:11.0: PI holds 0x000000FF, before sleep 0x0000000F",
                                      "SATA 00:11.0: CAP.NP holds 0x07, before sleep 0x03"}));
  // Written only while unlocked, as the resume writes them.
  const uint64_t config = 0xE0000000 + (0x11u << 15);
  // Still locked, so this write must have no effect and the device ID stays 0x7800.
  bus.MemWrite(config + 0x02, 2, 0x7801);
  EXPECT_EQ(controller.Peek(0x02, 2), 0x7800u);
  // Bit 0 of configuration register 0x40 unlocks the identity; the same write of the device ID
  // then takes effect.
  bus.MemWrite(config + 0x40, 1, 0x01);
  bus.MemWrite(config + 0x02, 2, 0x7801);
  bus.MemWrite(config + 0x08, 4, 0x01060140);
  bus.MemWrite(kAbar + SataController::kPi, 1, 0x0F);
  // The port count is the low five bits of CAP, so the upper three bits of the byte are read back
  // and kept while the count is set to 3.
  bus.MemWrite(kAbar + SataController::kCap, 1, (controller.BlockRegister(SataController::kCap) & 0xE0) | 3);
  EXPECT_TRUE(before.NotHeldAgain().empty());
}

}  // namespace
