// AhciSmm's service natively against the SATA controller model: the initialisation, StartPort and
// the two command operations, the owner's registers around every operation, and the safe forms.
#include <vector>

#include "ahci_fixture.h"
#include "platform/guids.h"
#include "sim/parts/text.h"

// Fault sets are written with designated initializers; the fields left out keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace ahci_test {
namespace {

using sim::SataDeviceSpec;
using sim::SataPortSpec;

SataPortSpec Attached(SataDeviceSpec::Kind kind, uint64_t bytes = 1 << 20) {
  SataPortSpec port;
  port.device.kind = kind;
  port.device.bytes = bytes;
  port.device.model = kind == SataDeviceSpec::Kind::Ata ? "NATIVE DISK" : "NATIVE DRIVE";
  return port;
}

struct Owner {
  uint32_t clb, clbu, fb, fbu;
};
// The OS's command list and FIS area, both below 4 GiB.
constexpr Owner kOwnerBelow4GiB{0x0E000000, 0, 0x0E000800, 0};

class AhciService : public AhciFixture {
 protected:
  uint64_t PortRegisterAddress(uint8_t port, uint32_t offset) { return kAbar + 0x100 + 0x80u * port + offset; }
  uint32_t Reg(uint8_t port, uint32_t offset) {
    return static_cast<uint32_t>(bus.MemRead(PortRegisterAddress(port, offset), 4));
  }
  // The OS running the port on its own command list and FIS area.
  void RunOwner(uint8_t port, const Owner& owner) {
    bus.MemWrite(PortRegisterAddress(port, kPxClb), 4, owner.clb);
    bus.MemWrite(PortRegisterAddress(port, kPxClbu), 4, owner.clbu);
    bus.MemWrite(PortRegisterAddress(port, kPxFb), 4, owner.fb);
    bus.MemWrite(PortRegisterAddress(port, kPxFbu), 4, owner.fbu);
    bus.MemWrite(PortRegisterAddress(port, kPxCmd), 4, kPxCmdSud | kPxCmdFre);
    bus.Advance(sim::SataPort::kEngineDelayNs);
    bus.MemWrite(PortRegisterAddress(port, kPxCmd), 4, kPxCmdSud | kPxCmdFre | kPxCmdSt);
    bus.Advance(sim::SataPort::kEngineDelayNs);
  }
  // An ATA disk with these faults on port 0, the port running under the OS's `owner`.
  AhciSmmService& FaultyDiskRunBy(const sim::SataFaults& faults, const Owner& owner) {
    SataPortSpec disk = Attached(SataDeviceSpec::Kind::Ata);
    disk.faults = faults;
    sata = &UseModel({disk});
    AhciSmmService& r = Record();
    RunOwner(0, owner);
    return r;
  }
  Owner OwnerNow(uint8_t port) { return {Reg(port, kPxClb), Reg(port, kPxClbu), Reg(port, kPxFb), Reg(port, kPxFbu)}; }
  AhciCommand Dma(uint8_t opcode, uint32_t lba, uint16_t sectors, uint32_t buffer) {
    AhciCommand command{};
    command.Buffer = buffer;
    command.ByteCount = sectors * 512u;
    command.Command = opcode;
    command.SectorCount = sectors;
    command.Device = 0x40;
    command.LbaLow = static_cast<UINT8>(lba);
    command.LbaMid = static_cast<UINT8>(lba >> 8);
    command.LbaHigh = static_cast<UINT8>(lba >> 16);
    return command;
  }
  uint32_t HeaderDw0() { return *reinterpret_cast<uint32_t*>(At(record.CommandList)); }
  // A wait of thousands of passes: its accesses are counted, not traced, and the watchdog's
  // period starts afresh.
  void LongWaitAhead() {
    bus.Trace().SetEnabled(false);
    bus.SetWatchdog(sim::Bus::kDefaultWatchdogNs);
  }

  sim::SataController* sata = nullptr;  // FaultyDiskRunBy's model
};

void ExpectOwner(const Owner& seen, const Owner& want, const std::string& when) {
  EXPECT_EQ(seen.clb, want.clb) << when;
  EXPECT_EQ(seen.clbu, want.clbu) << when;
  EXPECT_EQ(seen.fb, want.fb) << when;
  EXPECT_EQ(seen.fbu, want.fbu) << when;
}

// --- Initialisation --------------------------------------------------------------------------

TEST_F(AhciService, InitialisationPublishesTheRecordOnlyInAhciOrRaidMode) {
  const struct {
    uint8_t subClass;
    EfiStatus status;
  } cases[] = {{0x01, EFI_NOT_FOUND}, {0x06, EFI_SUCCESS}, {0x04, EFI_SUCCESS}};
  for (const auto& c : cases) {
    sim::SataOptions options;
    options.subClass = c.subClass;
    bus.RemovePciFunction(sim::SataController::kLocation);
    sim::InstallSataController(bus, options);
    gAhciSmmService = AhciSmmService{};
    EXPECT_EQ(AhciSmmInit(nullptr, firmware.systemTable()), c.status) << sim::Hex(c.subClass);
    EFI_SMM_SYSTEM_TABLE* smst = smm.smst();
    void* published = nullptr;
    for (UINTN i = 0; i < smst->NumberOfTableEntries; ++i) {
      if (sim::SameGuid(smst->SmmConfigurationTable[i].VendorGuid, kAhciSmmServiceGuid)) {
        published = smst->SmmConfigurationTable[i].VendorTable;
      }
    }
    if (c.status == EFI_SUCCESS) {
      EXPECT_EQ(published, &gAhciSmmService);
      EXPECT_EQ(gAhciSmmService.AhciBase, 0u);
      EXPECT_EQ(gAhciSmmService.StartPort, &AhciStartPort);
      EXPECT_EQ(gAhciSmmService.ReceivedFis % 256, 0u);
      EXPECT_EQ(gAhciSmmService.CommandList % 1024, 0u);
      EXPECT_EQ(gAhciSmmService.CommandTable, gAhciSmmService.CommandList + 0x80);
      for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(At(gAhciSmmService.ReceivedFis)[i], 0) << "FIS byte " << i;
      for (uint32_t i = 0; i < 0x400; ++i) ASSERT_EQ(At(gAhciSmmService.CommandList)[i], 0) << "command byte " << i;
    } else {
      EXPECT_EQ(published, nullptr) << "sub-class 0x01 (IDE) publishes nothing";
    }
  }
}

// A failed initialisation publishes nothing and gives back both DMA blocks: the copy is
// discarded, so a block it kept would be lost for the life of the platform.
TEST_F(AhciService, AFailedInitialisationPublishesNothingAndKeepsNoBlock) {
  const struct {
    const char* service;
    uint64_t nth;
    EfiStatus status;
  } cases[] = {
      {"AllocatePool", 2, EFI_OUT_OF_RESOURCES},  // block B
      {"LocateProtocol", 1, EFI_NOT_FOUND},
      {"SmmBase.GetSmstLocation", 1, EFI_NOT_FOUND},  // no system table to publish in
      {"Smst.SmmInstallConfigurationTable", 1, EFI_DEVICE_ERROR},
  };
  UseModel({});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.service);
    const size_t entriesBefore = smm.smst()->NumberOfTableEntries;
    firmware.FailCall(c.service, c.nth, c.status);
    EXPECT_EQ(AhciSmmInit(nullptr, firmware.systemTable()), c.status);
    EXPECT_EQ(smm.smst()->NumberOfTableEntries, entriesBefore);
    for (const sim::PoolBlock& block : firmware.pool().Outstanding().blocks) {
      EXPECT_NE(block.type, EfiReservedMemoryType) << "a DMA block of " << block.size << " bytes is kept";
    }
  }
}

// A pool service that hands out a block running past 4 GiB, and remembers what it is given back.
void* gReturnedBlock = nullptr;
EfiStatus EFIAPI AllocateAcross4GiB(EFI_MEMORY_TYPE, UINTN, void** Buffer) {
  *Buffer = reinterpret_cast<void*>(uintptr_t{0xFFFFFF00});
  return EFI_SUCCESS;
}
EfiStatus EFIAPI RememberFreedBlock(void* Buffer) {
  gReturnedBlock = Buffer;
  return EFI_SUCCESS;
}

// The HBA takes 32-bit addresses only: a block that does not lie wholly below 4 GiB is given back,
// never filled, and the initialisation fails without publishing.
TEST_F(AhciService, ABlockRunningPast4GiBIsGivenBackAndNothingIsPublished) {
  UseModel({});
  EFI_BOOT_SERVICES* bootServices = firmware.systemTable()->BootServices;
  const auto allocate = bootServices->AllocatePool;
  const auto free = bootServices->FreePool;
  bootServices->AllocatePool = AllocateAcross4GiB;
  bootServices->FreePool = RememberFreedBlock;
  const size_t entriesBefore = smm.smst()->NumberOfTableEntries;
  const EfiStatus status = AhciSmmInit(nullptr, firmware.systemTable());
  bootServices->AllocatePool = allocate;
  bootServices->FreePool = free;
  EXPECT_EQ(status, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(gReturnedBlock, reinterpret_cast<void*>(uintptr_t{0xFFFFFF00}));
  EXPECT_EQ(smm.smst()->NumberOfTableEntries, entriesBefore);
}

TEST(AhciCarving, BuffersLieInsideTheirBlocksAtAlignedAndOddAddresses) {
  const struct {
    uint32_t block;
    uint32_t receivedFis;  // in block A
    uint32_t commandList;  // in block B
    uint32_t commandTable;
  } cases[] = {
      {0x40001000, 0x40001100, 0x40001400, 0x40001480},  // 1 KiB aligned
      {0x400010F0, 0x40001100, 0x40001400, 0x40001480},  // low byte 0xF0: A + 0x10
      {0x400013F0, 0x40001400, 0x40001400, 0x40001480},  // low ten bits 0x3F0: B + 0x10, B + 0x90
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReceivedFisIn(c.block), c.receivedFis) << sim::Hex(c.block);
    EXPECT_EQ(CommandListIn(c.block), c.commandList) << sim::Hex(c.block);
    EXPECT_EQ(CommandTableIn(c.block), c.commandTable) << sim::Hex(c.block);
  }
}

// --- Commands and the owner ------------------------------------------------------------------

TEST_F(AhciService, SectorsRoundTripAndTheOwnerGetsEveryBaseRegisterBack) {
  const Owner owners[] = {
      kOwnerBelow4GiB,                                   // the owner's structures below 4 GiB
      {0x0E000000, 0x00000001, 0x0E000800, 0x00000002},  // the owner's structures above 4 GiB
  };
  for (const Owner& owner : owners) {
    UseModel({Attached(SataDeviceSpec::Kind::Ata)});
    AhciSmmService& r = Record();
    r.AhciBase = 0;
    RunOwner(0, owner);
    ASSERT_EQ(r.StartPort(&r, 0), EFI_SUCCESS);
    ExpectOwner(OwnerNow(0), owner, "after StartPort");

    const uint32_t out = Allocate(1024);
    const uint32_t in = Allocate(1024);
    for (int i = 0; i < 1024; ++i) At(out)[i] = static_cast<uint8_t>(i * 13 + 5);
    AhciCommand write = Dma(0x35, 100, 2, out);
    ASSERT_EQ(r.ExecuteDataCommand(&r, &write, 0, kAhciDirectPort, 0, 1), EFI_SUCCESS);
    EXPECT_EQ(write.ByteCount, 1024u);
    EXPECT_EQ(write.Buffer, out) << "the caller's Buffer is left unchanged";
    ExpectOwner(OwnerNow(0), owner, "after the write");

    AhciCommand read = Dma(0x25, 100, 2, in);
    ASSERT_EQ(r.ExecuteDataCommand(&r, &read, 0, kAhciDirectPort, 0, 0), EFI_SUCCESS);
    EXPECT_EQ(read.ByteCount, 1024u);
    EXPECT_EQ(std::memcmp(At(in), At(out), 1024), 0);
    ExpectOwner(OwnerNow(0), owner, "after the read");

    AhciCommand flush{};
    flush.Command = 0xEA;
    flush.Device = 0x40;
    EXPECT_EQ(r.ExecuteNonDataCommand(&r, &flush, 0, kAhciDirectPort, 0), EFI_SUCCESS);
    ExpectOwner(OwnerNow(0), owner, "after the flush");
    EXPECT_EQ(Reg(0, kPxCmd) & (kPxCmdSt | kPxCmdFre), 0u) << "a command leaves the port stopped";
    ASSERT_EQ(r.StartPort(&r, 0), EFI_SUCCESS);
    EXPECT_EQ(Reg(0, kPxCmd) & 0xC011, 0xC011u) << "StartPort hands it back running";
  }
}

TEST_F(AhciService, PacketCommandsSetTheAtapiBitWhateverTheDeviceType) {
  UseModel({Attached(SataDeviceSpec::Kind::Atapi, 8 * 2048)});
  AhciSmmService& r = Record();
  RunOwner(0, kOwnerBelow4GiB);
  ASSERT_EQ(r.StartPort(&r, 0), EFI_SUCCESS);
  const uint32_t buffer = Allocate(2048);
  const struct {
    uint32_t deviceType;
    uint8_t packet;
    uint32_t bytes;
  } cases[] = {{0, 0x12, 36}, {1, 0x28, 2048}};
  for (const auto& c : cases) {
    AhciCommand command{};
    command.Buffer = buffer;
    command.ByteCount = c.bytes;
    command.Command = 0xA0;
    command.AtapiPacket[0] = c.packet;
    command.AtapiPacket[4] = c.packet == 0x12 ? 36 : 0;
    command.AtapiPacket[8] = c.packet == 0x28 ? 1 : 0;
    EXPECT_EQ(r.ExecuteDataCommand(&r, &command, 0, kAhciDirectPort, c.deviceType, 0), EFI_SUCCESS);
    EXPECT_EQ(command.ByteCount, c.bytes);
    EXPECT_EQ(HeaderDw0() & 0x60, 0x20u) << "A set, W clear; device type " << c.deviceType;
    EXPECT_EQ(std::memcmp(At(r.CommandTable + 0x40), command.AtapiPacket, 16), 0);
  }
}

TEST_F(AhciService, ATaskFileErrorReportsTheBytesMovedAndGivesThePortBack) {
  sim::SataFaults faults;
  faults.failCommand = 0x25;
  AhciSmmService& r = FaultyDiskRunBy(faults, kOwnerBelow4GiB);
  ASSERT_EQ(r.StartPort(&r, 0), EFI_SUCCESS);
  AhciCommand read = Dma(0x25, 0, 1, Allocate(512));
  EXPECT_EQ(r.ExecuteDataCommand(&r, &read, 0, kAhciDirectPort, 0, 0), EFI_DEVICE_ERROR);
  EXPECT_EQ(read.ByteCount, 0u);
  EXPECT_EQ(Reg(0, kPxIs), 0u) << "the aborted wait cleared PxIS";
  ExpectOwner(OwnerNow(0), kOwnerBelow4GiB, "after the failure");
}

TEST_F(AhciService, AHungCommandTimesOutAtTheShortLimitAndTheNextOneResetsTheBusyPort) {
  sim::SataFaults faults;
  faults.hangCommand = 0x25;
  AhciSmmService& r = FaultyDiskRunBy(faults, kOwnerBelow4GiB);
  ASSERT_EQ(r.StartPort(&r, 0), EFI_SUCCESS);
  AhciCommand read = Dma(0x25, 0, 1, Allocate(512));
  const uint64_t start = bus.Now();
  EXPECT_EQ(r.ExecuteDataCommand(&r, &read, 0, kAhciDirectPort, 0, 0), EFI_DEVICE_ERROR);
  const double seconds = static_cast<double>(bus.Now() - start) / 1e9;
  EXPECT_GT(seconds, 4.5) << "device type 0 waits 2 × 5000 passes of about 466 µs";
  EXPECT_LT(seconds, 5.5) << "not the long limit";
  ExpectOwner(OwnerNow(0), kOwnerBelow4GiB, "after the time-out");
  EXPECT_EQ(Reg(0, kPxTfd) & 0x80, 0x80u) << "the device is still busy";

  AhciCommand flush{};
  flush.Command = 0xEA;
  EXPECT_EQ(r.ExecuteNonDataCommand(&r, &flush, 0, kAhciDirectPort, 0), EFI_SUCCESS)
      << "the busy port was reset at the link first";
  ExpectOwner(OwnerNow(0), kOwnerBelow4GiB, "after the reset");
}

TEST_F(AhciService, NestedTakeOverThroughAPortMultiplierKeepsTheOwnersBaseRegisters) {
  // The engine will not stop, so the take-over resets the port through the multiplier, whose
  // register accesses take the port over again from inside the first take-over.
  SataPortSpec pm = Attached(SataDeviceSpec::Kind::PortMultiplier, 0);
  pm.device.pmPorts = {SataDeviceSpec{}, Attached(SataDeviceSpec::Kind::Ata).device};
  pm.faults.stuckEngine = true;
  UseModel({pm});
  AhciSmmService& r = Record();
  const Owner owner{0x0E000000, 0x00000003, 0x0E000800, 0x00000004};
  RunOwner(0, owner);
  ASSERT_EQ(r.StartPort(&r, 0), EFI_SUCCESS);
  AhciCommand identify{};
  const uint32_t buffer = Allocate(512);
  identify.Buffer = buffer;
  identify.ByteCount = 512;
  identify.Command = 0xEC;
  EXPECT_EQ(r.ExecuteDataCommand(&r, &identify, 0, 1, 0, 0), EFI_SUCCESS);
  EXPECT_EQ(identify.ByteCount, 512u);
  ExpectOwner(OwnerNow(0), owner, "after the nested take-over");
  EXPECT_EQ(gAhciEngine.TakeOverDepth, 0);
  EXPECT_EQ(gAhciEngine.ResetGuard, 0);
}

// --- Safe forms ------------------------------------------------------------------------------

TEST_F(AhciService, RefusedOperationsTouchNothing) {
  UseModel({Attached(SataDeviceSpec::Kind::Ata)});
  const uint64_t smram = smm.smram().base();
  const uint32_t buffer = Allocate(512);
  struct Case {
    const char* what;
    uint64_t ahciBase;
    uint8_t port;
    uint8_t pmPort;
    uint64_t bufferAddress;
    uint32_t bytes;
  };
  const Case cases[] = {
      {"before any StartPort", 0, 0, kAhciDirectPort, buffer, 512},
      {"register block in SMRAM", smram, 0, kAhciDirectPort, buffer, 512},
      {"register block across SMRAM's start", smram - 0x800, 0, kAhciDirectPort, buffer, 512},
      {"a port the block does not have", kAbar, 32, kAhciDirectPort, buffer, 512},
      {"a multiplier port the field cannot carry", kAbar, 0, 0x10, buffer, 512},
      {"a buffer above 4 GiB", kAbar, 0, kAhciDirectPort, 0x100000000ull, 512},
      {"a buffer running past 4 GiB", kAbar, 0, kAhciDirectPort, 0xFFFFFF00ull, 512},
      {"more than the PRD room carries", kAbar, 0, kAhciDirectPort, 0x10000000, 0x2C000001},
      // A caller passing on an outside request must not have SMRAM read onto disk or written over.
      {"a buffer in SMRAM", kAbar, 0, kAhciDirectPort, smram + 0x1000, 512},
      {"a buffer running into SMRAM", kAbar, 0, kAhciDirectPort, smram - 256, 512},
  };
  for (const Case& c : cases) {
    AhciSmmService& r = Record();
    r.AhciBase = c.ahciBase;
    AhciCommand command = Dma(0x25, 0, 1, 0);
    command.Buffer = c.bufferAddress;
    command.ByteCount = c.bytes;
    bus.Trace().Clear();
    EXPECT_EQ(r.ExecuteDataCommand(&r, &command, c.port, c.pmPort, 0, 0), EFI_DEVICE_ERROR) << c.what;
    if (c.ahciBase != kAbar || c.port >= 32 || c.pmPort != kAhciDirectPort) {
      EXPECT_EQ(r.ExecuteNonDataCommand(&r, &command, c.port, c.pmPort, 0), EFI_DEVICE_ERROR) << c.what;
    }
    { EXPECT_TRUE(bus.Trace().All().empty()) << c.what << ": " << bus.Trace().All().size() << " accesses"; }
    EXPECT_EQ(command.ByteCount, c.bytes) << c.what;
  }
}

// The edges of what the command operations accept: a transfer of exactly the PRD room (176
// entries of 4 MiB), one ending exactly at 4 GiB, and the multiplier's control port 15, which a
// directly attached device answers too. FLUSH CACHE EXT moves no data, so nothing is transferred.
TEST_F(AhciService, TransfersUpToTheirLimitsAreAccepted) {
  const struct {
    const char* what;
    uint64_t buffer;
    uint32_t bytes;
    uint8_t pmPort;
  } cases[] = {
      {"the whole PRD room", 0x10000000, 0x2C000000, kAhciDirectPort},
      {"a buffer ending at 4 GiB", 0xFFFFFE00, 0x200, kAhciDirectPort},
      {"the control port 15", 0x10000000, 0x200, 0x0F},
  };
  for (const auto& c : cases) {
    AhciSmmService& r = FaultyDiskRunBy({}, kOwnerBelow4GiB);
    ASSERT_EQ(r.StartPort(&r, 0), EFI_SUCCESS) << c.what;
    AhciCommand flush{};
    flush.Command = 0xEA;
    flush.Buffer = c.buffer;
    flush.ByteCount = c.bytes;
    EXPECT_EQ(r.ExecuteDataCommand(&r, &flush, 0, c.pmPort, 0, 0), EFI_SUCCESS) << c.what;
    EXPECT_EQ(flush.ByteCount, 0u) << c.what << ": the HBA moved nothing";
  }
}

TEST_F(AhciService, AhciBaseIsUsableOnlyWhenSetAndItsBlockLiesBelow4GiBOutsideSmram) {
  const struct {
    uint64_t base;
    bool usable;
  } cases[] = {
      {0, false},          {kAbar, true}, {0x1'00000000ull | kAbar, true},  // only the low 32 bits are used
      {0xFFFFEF00, true},                                                   // the block ends exactly at 4 GiB
      {0xFFFFEF04, false}, {0x1, true},                                     // any value but 0 is a base once set
  };
  for (const auto& c : cases) EXPECT_EQ(AhciBaseUsable(c.base), c.usable) << sim::Hex(c.base);
}

TEST_F(AhciService, StartPortLearnsOnlyABarOutsideSmramAndKeepsWhatItLearned) {
  sim::SataController& sata = UseModel({Attached(SataDeviceSpec::Kind::Ata)});
  AhciSmmService& r = Record();
  r.AhciBase = 0;
  const uint64_t bar5 = sim::Bus::kEnhancedConfigBase | (0x11u << 15) | 0x24;
  const uint32_t smram = static_cast<uint32_t>(smm.smram().base());

  bus.MemWrite(bar5, 4, smram);
  bus.Trace().Clear();
  EXPECT_EQ(r.StartPort(&r, 0), EFI_DEVICE_ERROR);
  EXPECT_EQ(r.AhciBase, 0u);
  EXPECT_EQ(bus.Trace().All().size(), 1u) << "only BAR 5 was read";

  bus.MemWrite(bar5, 4, kAbar);
  EXPECT_EQ(r.StartPort(&r, 0), EFI_SUCCESS);
  EXPECT_EQ(r.AhciBase, kAbar);
  bus.Trace().Clear();
  EXPECT_EQ(r.StartPort(&r, 32), EFI_DEVICE_ERROR) << "a port the register block does not have";
  EXPECT_TRUE(bus.Trace().All().empty());
  bus.MemWrite(bar5, 4, 0xFEC01000);  // the OS moves the controller
  EXPECT_EQ(sata.abar(), 0xFEC01000u);
  EXPECT_EQ(r.StartPort(&r, 0), EFI_SUCCESS);
  EXPECT_EQ(r.AhciBase, kAbar) << "the base learned first is kept";
}

// --- Device faults ---------------------------------------------------------------------------

// One READ DMA EXT on a disk showing each fault: the status, how long the engine waited (an
// error bit ends the wait at once, a silent device runs out the limit), the task file left, and
// the owner's registers back with PxIS and PxSERR cleared.
TEST_F(AhciService, EachDeviceFaultEndsTheCommandAsItShould) {
  struct Case {
    const char* what;
    sim::SataFaults faults;
    EfiStatus status;
    uint32_t bytes;      // PRDBC handed back
    uint32_t tfd;        // PxTFD afterwards
    uint64_t maxWaitNs;  // from the call to its return
  };
  const Case cases[] = {
      // The D2H FIS comes 3 ms after the issue; a stale one left in the area must not end the wait.
      {"slow device", {.latencyNs = 3'000'000}, EFI_SUCCESS, 512, 0x50, 20'000'000},
      {"task-file error", {.failCommand = 0x25, .failError = 0x84}, EFI_DEVICE_ERROR, 0, 0x8451, 5'000'000},
      {"interface CRC error", {.crcError = true}, EFI_DEVICE_ERROR, 0, 0x50, 5'000'000},
      {"DMA reaching no memory", {.dmaUnmapped = true}, EFI_DEVICE_ERROR, 0, 0x50, 5'000'000},
  };
  for (const Case& c : cases) {
    AhciSmmService& r = FaultyDiskRunBy(c.faults, kOwnerBelow4GiB);
    ASSERT_EQ(r.StartPort(&r, 0), EFI_SUCCESS) << c.what;
    PostFis(0x40, {{0, 0x34}, {2, 0x50}});  // a stale D2H FIS from an earlier command
    AhciCommand read = Dma(0x25, 3, 1, Allocate(512));
    const uint64_t start = bus.Now();
    EXPECT_EQ(r.ExecuteDataCommand(&r, &read, 0, kAhciDirectPort, 0, 0), c.status) << c.what;
    EXPECT_LT(bus.Now() - start, c.maxWaitNs) << c.what;
    EXPECT_EQ(read.ByteCount, c.bytes) << c.what;
    EXPECT_EQ(Reg(0, kPxTfd), c.tfd) << c.what;
    EXPECT_EQ(Reg(0, kPxIs), 0u) << c.what;
    EXPECT_EQ(Reg(0, kPxSerr), 0u) << c.what;
    ExpectOwner(OwnerNow(0), kOwnerBelow4GiB, c.what);
  }
}

// A device hung since before the service ran: the busy port is reset first, and the COMRESET's
// outcome decides. COMINIT inside the engine's 10 ms presence window recovers the port; a later
// one fails the command without issuing it.
TEST_F(AhciService, ABusyPortIsResetAndTheCominitOutcomeDecides) {
  const struct {
    const char* what;
    uint64_t cominitDelayNs;
    EfiStatus status;
  } cases[] = {{"COMINIT on time", 0, EFI_SUCCESS},
               {"COMINIT 5 ms late", 5'000'000, EFI_SUCCESS},
               {"COMINIT 40 ms late", 40'000'000, EFI_DEVICE_ERROR}};
  for (const auto& c : cases) {
    AhciSmmService& r = FaultyDiskRunBy({.cominitDelayNs = c.cominitDelayNs, .stuckBusy = true}, kOwnerBelow4GiB);
    bus.MemWrite(PortRegisterAddress(0, kPxSctl), 4, 0x310);  // the owner's limits: IPM 3, SPD 1 (1.5 Gb/s)
    ASSERT_EQ(r.StartPort(&r, 0), EFI_SUCCESS) << c.what;
    ASSERT_EQ(Reg(0, kPxTfd) & 0x80, 0x80u) << c.what;
    AhciCommand flush{};
    flush.Command = 0xEA;
    EXPECT_EQ(r.ExecuteNonDataCommand(&r, &flush, 0, kAhciDirectPort, 0), c.status) << c.what;
    EXPECT_EQ(Reg(0, kPxSctl), 0x310u) << c.what << ": the reset kept the speed and power-management limits";
    if (c.status == EFI_SUCCESS) {
      EXPECT_EQ(Reg(0, kPxTfd), 0x50u) << c.what;
      EXPECT_EQ(Reg(0, 0x24), 0x00000101u) << c.what << ": the signature in PxSIG";
      EXPECT_EQ(Reg(0, kPxSsts), 0x113u) << c.what << ": the link came up at the speed limit";
    }
    ExpectOwner(OwnerNow(0), kOwnerBelow4GiB, c.what);
  }
}

// A disk whose reset outlasts the 16 s signature limit (spinning up): the engine stops looking
// for the signature FIS and waits for BSY to clear instead; the reset then succeeds on the COMINIT
// it saw, and the command runs.
TEST_F(AhciService, ASignatureLaterThanItsLimitIsWaitedForThroughBsy) {
  AhciSmmService& r = FaultyDiskRunBy({.stuckBusy = true, .resetLatencyNs = 20'000'000'000}, kOwnerBelow4GiB);
  ASSERT_EQ(r.StartPort(&r, 0), EFI_SUCCESS);
  LongWaitAhead();
  AhciCommand flush{};
  flush.Command = 0xEA;
  const uint64_t start = bus.Now();
  EXPECT_EQ(r.ExecuteNonDataCommand(&r, &flush, 0, kAhciDirectPort, 0), EFI_SUCCESS);
  EXPECT_GT(bus.Now() - start, 20'000'000'000u) << "the wait lasted until the signature came";
  EXPECT_EQ(Reg(0, kPxTfd), 0x50u);
  ExpectOwner(OwnerNow(0), kOwnerBelow4GiB, "after the long reset");
}

// A device that never completes: the wait runs out after exactly 2 × T passes, each polling
// PxSERR and PxIS once (T = 5000 for a data command to a device of type 0, 16000 for one of any
// other type and for a command without data); the slot still issued fails it, and the release
// stops the port, the device still busy.
TEST_F(AhciService, ANeverCompletingCommandRunsOutItsLimitToThePass) {
  const struct {
    const char* what;
    bool data;
    uint32_t deviceType;
    uint64_t passes;
  } cases[] = {
      {"data phase, device type 0", true, 0, 10000},
      {"data phase, device type 2", true, 2, 32000},
      {"no data phase", false, 0, 32000},
  };
  for (const auto& c : cases) {
    AhciSmmService& r = FaultyDiskRunBy({.hangAll = true}, kOwnerBelow4GiB);
    ASSERT_EQ(r.StartPort(&r, 0), EFI_SUCCESS) << c.what;
    LongWaitAhead();
    RegisterReadCounter passes(bus, *sata, PortRegisterAddress(0, kPxIs));
    AhciCommand read = Dma(0x25, 0, 1, Allocate(512));
    const EfiStatus status = c.data ? r.ExecuteDataCommand(&r, &read, 0, kAhciDirectPort, c.deviceType, 0)
                                    : r.ExecuteNonDataCommand(&r, &read, 0, kAhciDirectPort, c.deviceType);
    EXPECT_EQ(status, EFI_DEVICE_ERROR) << c.what;
    EXPECT_EQ(passes.reads, c.passes) << c.what;
    EXPECT_EQ(read.ByteCount, c.data ? 0u : 512u) << c.what;
    EXPECT_EQ(Reg(0, kPxTfd) & 0x80, 0x80u) << c.what << ": the device is still busy";
    EXPECT_EQ(Reg(0, kPxCi), 0u) << c.what << ": stopping the port dropped the slot";
    EXPECT_EQ(Reg(0, kPxCmd) & (kPxCmdSt | kPxCmdFre), 0u) << c.what;
    EXPECT_EQ(Reg(0, kPxIs), 0u) << c.what;
    EXPECT_EQ(Reg(0, kPxSerr), 0u) << c.what;
    ExpectOwner(OwnerNow(0), kOwnerBelow4GiB, c.what);
  }
}

// A busy port whose device never sends COMINIT, nor so its signature: the reset waits out both
// 16000-pass limits (160000 PxSERR polls for DIAG.X, then 16000 signature passes that each clear
// PxSERR by read and write), finds PxTFD still 0x7F and fails; the command is never issued and
// the port goes back to its owner stopped, its status registers clear.
TEST_F(AhciService, AResetWithoutCominitWaitsOutBothLimitsAndFails) {
  AhciSmmService& r = FaultyDiskRunBy({.noCominit = true, .stuckBusy = true}, kOwnerBelow4GiB);
  ASSERT_EQ(r.StartPort(&r, 0), EFI_SUCCESS);
  LongWaitAhead();
  RegisterReadCounter serrReads(bus, *sata, PortRegisterAddress(0, kPxSerr));
  AhciCommand flush{};
  flush.Command = 0xEA;
  const uint64_t start = bus.Now();
  EXPECT_EQ(r.ExecuteNonDataCommand(&r, &flush, 0, kAhciDirectPort, 0), EFI_DEVICE_ERROR);
  EXPECT_EQ(serrReads.reads, 160000u + 16000u);
  EXPECT_GT(bus.Now() - start, 30'000'000'000u) << "each pass waited its delay";
  EXPECT_EQ(Reg(0, kPxTfd), 0x7Fu) << "no signature FIS came";
  EXPECT_EQ(Reg(0, kPxSsts) & 0xF, 3u) << "the PHY came up all the same";
  EXPECT_EQ(Reg(0, kPxIs), 0u);
  EXPECT_EQ(Reg(0, kPxSerr), 0u);
  EXPECT_EQ(Reg(0, kPxCmd) & (kPxCmdSt | kPxCmdFre), 0u);
  ExpectOwner(OwnerNow(0), kOwnerBelow4GiB, "after the failed reset");
  EXPECT_EQ(gAhciEngine.ResetGuard, 0);
  EXPECT_EQ(gAhciEngine.TakeOverDepth, 0);
}

// An engine that will not stop, and a reset that cannot bring the link back: the take-over fails,
// and by the time it returns the owner's base registers, upper halves included, are back. Through
// a port multiplier the reset's register accesses take the port over again inside the first
// take-over; the owner's values survive that too.
TEST_F(AhciService, AFailedTakeOverPutsTheOwnersBaseRegistersBack) {
  SataPortSpec direct = Attached(SataDeviceSpec::Kind::Ata);
  direct.faults = {.cominitDelayNs = 40'000'000, .stuckEngine = true};  // no link inside the 10 ms window
  SataPortSpec multiplier = Attached(SataDeviceSpec::Kind::PortMultiplier, 0);
  multiplier.device.pmPorts = {Attached(SataDeviceSpec::Kind::Ata).device, SataDeviceSpec{}};
  multiplier.faults.stuckEngine = true;
  const struct {
    const char* what;
    SataPortSpec port;
    uint8_t pmPort;
  } cases[] = {{"direct, COMINIT too late", direct, kAhciDirectPort},
               {"through a multiplier, nothing on its port 1", multiplier, 1}};
  const Owner owner{0x0E000000, 0x00000003, 0x0E000800, 0x00000004};
  for (const auto& c : cases) {
    UseModel({c.port});
    AhciSmmService& r = Record();
    RunOwner(0, owner);
    LongWaitAhead();
    r.Port = 0;
    r.PmPort = c.pmPort;
    EXPECT_EQ(TakeOverPort(&r), EFI_DEVICE_ERROR) << c.what;
    ExpectOwner(OwnerNow(0), owner, c.what);
    EXPECT_EQ(gAhciEngine.TakeOverDepth, 0) << c.what;
    EXPECT_EQ(gAhciEngine.ResetGuard, 0) << c.what;
  }
}

// Past the service's own refusal, the chipset keeps the HBA out of SMRAM: a read whose PRD entry
// names SMRAM aborts with a host bus error, the wait ends at once with both status registers
// cleared, and SMRAM is as it was.
TEST_F(AhciService, TheChipsetKeepsTheHbaOutOfSmram) {
  AhciSmmService& r = FaultyDiskRunBy({}, kOwnerBelow4GiB);
  ASSERT_EQ(r.StartPort(&r, 0), EFI_SUCCESS);
  auto* smramData = static_cast<uint8_t*>(smm.smram().AllocatePool(EfiRuntimeServicesData, 512, "test"));
  std::memset(smramData, 0xA5, 512);
  r.Port = 0;
  r.PmPort = kAhciDirectPort;
  r.DeviceType = 0;
  ASSERT_EQ(TakeOverPort(&r), EFI_SUCCESS);
  AhciCommand read = Dma(0x25, 0, 1, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(smramData)));
  BuildCommandHeader(&r, r.CommandList, r.CommandTable);
  BuildRegisterFis(&r, &read, r.CommandList, r.CommandTable);
  BuildPrdTable(&r, &read, r.CommandList, r.CommandTable);
  At(r.CommandTable)[1] |= 0x80;
  IssueSlot0(&r, 1);
  const uint64_t start = bus.Now();
  EXPECT_EQ(WaitCommandDone(&r, 1, 5000), EFI_DEVICE_ERROR);
  EXPECT_LT(bus.Now() - start, 1'000'000u) << "the host bus error ends the wait at its first pass";
  EXPECT_EQ(Reg(0, kPxCi), 1u) << "the HBA stopped on the error, the slot still issued";
  EXPECT_EQ(Reg(0, kPxIs), 0u);
  EXPECT_EQ(Reg(0, kPxSerr), 0u);
  EXPECT_EQ(ReleasePort(&r), EFI_SUCCESS);
  for (int i = 0; i < 512; ++i) ASSERT_EQ(smramData[i], 0xA5) << i;
  ExpectOwner(OwnerNow(0), kOwnerBelow4GiB, "after the aborted command");
}

}  // namespace
}  // namespace ahci_test
