/*
 * Carries firmware's port, memory and configuration accesses to device models, host memory or byte
 * stores that remember plain writes. Firmware enters through the HostBus table; a port or memory
 * access checks the watchdog, picks its destination and ends in Record, which traces it, charges
 * its time and runs queued events. Two devices that the bus claims for itself lead to
 * configuration space, both through ConfigRead and ConfigWrite. Where memory mappings overlap the
 * newest wins, by an index rebuilt whenever they change. DMA and presets use the same mappings but
 * leave no trace record and take no time.
 */
#include "sim/bus/bus.h"

#include <algorithm>
#include <cstring>
#include <typeinfo>

namespace sim {
namespace {

constexpr uint16_t kConfigAddressPort = 0xCF8;
constexpr uint16_t kConfigDataPort = 0xCFC;
constexpr uint32_t kConfigEnable = 0x80000000;
constexpr uint32_t kAllOnes = 0xFFFFFFFF;

// Eight bytes are a case of their own because shifting a 64-bit value by 64 is undefined; two
// bytes give 0xFFFF.
uint64_t WidthMask(uint8_t bytes) {
  return bytes >= 8 ? ~0ull : (1ull << (8 * bytes)) - 1;
}

// The key holds the bus in bits 15:8, the device in 7:3 and the function in 2:0: 0x0088 is
// 00:11.0.
Target PciTarget(uint32_t location_key, uint16_t reg) {
  const PciLocation at{static_cast<uint8_t>(location_key >> 8), static_cast<uint8_t>((location_key >> 3) & 0x1F),
                       static_cast<uint8_t>(location_key & 7)};
  return {Target::Space::kPci, at, reg};
}

// The HostBus table's entries: the access layer's host backend calls these.
UINT32 EFIAPI HostIoIn(void* context, UINT16 port, UINT8 bytes) {
  return static_cast<Bus*>(context)->IoRead(port, bytes);
}
void EFIAPI HostIoOut(void* context, UINT16 port, UINT8 bytes, UINT32 value) {
  static_cast<Bus*>(context)->IoWrite(port, bytes, value);
}
UINT64 EFIAPI HostMemLoad(void* context, UINT64 address, UINT8 bytes) {
  return static_cast<Bus*>(context)->MemRead(address, bytes);
}
void EFIAPI HostMemStore(void* context, UINT64 address, UINT8 bytes, UINT64 value) {
  static_cast<Bus*>(context)->MemWrite(address, bytes, value);
}
void EFIAPI HostCpuId(void* context, UINT32 leaf, UINT32 registers[4]) {
  std::array<uint32_t, 4> result = static_cast<Bus*>(context)->CpuId(leaf);
  for (int i = 0; i < 4; ++i) registers[i] = result[i];
}

// Copies the text, so the caller's string need not outlive the call. A null text gives an empty
// note.
void EFIAPI HostNote(void* context, UINT32 kind, const CHAR8* text, UINT64 value) {
  NoteKind noteKind;
  switch (kind) {
    case kHostNotePhase: noteKind = NoteKind::Phase; break;
    case kHostNoteStep: noteKind = NoteKind::Step; break;
    case kHostNoteWaitExpired: noteKind = NoteKind::WaitExpired; break;
    default: return;  // no kind the access layer sends: nothing to attribute it to
  }
  auto* bus = static_cast<Bus*>(context);
  // Tested before the copy, so a trace that keeps no notes costs no string work.
  if (!bus->Trace().NotesKept()) return;
  std::string copied;
  // The limit also ends the copy of a text without a terminator.
  for (size_t i = 0; text != nullptr && i < Bus::kNoteTextLimit && text[i] != '\0'; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    copied += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  }
  // The value has a meaning only for an expired wait; the other kinds store 0.
  bus->AddNote(noteKind, std::move(copied), noteKind == NoteKind::WaitExpired ? value : 0);
}

}  // namespace

// 0xCF8 holds the configuration address (any access width reaches its byte lanes); 0xCFC-0xCFF
// are the data lanes of the addressed dword. Register bits 11:8 come from bits 27:24 of 0xCF8.
class Bus::ConfigMechanism : public IoDevice {
 public:
  explicit ConfigMechanism(Bus& bus) : bus_(bus) {}

  uint32_t IoRead(uint16_t port, uint8_t bytes) override {
    if (port == kConfigAddressPort) return static_cast<uint32_t>(address_ & WidthMask(bytes));
    // With the enable bit clear the data ports reach no function: reads give all ones, cut to the
    // access width by Bus::IoRead, and writes are dropped.
    if ((address_ & kConfigEnable) == 0) return kAllOnes;
    return bus_.ConfigRead(LocationOf(), RegisterAt(port), bytes);
  }

  void IoWrite(uint16_t port, uint8_t bytes, uint32_t value) override {
    if (port == kConfigAddressPort) {
      uint32_t mask = static_cast<uint32_t>(WidthMask(bytes));
      // A narrow write replaces the low lanes only: 0x80008800 becomes 0x80008810 after a one-byte
      // write of 0x10.
      address_ = (address_ & ~mask) | (value & mask);
      return;
    }
    if ((address_ & kConfigEnable) == 0) return;
    bus_.ConfigWrite(LocationOf(), RegisterAt(port), bytes, value);
  }

  // Names the register behind a data port for the trace. The address port answers none, so its
  // accesses are recorded as plain port accesses.
  std::optional<Target> IoTarget(uint16_t port) const override {
    if (port == kConfigAddressPort || (address_ & kConfigEnable) == 0) return std::nullopt;
    return PciTarget(LocationOf(), RegisterAt(port));
  }

 private:
  uint32_t LocationOf() const { return (address_ >> 8) & 0xFFFF; }
  uint16_t RegisterAt(uint16_t port) const {
    // With 0x81008844 in the address register, port 0xCFE reaches register 0x146: 0x100 from bits
    // 27:24, 0x44 from the low byte and 2 from the lane.
    return static_cast<uint16_t>(((address_ >> 16) & 0xF00) | (address_ & 0xFC) | (port - kConfigDataPort));
  }

  Bus& bus_;
  uint32_t address_ = 0;
};

// Offsets decoded by EnhancedConfigLocation. An 8-byte access is two dwords.
class Bus::EnhancedConfigWindow : public MmioDevice {
 public:
  explicit EnhancedConfigWindow(Bus& bus) : bus_(bus) {}

  uint64_t MmioRead(uint64_t address, uint8_t bytes) override {
    // ConfigRead takes at most a dword, so both halves are fetched apart. MemRead still records
    // the pair as one 8-byte access.
    if (bytes == 8) return MmioRead(address, 4) | (MmioRead(address + 4, 4) << 32);
    uint64_t offset = address - kEnhancedConfigBase;
    return bus_.ConfigRead(LocationOf(offset), offset & 0xFFF, bytes);
  }

  void MmioWrite(uint64_t address, uint8_t bytes, uint64_t value) override {
    if (bytes == 8) {
      // The low dword is written first, which a model sees when its registers react to writes.
      MmioWrite(address, 4, value & kAllOnes);
      MmioWrite(address + 4, 4, value >> 32);
      return;
    }
    uint64_t offset = address - kEnhancedConfigBase;
    bus_.ConfigWrite(LocationOf(offset), offset & 0xFFF, bytes, static_cast<uint32_t>(value));
  }

  std::optional<Target> MmioTarget(uint64_t address) const override {
    uint64_t offset = address - kEnhancedConfigBase;
    return PciTarget(LocationOf(offset), offset & 0xFFF);
  }

 private:
  static uint32_t LocationOf(uint64_t offset) { return EnhancedConfigLocation(offset).Key(); }

  Bus& bus_;
};

// By default the watchdog and the platform's end leave the run as exceptions; other hooks may jump
// out instead. The host table holds `this`, so the bus must stay at its address while firmware
// uses the table.
Bus::Bus()
    : host_{this, HostIoIn, HostIoOut, HostMemLoad, HostMemStore, HostCpuId, HostNote},
      stopHook_([](const std::string& diagnostic) { throw WatchdogExpired(diagnostic); }),
      platformEndHook_([](const PlatformEnd& end) { throw PlatformEnded(end); }),
      configMechanism_(std::make_unique<ConfigMechanism>(*this)),
      enhancedConfig_(std::make_unique<EnhancedConfigWindow>(*this)) {
  // Only port 0xCF8 itself is claimed; 0xCF9 to 0xCFB stay free for other devices.
  ReserveIo(kConfigAddressPort, 1, *configMechanism_);
  ReserveIo(kConfigDataPort, 4, *configMechanism_);
  ReserveMmio(kEnhancedConfigBase, kEnhancedConfigSize, *enhancedConfig_);
}

// Sets a register's starting value past the access path, so no write side effect of IoWrite or
// MemWrite is involved. The destination is found in the order an access would find it, and one
// that cannot take a value is refused with std::invalid_argument.
void Bus::PresetRegister(const Target& target, uint8_t bytes, uint64_t value) {
  auto refuse = [](const std::string& why) { throw std::invalid_argument(why); };
  const auto narrow = static_cast<uint32_t>(value);
  switch (target.space) {
    case Target::Space::kPci: {
      RequirePresetWithin(target.number, bytes, ConfigSpace::kSize);
      ConfigSpace* function = PciFunction(target.pci);
      if (function == nullptr) refuse("the board has no such PCI function");
      function->Poke(static_cast<uint16_t>(target.number), bytes, narrow);
      return;
    }
    case Target::Space::kIo: {
      RequirePresetWithin(target.number, bytes, 0x10000);
      const auto port = static_cast<uint16_t>(target.number);
      if (IoDevice* device = MappedIo(port)) {
        // A preset of an index or data port would be ambiguous, because what it reaches depends on
        // the index at that moment.
        if (reservedPorts_[port]) refuse("the port is an index or data port: name the register it reaches");
        if (!device->Preset(port, bytes, narrow)) refuse("the port's model takes no preset");
        return;
      }
      if (portDecoder_ != nullptr && portDecoder_->DecodePort(port) != nullptr) {
        // A decoded port has an owner, so a value put in plain storage would never be read while
        // the decoder claims it.
        refuse(portDecoder_->PresetRefusal(port));
      }
      // Plain storage holds single bytes, low byte first: 0x1234 puts 0x34 at the port and 0x12 at
      // the next one.
      for (uint8_t i = 0; i < bytes; ++i)
        portStorage_.Write(uint32_t{port} + i, static_cast<uint8_t>(value >> (8 * i)));
      return;
    }
    case Target::Space::kMem: {
      RequirePresetWithin(target.number, bytes, uint64_t{1} << 32);
      const uint64_t address = target.number;
      const MemoryRange* range = FindMemory(address);
      if (range == nullptr) {
        for (uint8_t i = 0; i < bytes; ++i) memoryStorage_[address + i] = static_cast<uint8_t>(value >> (8 * i));
      } else if (range->device == nullptr) {
        refuse("the address is firmware memory, which the firmware allocates and fills");
      } else if (range->device == enhancedConfig_.get()) {
        // Tested ahead of the general device case so that the message can point to the PCI form of
        // the name.
        refuse("the address is in the configuration window: name the register pci:BB:DD.F:RRR");
      } else if (!range->device->Preset(address, bytes, value)) {
        refuse("the register's model takes no preset");
      }
      return;
    }
    default: {
      // The remaining spaces have no storage on the bus; they exist only once AddRegisterSpace has
      // entered them.
      RegisterSpace* registers = registerSpaces_[static_cast<size_t>(target.space)];
      if (registers == nullptr) refuse("the board has no such register space");
      registers->PresetNumbered(target.number, bytes, value);
      return;
    }
  }
}

// Only the address is kept, so `registers` must outlive its use by the bus. A second call for the
// same space replaces the first.
void Bus::AddRegisterSpace(Target::Space space, RegisterSpace& registers) {
  registerSpaces_[static_cast<size_t>(space)] = &registers;
}

void Bus::ReserveIo(uint16_t first, uint32_t count, IoDevice& device) {
  // Mapping comes before marking: MapIo refuses reserved ports and would otherwise refuse these.
  MapIo(first, count, device);
  for (uint32_t i = 0; i < count; ++i) reservedPorts_.set(first + i);
}

void Bus::ReserveMmio(uint64_t base, uint64_t size, MmioDevice& device) {
  // The same order as in ReserveIo, since MapMmio refuses whatever overlaps a reserved range.
  MapMmio(base, size, device);
  reservedMemory_.push_back({base, size, &device});
}

// The value takes effect when PlaceFunction next fills that location; a function already there is
// not changed.
void Bus::AddBoardData(PciLocation at, uint16_t reg, uint8_t bytes, uint32_t value) {
  boardData_.push_back({at, reg, bytes, value});
}

namespace {
// A function that is more than plain configuration storage.
bool IsDeviceModel(const ConfigSpace& function) {
  // Compares the exact dynamic type, so a class derived from ConfigSpace counts as a model even
  // when it overrides nothing.
  return typeid(function) != typeid(ConfigSpace);
}
}  // namespace

// A model may take the place of plain storage, but nothing replaces a model until
// RemovePciFunction has taken it out.
void Bus::PlaceFunction(PciLocation at, std::unique_ptr<ConfigSpace> model) {
  const std::unique_ptr<ConfigSpace>* found = functions_.Find(at.Key());
  if (found != nullptr && IsDeviceModel(**found)) {
    // Cuts the location out of the full name: "pci:00:11.0:000" gives "00:11.0".
    throw std::logic_error("PCI function " + TargetName(PciTarget(at.Key(), 0)).substr(4, 7) +
                           " is already a device model; remove it before adding another");
  }
  // Board data goes in before the function becomes visible, so the first configuration read
  // already finds it.
  for (const BoardData& data : boardData_) {
    if (data.at == at) model->Poke(data.reg, data.bytes, data.value);
  }
  functions_[at.Key()] = std::move(model);
}

// Defined here because destroying the two configuration devices needs their complete types, which
// only this file has.
Bus::~Bus() = default;

void Bus::MapIo(uint16_t first, uint32_t count, IoDevice& device) {
  // The first pass checks the whole range before the second claims anything, so a refusal leaves
  // the port map as it was. Ports past the end of the port space are ignored.
  for (uint32_t i = 0; i < count && first + i < kPortCount; ++i) {
    if (reservedPorts_[first + i]) {
      throw std::logic_error("port " + HexDigits(first + i, 4) +
                             " is reserved on the bus: claim the registers of its owner instead");
    }
  }
  for (uint32_t i = 0; i < count && first + i < kPortCount; ++i) {
    const uint32_t port = first + i;
    // Pages are created on first use; a missing page means that none of its ports has a device.
    std::unique_ptr<PortPage>& page = ioPages_[port / kPortPageSize];
    if (!page) page = std::make_unique<PortPage>();  // value-initialised: no device anywhere
    (*page)[port % kPortPageSize] = &device;
  }
}

// A device mapped on the port itself wins over the decoder, which is asked only for unmapped
// ports.
IoDevice* Bus::DeviceAt(uint16_t port) const {
  if (IoDevice* device = MappedIo(port)) return device;
  return portDecoder_ == nullptr ? nullptr : portDecoder_->DecodePort(port);
}

// A port remembers one device only, so an earlier mapping does not come back here, unlike memory
// in UnmapMemory.
void Bus::UnmapIo(uint16_t first, uint32_t count) {
  for (uint32_t i = 0; i < count && first + i < kPortCount; ++i) {
    const uint32_t port = first + i;
    if (const std::unique_ptr<PortPage>& page = ioPages_[port / kPortPageSize]) (*page)[port % kPortPageSize] = nullptr;
  }
}

void Bus::MapMmio(uint64_t base, uint64_t size, MmioDevice& device) {
  for (const MemoryRange& reserved : reservedMemory_) {
    // Ranges are half-open, so neighbours may touch: with 0x1000 to 0x1FFF reserved, a mapping at
    // 0x2000 is accepted.
    if (base < reserved.base + reserved.size && reserved.base < base + size) {
      throw std::logic_error("memory at " + HexDigits(base, 8) +
                             " overlaps a reserved range of the bus: claim offsets of it instead");
    }
  }
  // Appending makes this the newest mapping; the order of memory_ is what decides between
  // overlapping ranges.
  memory_.push_back({base, size, &device});
  IndexMemory();
}

// A null device marks memory of the host process: accesses use the address itself as a pointer, so
// the range must be really allocated for as long as it is mapped.
void Bus::MapHostMemory(uint64_t base, uint64_t size) {
  memory_.push_back({base, size, nullptr});
  IndexMemory();
}

// Removes only the newest mapping with this base, and whatever it covered becomes visible again.
// An unknown base does nothing.
void Bus::UnmapMemory(uint64_t base) {
  for (auto it = memory_.rbegin(); it != memory_.rend(); ++it) {
    if (it->base == base) {
      // A reverse iterator's base() points one element further on, so the step with std::next is
      // needed to erase the element found.
      memory_.erase(std::next(it).base());
      IndexMemory();
      return;
    }
  }
}

void Bus::UnmapMmio(const MmioDevice& device) {
  std::erase_if(memory_, [&](const MemoryRange& range) { return range.device == &device; });
  IndexMemory();
}

// Every edge of a mapping bounds a segment; between two edges one mapping is the newest
// throughout. Mappings change a few dozen times a run, accesses thousands of times.
void Bus::IndexMemory() {
  // For an older range 0x1000-0x4FFF under a newer 0x2000-0x2FFF the edges are 0x1000, 0x2000,
  // 0x3000 and 0x5000, and the segments belong to the older, the newer and the older range again.
  // Segments point into memory_, so any change to it, even an append that moves its storage, calls
  // for a new index.
  std::vector<uint64_t> edges;
  edges.reserve(2 * memory_.size());
  for (const MemoryRange& range : memory_) {
    if (range.size == 0) continue;
    edges.push_back(range.base);
    // A range that runs past the end of the address space is cut at the top instead of wrapping to
    // a low edge.
    edges.push_back(range.base + range.size < range.base ? UINT64_MAX : range.base + range.size);
  }
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  memorySegments_.clear();
  // The remembered segment belongs to the old index.
  lastSegment_ = 0;
  for (size_t i = 0; i + 1 < edges.size(); ++i) {
    const uint64_t begin = edges[i];
    const MemoryRange* newest = nullptr;
    for (auto it = memory_.rbegin(); it != memory_.rend() && newest == nullptr; ++it) {
      if (begin >= it->base && begin - it->base < it->size) newest = &*it;
    }
    if (newest == nullptr) continue;
    // An edge hidden under a newer mapping changes nothing visible, so both sides become one
    // segment.
    if (!memorySegments_.empty() && memorySegments_.back().range == newest && memorySegments_.back().end == begin) {
      memorySegments_.back().end = edges[i + 1];
    } else {
      memorySegments_.push_back({begin, edges[i + 1], newest});
    }
  }
}

Bus::MemoryKind Bus::MemoryAt(uint64_t address) const {
  const MemoryRange* range = FindMemory(address);
  if (range == nullptr) return MemoryKind::kPlain;
  return range->device == nullptr ? MemoryKind::kHost : MemoryKind::kDevice;
}

// Tries the segment of the last hit first, as accesses tend to stay in one range, then searches
// the sorted segments. Null means that no mapping covers the address.
const Bus::MemoryRange* Bus::FindMemory(uint64_t address) const {
  if (lastSegment_ < memorySegments_.size()) {
    const MemorySegment& last = memorySegments_[lastSegment_];
    if (address >= last.begin && address < last.end) return last.range;
  }
  // Finds the first segment that starts beyond the address; only the one before it can contain the
  // address, and a gap between the two is still possible.
  auto after = std::upper_bound(memorySegments_.begin(), memorySegments_.end(), address,
                                [](uint64_t at, const MemorySegment& segment) { return at < segment.begin; });
  if (after == memorySegments_.begin()) return nullptr;
  const auto found = std::prev(after);
  if (address >= found->end) return nullptr;
  lastSegment_ = static_cast<size_t>(found - memorySegments_.begin());
  return found->range;
}

// Tells how many bytes from `address` on belong to the same destination, so that DMA can copy in
// blocks. With an older range from 0x1000 to 0x4FFF and a newer one at 0x2000, a request for
// 0x1000 bytes at 0x1800 gives 0x800.
size_t Bus::SameMemorySpan(uint64_t address, size_t bytes) const {
  const MemoryRange* range = FindMemory(address);
  uint64_t end = address + bytes;
  if (range != nullptr) end = std::min(end, range->base + range->size);
  // A newer mapping that starts inside the span takes over from there; for an address in no
  // range, any mapping that starts inside does.
  bool newer = range == nullptr;
  for (const MemoryRange& other : memory_) {
    if (&other == range) {
      newer = true;
      continue;
    }
    // Mappings older than `range` lie under it and cannot cut the span; `newer` turns true once
    // the loop has passed `range`.
    if (newer && other.base > address && other.base < end) end = other.base;
  }
  return static_cast<size_t>(end - address);
}

void Bus::CloseToBusMasters(uint64_t base, uint64_t size) {
  closedToBusMasters_.push_back({base, size});
}

void Bus::OpenToBusMasters(uint64_t base) {
  std::erase_if(closedToBusMasters_, [base](const ClosedRange& range) { return range.base == base; });
}

// A transfer is reachable only as a whole: one byte in a closed range or in a device's registers
// refuses all of it. Addresses without a mapping count as plain memory.
bool Bus::DmaReachable(uint64_t address, size_t bytes) const {
  for (const ClosedRange& closed : closedToBusMasters_) {
    if (address < closed.base + closed.size && closed.base < address + bytes) return false;
  }
  for (size_t done = 0; done < bytes;) {
    const MemoryRange* range = FindMemory(address + done);
    if (range != nullptr && range->device != nullptr) return false;
    done += SameMemorySpan(address + done, bytes - done);
  }
  return true;
}

// Reachability is settled before the first byte is copied, so a refused transfer leaves `out`
// untouched. Zero bytes succeed at any address.
bool Bus::DmaRead(uint64_t address, void* out, size_t bytes) {
  if (bytes == 0) return true;
  // The first test catches a range that wraps past the top of the address space, which the span
  // arithmetic could not handle.
  if (address + bytes < address || !DmaReachable(address, bytes)) return false;
  auto* to = static_cast<uint8_t*>(out);
  for (size_t done = 0; done < bytes;) {
    uint64_t at = address + done;
    size_t span = SameMemorySpan(at, bytes - done);
    if (FindMemory(at) != nullptr) {
      std::memcpy(to + done, reinterpret_cast<const void*>(at), span);
    } else {
      for (size_t i = 0; i < span; ++i) {
        auto found = memoryStorage_.find(at + i);
        // Bytes nobody wrote read as the unmodelled value, as they do in MemRead.
        to[done + i] = found == memoryStorage_.end() ? unmodelledMemoryValue_ : found->second;
      }
    }
    done += span;
  }
  return true;
}

// The counterpart of DmaRead with the same all-or-nothing rule; bytes outside any mapping land in
// the store that MemRead reads.
bool Bus::DmaWrite(uint64_t address, const void* data, size_t bytes) {
  if (bytes == 0) return true;
  if (address + bytes < address || !DmaReachable(address, bytes)) return false;
  const auto* from = static_cast<const uint8_t*>(data);
  for (size_t done = 0; done < bytes;) {
    uint64_t at = address + done;
    size_t span = SameMemorySpan(at, bytes - done);
    if (FindMemory(at) != nullptr) {
      std::memcpy(reinterpret_cast<void*>(at), from + done, span);
    } else {
      for (size_t i = 0; i < span; ++i) memoryStorage_[at + i] = from[done + i];
    }
    done += span;
  }
  return true;
}

ConfigSpace* Bus::PciFunction(PciLocation at) {
  const std::unique_ptr<ConfigSpace>* found = functions_.Find(at.Key());
  return found == nullptr ? nullptr : found->get();
}

// Board data for the location stays, so a function placed there later receives it again.
void Bus::RemovePciFunction(PciLocation at) {
  functions_.erase(at.Key());
}

// The function is taken out of the map before the access: a model's access may place or remove
// other functions (a bridge placing what lies behind it), which moves the map's entries.
uint32_t Bus::ConfigRead(uint32_t location_key, uint16_t reg, uint8_t bytes) {
  const std::unique_ptr<ConfigSpace>* found = functions_.Find(location_key);
  // An absent function reads as all ones in the width of the access, 0xFFFF for two bytes, which
  // is how firmware detects an empty slot.
  if (found == nullptr) return static_cast<uint32_t>(WidthMask(bytes));
  ConfigSpace* function = found->get();
  return function->Read(reg, bytes);
}

void Bus::ConfigWrite(uint32_t location_key, uint16_t reg, uint8_t bytes, uint32_t value) {
  const std::unique_ptr<ConfigSpace>* found = functions_.Find(location_key);
  if (found == nullptr) return;
  ConfigSpace* function = found->get();
  function->Write(reg, bytes, value);
}

// A leaf without an entry answers four zeros.
std::array<uint32_t, 4> Bus::CpuId(uint32_t leaf) const {
  auto found = cpuid_.find(leaf);
  return found == cpuid_.end() ? std::array<uint32_t, 4>{} : found->second;
}

// While an access is in progress the event waits until Record has traced it; with the bus idle it
// runs at once.
void Bus::AfterAccess(std::function<void()> event) {
  afterAccess_.push_back(std::move(event));
  if (accessesInProgress_ == 0) RunAfterAccessEvents();
}

// Events run in the order they were raised; one may raise more, which run after it.
void Bus::RunAfterAccessEvents() {
  while (!afterAccess_.empty()) {
    // Taken out of the queue before it runs: an event that throws or jumps away is not run twice,
    // and one that queues more cannot move itself in memory.
    std::function<void()> event = std::move(afterAccess_.front());
    afterAccess_.erase(afterAccess_.begin());
    event();
  }
}

// The event captures only the bus, so nothing of it needs a destructor when the hook jumps out.
void Bus::EndRun(const PlatformEnd& end) {
  // Kept in a member so that it outlives this call; the event may run later.
  platformEnd_ = end;
  AfterAccess([this] { platformEndHook_(platformEnd_); });
}

void Bus::SetTime(uint64_t ns) {
  now_ = ns;
  // The watchdog starts afresh from the new time, so a jump of the clock does not count as time
  // spent.
  SetWatchdog(watchdogBound_);
}

void Bus::Advance(uint64_t ns) {
  now_ += ns;
  CheckWatchdog();
}

// The product of nanoseconds and hertz is formed in 128 bits so that it cannot overflow before the
// division. The result keeps the low 32 bits and so wraps around like a counter.
uint32_t Bus::PmTimer() const {
  return static_cast<uint32_t>(static_cast<unsigned __int128>(now_) * kPmTimerHz / 1'000'000'000);
}

void Bus::SetWatchdog(uint64_t bound_ns) {
  watchdogBound_ = bound_ns;
  // A bound too large to add to the present time becomes the latest possible deadline instead of
  // wrapping to an early one.
  watchdogDeadline_ = bound_ns > UINT64_MAX - now_ ? UINT64_MAX : now_ + bound_ns;
  watchdogFired_ = false;
}

// CheckWatchdog runs at the start of every access, before anything with a destructor exists in
// the access path, and the diagnostic is built before the hook runs, so a hook that longjmps out
// of an image leaves nothing half-done. The watchdog is disarmed before the hook runs: whatever
// the caller does next, the bus works on.
void Bus::WatchdogExpiredNow() {
  BuildWatchdogDiagnostic("simulated time " + std::to_string(now_) + " ns passed the bound of " +
                          std::to_string(watchdogBound_) + " ns");
  FireWatchdog();
}

// Ends the run for a reason other than the time bound, with the same diagnostic and hook.
void Bus::ExpireWatchdog(const std::string& reason) {
  BuildWatchdogDiagnostic(reason);
  FireWatchdog();
}

// Builds the text in a member, so no local string is alive when the hook leaves.
void Bus::BuildWatchdogDiagnostic(const std::string& reason) {
  watchdogDiagnostic_ = "watchdog: " + reason + "; last accesses:";
  for (const Access& access : trace_.Recent()) watchdogDiagnostic_ += "\n  " + Describe(access);
}

void Bus::FireWatchdog() {
  watchdogFired_ = true;
  watchdogDeadline_ = UINT64_MAX;
  stopHook_(watchdogDiagnostic_);
}

// The note takes the current sequence number without using it up, so it shares the number of the
// access in progress or, between accesses, of the next one.
void Bus::AddNote(NoteKind kind, std::string text, uint64_t reg) {
  trace_.RecordNote(Note{seq_, now_, Phase(), kind, std::move(text), reg});
}

// The common end of the port and memory accesses, called once the device or storage has done its
// part. The recorded time is the time before the access's own cost.
void Bus::Record(char op, Space space, uint64_t addr, uint8_t bytes, uint64_t value,
                 const std::optional<Target>& target, uint64_t cost_ns) {
  AccessRecord& record = trace_.Next();
  record.seq = seq_++;
  record.t_ns = now_;
  record.addr = addr;
  record.value = value;
  // Without a register named by the device, the port or address itself is the target.
  record.target = target ? *target : Target{space == Space::Io ? Target::Space::kIo : Target::Space::kMem, {}, addr};
  record.phase = phase_;
  record.op = op;
  record.space = space;
  record.width = bytes;
  trace_.Commit();
  now_ += cost_ns;
  // This access no longer counts as in progress when the queued events run.
  --accessesInProgress_;
  if (!afterAccess_.empty()) RunAfterAccessEvents();
}

uint32_t Bus::IoRead(uint16_t port, uint8_t bytes) {
  // Checked before the count goes up: a hook that jumps out from here must not leave an access
  // counted as in progress, or later events would wait for it.
  CheckWatchdog();
  ++accessesInProgress_;
  uint32_t value;
  std::optional<Target> target;
  if (IoDevice* device = DeviceAt(port)) {
    value = device->IoRead(port, bytes);
    // Asked after the access, so the trace shows the register as the device's state selects it by
    // then.
    target = device->IoTarget(port);
  } else {
    value = 0;
    for (uint8_t i = 0; i < bytes; ++i) {
      // The port is widened to 32 bits, so the bytes after port 0xFFFF do not wrap round to port
      // 0.
      value |= uint32_t{portStorage_.Read(uint32_t{port} + i, unmodelledPortValue_)} << (8 * i);
    }
  }
  // Masked before recording, so the trace holds the value the caller gets.
  value &= static_cast<uint32_t>(WidthMask(bytes));
  Record('r', Space::Io, port, bytes, value, target, kIoCostNs);
  return value;
}

void Bus::IoWrite(uint16_t port, uint8_t bytes, uint32_t value) {
  CheckWatchdog();
  ++accessesInProgress_;
  // Bits above the access width are dropped here, so a device and the trace see only what was
  // written.
  value &= static_cast<uint32_t>(WidthMask(bytes));
  std::optional<Target> target;
  if (IoDevice* device = DeviceAt(port)) {
    device->IoWrite(port, bytes, value);
    target = device->IoTarget(port);
  } else {
    for (uint8_t i = 0; i < bytes; ++i) {
      portStorage_.Write(uint32_t{port} + i, static_cast<uint8_t>(value >> (8 * i)));
    }
  }
  Record('w', Space::Io, port, bytes, value, target, kIoCostNs);
}

uint64_t Bus::MemRead(uint64_t address, uint8_t bytes) {
  CheckWatchdog();
  ++accessesInProgress_;
  uint64_t value = 0;
  std::optional<Target> target;
  // The first byte's address decides for the whole access; it is not split where another mapping
  // begins.
  const MemoryRange* range = FindMemory(address);
  uint64_t cost = kDeviceMemoryCostNs;
  if (range != nullptr && range->device == nullptr) {
    // Fills the low bytes of the zeroed value, as the host is little-endian; `bytes` must not
    // exceed 8.
    std::memcpy(&value, reinterpret_cast<const void*>(address), bytes);
    cost = kHostMemoryCostNs;
  } else if (range != nullptr) {
    value = range->device->MmioRead(address, bytes);
    target = range->device->MmioTarget(address);
  } else {
    for (uint8_t i = 0; i < bytes; ++i) {
      // Looks the byte up with find, since operator[] would create an entry for a byte that was
      // only read.
      auto found = memoryStorage_.find(address + i);
      value |= uint64_t{found == memoryStorage_.end() ? unmodelledMemoryValue_ : found->second} << (8 * i);
    }
  }
  value &= WidthMask(bytes);
  Record('r', Space::Mem, address, bytes, value, target, cost);
  return value;
}

void Bus::MemWrite(uint64_t address, uint8_t bytes, uint64_t value) {
  CheckWatchdog();
  ++accessesInProgress_;
  value &= WidthMask(bytes);
  std::optional<Target> target;
  const MemoryRange* range = FindMemory(address);
  uint64_t cost = kDeviceMemoryCostNs;
  if (range != nullptr && range->device == nullptr) {
    // Firmware's memory is written directly, at the lower cost of host memory; no device is told.
    std::memcpy(reinterpret_cast<void*>(address), &value, bytes);
    cost = kHostMemoryCostNs;
  } else if (range != nullptr) {
    range->device->MmioWrite(address, bytes, value);
    target = range->device->MmioTarget(address);
  } else {
    for (uint8_t i = 0; i < bytes; ++i) {
      // The first write creates the byte's entry, and from then on reads return it instead of the
      // unmodelled value.
      memoryStorage_[address + i] = static_cast<uint8_t>(value >> (8 * i));
    }
  }
  Record('w', Space::Mem, address, bytes, value, target, cost);
}

}  // namespace sim
