/*
 * Calls the AHCI service published in the SMM configuration table and decodes IDENTIFY answers.
 * The constructor looks the record up once, and Identify, Read and Write each build an AhciCommand
 * and hand it to Run. Run supplies the buffer, makes the service calls inside a guarded SMI and
 * copies the results out. Because the lookup is not repeated, a client has to be made after the
 * service has been published.
 */
#include "sim/board/ahci_client.h"

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>

#include "sim/cpu/efi_call.h"
#include "sim/parts/text.h"

namespace sim {

namespace {

constexpr uint8_t kIdentifyDevice = 0xEC;
constexpr uint8_t kIdentifyPacketDevice = 0xA1;
constexpr uint8_t kReadDmaExt = 0x25;
constexpr uint8_t kWriteDmaExt = 0x35;
constexpr uint8_t kPacket = 0xA0;
constexpr uint8_t kRead10 = 0x28;
constexpr uint8_t kLbaMode = 0x40;
constexpr const char* kOwner = "AhciServiceCaller";

// The task file of a 48-bit LBA command: the count, LBA mode and the LBA's six bytes.
void SetLba48TaskFile(AhciCommand& command, uint64_t lba, uint32_t sectors) {
  // The count field is 16 bits wide: 65536 sectors become 0, which a 48-bit ATA command takes to
  // mean 65536.
  command.SectorCount = static_cast<UINT16>(sectors);
  command.Device = kLbaMode;
  // LBA 0x123456789A is split into 9A, 78 and 56 here and 34, 12 and 00 in the Exp bytes.
  command.LbaLow = static_cast<uint8_t>(lba);
  command.LbaMid = static_cast<uint8_t>(lba >> 8);
  command.LbaHigh = static_cast<uint8_t>(lba >> 16);
  command.LbaLowExp = static_cast<uint8_t>(lba >> 24);
  command.LbaMidExp = static_cast<uint8_t>(lba >> 32);
  command.LbaHighExp = static_cast<uint8_t>(lba >> 40);
}

}  // namespace

// The first entry with the matching GUID wins. Without an SMM system table or such an entry
// service_ stays null, which Run refuses.
AhciServiceClient::AhciServiceClient(Board& board) : board_(board) {
  EFI_SMM_SYSTEM_TABLE* smst = board_.smm().smst();
  for (UINTN i = 0; smst != nullptr && i < smst->NumberOfTableEntries; ++i) {
    const EFI_CONFIGURATION_TABLE& entry = smst->SmmConfigurationTable[i];
    if (SameGuid(entry.VendorGuid, kAhciSmmServiceGuid)) {
      service_ = static_cast<AhciSmmService*>(entry.VendorTable);
      return;
    }
  }
}

// Only a port multiplier can route to a pmPort; a disk attached directly yields none unless pmPort
// is kAhciDirectPort. A multiplier addressed directly also yields none, as its signature is
// neither ATA nor ATAPI.
std::optional<AhciServiceClient::Target> AhciServiceClient::TargetAt(uint8_t port, uint8_t pmPort) const {
  if (port >= board_.sata().portCount()) return std::nullopt;
  SataDevice* device = board_.sata().port(port).device();
  if (device != nullptr && pmPort != kAhciDirectPort) {
    device = device->Signature() == kSignaturePortMultiplier ? device->Route(pmPort) : nullptr;
  }
  if (device == nullptr) return std::nullopt;
  switch (device->Signature()) {
    case kSignatureAta: return Target::Ata;
    case kSignatureAtapi: return Target::Atapi;
    default: return std::nullopt;
  }
}

AhciPortRegisters AhciServiceClient::Registers(uint8_t port) {
  SataPort& registers = board_.sata().port(port);
  return {registers.Peek(SataPort::kClb), registers.Peek(SataPort::kClbu), registers.Peek(SataPort::kFb),
          registers.Peek(SataPort::kFbu), registers.Peek(SataPort::kCmd)};
}

IdentifyFields DecodeIdentify(const std::vector<uint8_t>& identify) {
  const auto word = [&](size_t index) -> uint16_t {
    // Words are little-endian, and both bytes must be present: in a 121-byte answer word 60 lacks
    // its high byte and reads as 0.
    return 2 * index + 1 < identify.size() ? static_cast<uint16_t>(identify[2 * index] | identify[2 * index + 1] << 8)
                                           : 0;
  };
  // ATA strings hold two characters a word, the first in the high byte, padded with spaces.
  const auto text = [&](size_t first, size_t words) {
    std::string value;
    for (size_t i = first; i < first + words; ++i) {
      value += static_cast<char>(word(i) >> 8);
      value += static_cast<char>(word(i) & 0xFF);
    }
    // The explicit length 2 keeps the NUL in the set, so both spaces and NULs are trimmed from
    // either end; a field of nothing else becomes an empty string.
    const size_t begin = value.find_first_not_of(std::string(" \0", 2));
    if (begin == std::string::npos) return std::string();
    return value.substr(begin, value.find_last_not_of(std::string(" \0", 2)) + 1 - begin);
  };
  IdentifyFields fields;
  fields.serial = text(10, 10);
  fields.firmware = text(23, 4);
  fields.model = text(27, 20);
  fields.packetDevice = (word(0) & 0xC000) == 0x8000;
  fields.lba48Supported = (word(83) & 0x0400) != 0;
  fields.lba48Enabled = (word(86) & 0x0400) != 0;
  if (!fields.packetDevice) {
    // The lowest word comes first: word 60 = 0x5678 and word 61 = 0x1234 give 0x12345678 sectors.
    fields.sectors = fields.lba48Supported ? uint64_t{word(100)} | uint64_t{word(101)} << 16 |
                                                 uint64_t{word(102)} << 32 | uint64_t{word(103)} << 48
                                           : uint64_t{word(60)} | uint64_t{word(61)} << 16;
  }
  return fields;
}

// The command is taken by value because the service writes its ByteCount back into it; the
// caller's copy stays as it was.
AhciCallResult AhciServiceClient::Run(uint8_t port, uint8_t pmPort, Target target, AhciCommand command, bool write,
                                      const std::vector<uint8_t>& out) {
  if (service_ == nullptr) throw std::logic_error("AhciSmm published no service");
  AhciCallResult result;
  // Kept apart from command.ByteCount, which may differ after the call, since the allocation and
  // the copy limit depend on the requested size.
  const size_t bytes = command.ByteCount;
  // The caller's buffer: pool memory below 4 GiB, as SMM code would hand the HBA.
  void* buffer = bytes == 0 ? nullptr : board_.firmware().pool().Allocate(EfiReservedMemoryType, bytes, kOwner);
  if (bytes != 0 && buffer == nullptr) throw std::runtime_error("firmware pool exhausted for the AHCI buffer");
  if (write) std::memcpy(buffer, out.data(), bytes);
  command.Buffer = reinterpret_cast<uintptr_t>(buffer);
  const UINT32 deviceType = target == Target::Atapi ? kAhciDeviceTypeAtapi : 0;
  const std::function<void()> inSmi = [&] {
    // The command runs whatever the first StartPort answers; both statuses are kept so the caller
    // can tell them apart.
    result.startStatus = CallEfiapi(service_->StartPort, service_, port);
    result.status =
        CallEfiapi(service_->ExecuteDataCommand, service_, &command, port, pmPort, deviceType, write ? 1 : 0);
    // Hands the port back to its owner, running.
    CallEfiapi(service_->StartPort, service_, port);
  };
  // Made out here: a watchdog stop jumps out of the guarded call without running the destructors
  // of what its frame made.
  const std::string owner = kOwner;
  board_.RunGuarded([&] { board_.smm().RunInSmi(owner, inSmi); });
  result.byteCount = command.ByteCount;
  if (!write && buffer != nullptr) {
    const auto* from = static_cast<const uint8_t*>(buffer);
    // The smaller size wins: for a 512-byte request, a reported 256 copies 256 bytes and a
    // reported 1024 still copies 512, the end of the buffer.
    result.data.assign(from, from + std::min<size_t>(bytes, command.ByteCount));
  }
  if (buffer != nullptr) board_.firmware().pool().Free(buffer);
  return result;
}

// With no known device the ATA command is sent anyway, so the result shows how the service answers
// for an empty port.
AhciCallResult AhciServiceClient::Identify(uint8_t port, uint8_t pmPort) {
  Target target = TargetAt(port, pmPort).value_or(Target::Ata);
  AhciCommand command{};
  command.ByteCount = 512;
  command.Command = target == Target::Atapi ? kIdentifyPacketDevice : kIdentifyDevice;
  return Run(port, pmPort, target, command, false, {});
}

AhciCallResult AhciServiceClient::Read(uint8_t port, uint8_t pmPort, uint64_t lba, uint32_t count) {
  Target target = TargetAt(port, pmPort).value_or(Target::Ata);
  AhciCommand command{};
  if (target == Target::Atapi) {
    command.ByteCount = count * 2048;
    command.Command = kPacket;
    command.AtapiPacket[0] = kRead10;
    // READ(10) carries its LBA and count with the high byte first: LBA 0x00012345 fills bytes 2 to
    // 5 with 00 01 23 45.
    for (int i = 0; i < 4; ++i) command.AtapiPacket[2 + i] = static_cast<uint8_t>(lba >> (24 - 8 * i));
    command.AtapiPacket[7] = static_cast<uint8_t>(count >> 8);
    command.AtapiPacket[8] = static_cast<uint8_t>(count);
  } else {
    command.ByteCount = count * 512;
    command.Command = kReadDmaExt;
    SetLba48TaskFile(command, lba, count);
  }
  return Run(port, pmPort, target, command, false, {});
}

// The sector count comes from the data size, so 1024 bytes make 2 sectors. The target is fixed to
// ATA without a look at the device; BootAndCallAhciService turns ATAPI writes away beforehand.
AhciCallResult AhciServiceClient::Write(uint8_t port, uint8_t pmPort, uint64_t lba, const std::vector<uint8_t>& data) {
  AhciCommand command{};
  command.ByteCount = static_cast<UINT32>(data.size());
  command.Command = kWriteDmaExt;
  SetLba48TaskFile(command, lba, static_cast<uint32_t>(data.size() / 512));
  return Run(port, pmPort, Target::Ata, command, true, data);
}

}  // namespace sim
