/*
 * Publishes PCI functions and their root bridge as UEFI protocols whose operations become accesses
 * on the simulated bus. InstallRootBridge works independently of the scan; ConnectControllers runs
 * Enumerate once, which walks the buses through ScanBus and calls Publish for each function found.
 * An operation called later gets only its protocol pointer, recovers the record around it, and
 * ends in ConfigAccess or BarAccess, which check the request and loop over its elements. Records
 * and device paths are owned by the driver object, so it must outlive any use of the installed
 * protocols.
 */
#include "sim/outside/pci_bus_driver.h"

#include <type_traits>

#include "platform/device_path.h"
#include "platform/guids.h"
#include "sim/bus/bus.h"

namespace sim {

// What one published function needs when its operations are called. Each record is allocated on
// its own, so its address, which the installed protocol pointer shares, stays fixed while the list
// of functions grows.
struct PciBusDriver::FunctionRecord {
  EFI_PCI_IO_PROTOCOL protocol;  // first: the operations find their record from This
  Bus* bus;
  PciLocation location;
  EFI_HANDLE handle;
};

struct PciBusDriver::RootBridgeRecord {
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL protocol;  // first, as above
  Bus* bus;
};

namespace {

using FunctionRecord = PciBusDriver::FunctionRecord;
using RootBridgeRecord = PciBusDriver::RootBridgeRecord;
// Standard layout guarantees that a pointer to the first member is also a pointer to the record,
// which the casts from This depend on. A virtual method or a base with data could break that.
static_assert(std::is_standard_layout_v<FunctionRecord>);
static_assert(std::is_standard_layout_v<RootBridgeRecord>);

// A configuration read with no function behind it returns all ones, so this value in the ID
// register means nothing is there.
constexpr uint32_t kAbsent = 0xFFFFFFFF;
constexpr uint16_t kConfigSpaceSize = 4096;
constexpr uint8_t kBarCount = 6;
constexpr uint16_t kFirstBarRegister = 0x10;
constexpr uint32_t kRootBridgeHid = 0x0A0341D0;  // EISA form of PNP0A03

// Device-path nodes: ACPI (HID, UID), PCI (function, device), end of path.
constexpr uint8_t kAcpiNodeLength = 12;
constexpr uint8_t kPciNodeLength = 6;

// Each function has 4 KiB of the window. Bus 1, device 2, function 3, register 0x10 gives base +
// 0x100000 + 0x10000 + 0x3000 + 0x10, or base + 0x113010. Device must be below 32 and function
// below 8, or they would spill into the field above.
uint64_t ConfigAddress(PciLocation at, uint16_t reg) {
  return Bus::kEnhancedConfigBase + (uint64_t{at.bus} << 20) + (uint64_t{at.device} << 15) +
         (uint64_t{at.function} << 12) + reg;
}

uint32_t ConfigRead(Bus& bus, PciLocation at, uint16_t reg, uint8_t bytes) {
  return static_cast<uint32_t>(bus.MemRead(ConfigAddress(at, reg), bytes));
}

// Maps widths 0 to 3 to 1, 2, 4 and 8 bytes. The FIFO and fill widths of the UEFI enumeration
// start at 4 and are refused.
bool WidthBytes(UINT32 width, uint8_t* bytes) {
  if (width > 3) return false;
  *bytes = static_cast<uint8_t>(1u << width);
  return true;
}

// Works a byte at a time, so the caller's buffer needs no particular alignment.
uint64_t LoadElement(const void* buffer, size_t index, uint8_t bytes) {
  const uint8_t* p = static_cast<const uint8_t*>(buffer) + index * bytes;
  uint64_t value = 0;
  for (uint8_t i = 0; i < bytes; ++i) value |= uint64_t{p[i]} << (8 * i);
  return value;
}

void StoreElement(void* buffer, size_t index, uint8_t bytes, uint64_t value) {
  uint8_t* p = static_cast<uint8_t*>(buffer) + index * bytes;
  for (uint8_t i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Configuration accesses of 1, 2, 4 or 8 bytes (8 as two 4-byte accesses, low half first).
uint64_t ConfigLoad(Bus& bus, PciLocation at, uint16_t reg, uint8_t bytes) {
  if (bytes < 8) return ConfigRead(bus, at, reg, bytes);
  // The low half is read in a statement of its own because C++ leaves the order of the operands of
  // | open, and the order of the reads is visible on the bus.
  uint64_t low = ConfigRead(bus, at, reg, 4);
  return low | (uint64_t{ConfigRead(bus, at, reg + 4, 4)} << 32);
}

void ConfigStore(Bus& bus, PciLocation at, uint16_t reg, uint8_t bytes, uint64_t value) {
  if (bytes < 8) {
    bus.MemWrite(ConfigAddress(at, reg), bytes, value);
    return;
  }
  bus.MemWrite(ConfigAddress(at, reg), 4, value & 0xFFFFFFFF);
  bus.MemWrite(ConfigAddress(at, reg + 4), 4, value >> 32);
}

EfiStatus ConfigAccess(Bus& bus, PciLocation at, bool write, UINT32 width, uint64_t reg, UINTN count, void* buffer) {
  uint8_t bytes = 0;
  if (buffer == nullptr || !WidthBytes(width, &bytes)) return EFI_INVALID_PARAMETER;
  // Checked before the first access, so a refused request touches no register. With 4-byte
  // elements at 0xFFC, a count of 1 ends exactly at 4096 and passes, while a count of 2 is
  // refused.
  if (reg + uint64_t{count} * bytes > kConfigSpaceSize) return EFI_INVALID_PARAMETER;
  for (UINTN i = 0; i < count; ++i) {
    uint16_t r = static_cast<uint16_t>(reg + i * bytes);
    if (write) {
      ConfigStore(bus, at, r, bytes, LoadElement(buffer, i, bytes));
    } else {
      StoreElement(buffer, i, bytes, ConfigLoad(bus, at, r, bytes));
    }
  }
  return EFI_SUCCESS;
}

// Valid only for a protocol that sits inside a FunctionRecord, that is, one set up by Publish.
FunctionRecord& RecordOf(EFI_PCI_IO_PROTOCOL* This) {
  return *reinterpret_cast<FunctionRecord*>(This);
}

EfiStatus EFIAPI PciIoConfigRead(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count,
                                 void* Buffer) {
  FunctionRecord& record = RecordOf(This);
  return ConfigAccess(*record.bus, record.location, false, Width, Offset, Count, Buffer);
}

EfiStatus EFIAPI PciIoConfigWrite(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                                  UINTN Count, void* Buffer) {
  FunctionRecord& record = RecordOf(This);
  return ConfigAccess(*record.bus, record.location, true, Width, Offset, Count, Buffer);
}

enum class BarKind { Io, Memory };

// Base address of BAR `index` of the function if it is of `kind`; 64-bit memory BARs take the
// next BAR as their upper half.
bool BarBase(FunctionRecord& record, UINT8 index, BarKind kind, uint64_t* base) {
  if (index >= kBarCount) return false;
  uint16_t reg = static_cast<uint16_t>(kFirstBarRegister + 4 * index);
  // The BAR is read again on every call, so a base that has been reprogrammed takes effect at
  // once, and each access adds its BAR reads to the bus traffic.
  uint32_t bar = ConfigRead(*record.bus, record.location, reg, 4);
  bool isIo = (bar & 1) != 0;
  if (kind == BarKind::Io) {
    if (!isIo) return false;
    *base = bar & 0xFFFFFFFC;
    return true;
  }
  // In a memory BAR the low four bits are flags, not address, which is why they are masked off; an
  // I/O BAR has two such bits.
  if (isIo) return false;
  *base = bar & 0xFFFFFFF0;
  // Type 2 in bits 2:1 marks a 64-bit BAR. A value of 0xF000000C gives the low half 0xF0000000,
  // and with 1 in the next BAR the base becomes 0x1F0000000.
  if (((bar >> 1) & 3) == 2) {
    // The last BAR has no successor to hold an upper half, so a 64-bit type there is refused.
    if (index + 1 >= kBarCount) return false;
    *base |= uint64_t{ConfigRead(*record.bus, record.location, reg + 4, 4)} << 32;
  }
  return true;
}

// Shared body of the four Io and Mem operations. The offset is not compared with the size of the
// BAR, which is not probed, so the caller has to stay within it. All refusals come before the
// first data access, though a BAR may have been read by then.
EfiStatus BarAccess(EFI_PCI_IO_PROTOCOL* This, BarKind kind, bool write, UINT32 width, UINT8 bar_index, UINT64 offset,
                    UINTN count, void* buffer) {
  FunctionRecord& record = RecordOf(This);
  uint8_t bytes = 0;
  if (buffer == nullptr || !WidthBytes(width, &bytes)) return EFI_INVALID_PARAMETER;
  // x86 port instructions move at most 4 bytes, so 8-byte elements are accepted only for memory
  // BARs.
  if (kind == BarKind::Io && bytes == 8) return EFI_INVALID_PARAMETER;
  uint64_t base = 0;
  if (!BarBase(record, bar_index, kind, &base)) return EFI_INVALID_PARAMETER;
  Bus& bus = *record.bus;
  for (UINTN i = 0; i < count; ++i) {
    uint64_t address = base + offset + uint64_t{i} * bytes;
    if (kind == BarKind::Io) {
      // The I/O space has 16-bit port numbers, so the sum is cut to that width.
      uint16_t port = static_cast<uint16_t>(address);
      if (write) {
        bus.IoWrite(port, bytes, static_cast<uint32_t>(LoadElement(buffer, i, bytes)));
      } else {
        StoreElement(buffer, i, bytes, bus.IoRead(port, bytes));
      }
    } else if (write) {
      bus.MemWrite(address, bytes, LoadElement(buffer, i, bytes));
    } else {
      StoreElement(buffer, i, bytes, bus.MemRead(address, bytes));
    }
  }
  return EFI_SUCCESS;
}

EfiStatus EFIAPI PciIoMemRead(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex, UINT64 Offset,
                              UINTN Count, void* Buffer) {
  return BarAccess(This, BarKind::Memory, false, Width, BarIndex, Offset, Count, Buffer);
}

EfiStatus EFIAPI PciIoMemWrite(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex,
                               UINT64 Offset, UINTN Count, void* Buffer) {
  return BarAccess(This, BarKind::Memory, true, Width, BarIndex, Offset, Count, Buffer);
}

EfiStatus EFIAPI PciIoIoRead(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex, UINT64 Offset,
                             UINTN Count, void* Buffer) {
  return BarAccess(This, BarKind::Io, false, Width, BarIndex, Offset, Count, Buffer);
}

EfiStatus EFIAPI PciIoIoWrite(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex, UINT64 Offset,
                              UINTN Count, void* Buffer) {
  return BarAccess(This, BarKind::Io, true, Width, BarIndex, Offset, Count, Buffer);
}

EfiStatus EFIAPI PciIoGetLocation(EFI_PCI_IO_PROTOCOL* This, UINTN* Segment, UINTN* Bus, UINTN* Device,
                                  UINTN* Function) {
  // All four outputs are required; if one is null, none is written.
  if (Segment == nullptr || Bus == nullptr || Device == nullptr || Function == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const FunctionRecord& record = RecordOf(This);
  *Segment = 0;
  *Bus = record.location.bus;
  *Device = record.location.device;
  *Function = record.location.function;
  return EFI_SUCCESS;
}

// Every operation this bus driver does not model. Called through a slot of any signature; the
// Microsoft convention leaves the arguments to the caller, so ignoring them is safe.
EfiStatus EFIAPI UnsupportedOperation() {
  return EFI_UNSUPPORTED;
}
// Kept as a data pointer so that it can be assigned directly to the untyped slots and cast for the
// typed ones.
void* const kUnsupported = reinterpret_cast<void*>(&UnsupportedOperation);

// Splits the root-bridge address into a location and a register. 0x01020310 means bus 1, device 2,
// function 3, register 0x10. A device above 31 or function above 7 is refused, because
// ConfigAddress would carry the excess into the neighbouring field.
EfiStatus RootBridgeConfigAccess(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, bool write,
                                 EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width, UINT64 Address, UINTN Count,
                                 void* Buffer) {
  RootBridgeRecord& record = *reinterpret_cast<RootBridgeRecord*>(This);
  uint32_t device = (Address >> 16) & 0xFF;
  uint32_t function = (Address >> 8) & 0xFF;
  if (device > 31 || function > 7) return EFI_INVALID_PARAMETER;
  uint64_t extended = Address >> 32;
  // A nonzero upper half replaces the low byte as the register, which is how offsets from 0x100 up
  // are reached; zero there means the low byte counts.
  uint64_t reg = extended != 0 ? (extended & 0xFFF) : (Address & 0xFF);
  PciLocation at{static_cast<uint8_t>(Address >> 24), static_cast<uint8_t>(device), static_cast<uint8_t>(function)};
  return ConfigAccess(*record.bus, at, write, Width, reg, Count, Buffer);
}

EfiStatus EFIAPI RootBridgePciRead(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                                   UINT64 Address, UINTN Count, void* Buffer) {
  return RootBridgeConfigAccess(This, false, Width, Address, Count, Buffer);
}

EfiStatus EFIAPI RootBridgePciWrite(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                                    UINT64 Address, UINTN Count, void* Buffer) {
  return RootBridgeConfigAccess(This, true, Width, Address, Count, Buffer);
}

// Writes the 4-byte node header, then the data. The length includes the header and its high byte
// is fixed at 0, so data may be at most 251 bytes; a PCI node with 2 bytes of data has length 6.
void AppendNode(std::vector<uint8_t>& path, uint8_t type, uint8_t sub_type, std::initializer_list<uint8_t> data) {
  path.push_back(type);
  path.push_back(sub_type);
  path.push_back(static_cast<uint8_t>(4 + data.size()));
  path.push_back(0);
  path.insert(path.end(), data);
}

// The HID goes in lowest byte first, as D0 41 03 0A, followed by a UID of 0. No end node is added,
// so callers can append PCI nodes before closing the path.
std::vector<uint8_t> RootPath() {
  std::vector<uint8_t> path;
  uint32_t hid = kRootBridgeHid;
  AppendNode(path, kDevicePathTypeAcpi, kDevicePathSubTypeAcpi,
             {static_cast<uint8_t>(hid), static_cast<uint8_t>(hid >> 8), static_cast<uint8_t>(hid >> 16),
              static_cast<uint8_t>(hid >> 24), 0, 0, 0, 0});
  static_assert(kAcpiNodeLength == 12);
  return path;
}

void AppendPciNode(std::vector<uint8_t>& path, PciLocation at) {
  AppendNode(path, kDevicePathTypeHardware, kDevicePathSubTypePci, {at.function, at.device});
  static_assert(kPciNodeLength == 6);
}

void AppendEnd(std::vector<uint8_t>& path) {
  AppendNode(path, kDevicePathTypeEnd, kDevicePathSubTypeEndEntire, {});
}

}  // namespace

PciBusDriver::PciBusDriver(Bus& bus, Firmware& firmware) : bus_(bus), firmware_(firmware) {}

// Defined here rather than in the header because the unique_ptr members need the complete record
// types to delete them.
PciBusDriver::~PciBusDriver() = default;

EFI_HANDLE PciBusDriver::InstallRootBridge() {
  // A repeated call returns the existing handle and installs nothing more.
  if (rootHandle_ != nullptr) return rootHandle_;
  root_ = std::make_unique<RootBridgeRecord>();
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL& p = root_->protocol;
  p.ParentHandle = nullptr;
  // Slots that are not modelled still get a function, so a caller receives a status instead of
  // jumping through a null pointer.
  p.PollMem = p.PollIo = kUnsupported;
  p.Mem.Read = reinterpret_cast<decltype(p.Mem.Read)>(kUnsupported);
  p.Mem.Write = reinterpret_cast<decltype(p.Mem.Write)>(kUnsupported);
  p.Io.Read = reinterpret_cast<decltype(p.Io.Read)>(kUnsupported);
  p.Io.Write = reinterpret_cast<decltype(p.Io.Write)>(kUnsupported);
  p.Pci.Read = RootBridgePciRead;
  p.Pci.Write = RootBridgePciWrite;
  p.CopyMem = p.Map = p.Unmap = p.AllocateBuffer = p.FreeBuffer = p.Flush = kUnsupported;
  p.GetAttributes = p.SetAttributes = p.Configuration = kUnsupported;
  p.SegmentNumber = 0;
  root_->bus = &bus_;

  // The path is completed before data() is taken below, since appending later could reallocate the
  // bytes that the installed pointer refers to.
  std::vector<uint8_t>& path = devicePaths_.emplace_back(RootPath());
  AppendEnd(path);
  auto scope = firmware_.RunningImage(kImageName);
  firmware_.protocols().Install(&rootHandle_, kPciRootBridgeIoProtocolGuid, &root_->protocol);
  firmware_.protocols().Install(&rootHandle_, kDevicePathProtocolGuid, path.data());
  p.ParentHandle = rootHandle_;
  return rootHandle_;
}

void PciBusDriver::ConnectControllers() {
  // The scan finishes before the first connect, so a driver started here finds every function
  // already published.
  if (!enumerated_) Enumerate();
  for (const auto& function : functions_) {
    firmware_.protocols().ConnectController(function->handle, nullptr, nullptr);
  }
}

std::vector<EFI_HANDLE> PciBusDriver::FunctionHandles() const {
  std::vector<EFI_HANDLE> handles;
  for (const auto& function : functions_) handles.push_back(function->handle);
  return handles;
}

EFI_HANDLE PciBusDriver::HandleOf(PciLocation location) const {
  for (const auto& function : functions_) {
    if (function->location == location) return function->handle;
  }
  return nullptr;
}

// The flag is set before the scan, so a ConnectControllers call made from inside an install does
// not start a second one. The root path is built afresh, so the scan does not need
// InstallRootBridge to have run.
void PciBusDriver::Enumerate() {
  enumerated_ = true;
  std::vector<uint8_t> root = RootPath();
  ScanBus(0, root);
}

// Goes depth first: a bridge is published, then everything behind it, then the next function. That
// is the scan order in which functions_ is filled and controllers are later connected.
void PciBusDriver::ScanBus(uint8_t bus, const std::vector<uint8_t>& parent_path) {
  for (uint8_t device = 0; device < 32; ++device) {
    PciLocation first{bus, device, 0};
    // PCI requires function 0 on every device that is present, so its absence rules out the other
    // seven.
    if (ConfigRead(bus_, first, 0x00, 4) == kAbsent) continue;
    // Bit 7 of the header type marks a multi-function device and the lower bits give the layout,
    // so 0x81 is a bridge on a multi-function device. Without the bit only function 0 is probed,
    // as a device may answer for the other numbers too.
    bool multiFunction = (ConfigRead(bus_, first, 0x0E, 1) & 0x80) != 0;
    for (uint8_t function = 0; function < (multiFunction ? 8 : 1); ++function) {
      PciLocation at{bus, device, function};
      // Function numbers may have gaps, so a missing one is skipped and does not end the loop.
      if (ConfigRead(bus_, at, 0x00, 2) == 0xFFFF) continue;
      Publish(at, parent_path);
      bool isBridge = (ConfigRead(bus_, at, 0x0E, 1) & 0x7F) == 0x01;
      if (!isBridge) continue;
      // Only ever down to a higher bus number, so a malformed hierarchy cannot loop.
      uint8_t secondary = static_cast<uint8_t>(ConfigRead(bus_, at, 0x19, 1));
      // This also passes over a bridge whose secondary bus is still 0, meaning no number has been
      // assigned.
      if (secondary <= bus) continue;
      // The bridge's node goes onto a copy, so the functions after it on this bus still start from
      // the unchanged parent path.
      std::vector<uint8_t> path = parent_path;
      AppendPciNode(path, at);
      ScanBus(secondary, path);
    }
  }
}

// Builds the record completely before installing anything, because code notified by an install may
// call the operations at once.
void PciBusDriver::Publish(PciLocation location, const std::vector<uint8_t>& parent_path) {
  auto record = std::make_unique<FunctionRecord>();
  EFI_PCI_IO_PROTOCOL& p = record->protocol;
  p.PollMem = p.PollIo = kUnsupported;
  p.Mem.Read = PciIoMemRead;
  p.Mem.Write = PciIoMemWrite;
  p.Io.Read = PciIoIoRead;
  p.Io.Write = PciIoIoWrite;
  p.Pci.Read = PciIoConfigRead;
  p.Pci.Write = PciIoConfigWrite;
  p.CopyMem = p.Map = p.Unmap = p.AllocateBuffer = p.FreeBuffer = p.Flush = kUnsupported;
  p.GetLocation = PciIoGetLocation;
  p.Attributes = p.GetBarAttributes = p.SetBarAttributes = kUnsupported;
  p.RomSize = 0;
  p.RomImage = nullptr;
  record->bus = &bus_;
  record->location = location;
  record->handle = nullptr;

  std::vector<uint8_t>& path = devicePaths_.emplace_back(parent_path);
  AppendPciNode(path, location);
  AppendEnd(path);
  auto scope = firmware_.RunningImage(kImageName);
  firmware_.protocols().Install(&record->handle, kDevicePathProtocolGuid, path.data());
  // PCI I/O goes on after the device path, so whoever reacts to its arrival can already find the
  // path on the same handle.
  firmware_.protocols().Install(&record->handle, kPciIoProtocolGuid, &record->protocol);
  // Moving the unique_ptr leaves the record where it is, so the protocol pointer just installed
  // stays valid.
  functions_.push_back(std::move(record));
}

}  // namespace sim
