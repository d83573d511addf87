// The simulated board's bus: routes port I/O, memory and PCI configuration accesses to device
// models, keeps the simulated clock, the watchdog and the access trace, and provides the HostBus
// table through which the access layer's host backend reaches it (native tests: gHostBus =
// bus.Host(); simulator images: the loader stores the same pointer into the image). The bus knows
// no chipset: the chipset (sim/chipset/chipset_core.h) maps its spaces through the hooks below.
//
// Routing of a port access, first match wins:
//   1. a device mapped at the port (MapIo; the latest mapping of a port replaces earlier ones,
//      but a reserved port (ReserveIo) is refused: its owner hands out its registers instead);
//   2. the port decoder (SetPortDecoder), asked on every access for a port whose owner a
//      register names and so moves at run time;
//   3. plain storage: each byte reads what was last written to it, else the unmodelled value
//      (default 0xFF, what an unclaimed bus returns).
// Reserved at construction: 0xCF8 and 0xCFC-0xCFF (PCI configuration mechanism).
//
// Routing of a memory access: the newest mapping that contains the address (MapMmio,
// MapHostMemory, ReserveMmio), else plain storage as for ports (default 0xFF). A mapping that
// overlaps a reserved range is refused (its owner hands out offsets of it instead); the enhanced
// configuration window 0xE0000000-0xEFFFFFFF is reserved at construction. Host memory ranges are
// real loads and stores of the host's memory at the same address.
//
// PCI configuration: one ConfigSpace per present function; 0xCF8/0xCFC and the window reach the
// same object. Absent functions read all ones and ignore writes, as does 0xCFC while bit 31 of
// 0xCF8 is clear. A device model may take the place of a plain function (AddPciFunction); the
// board data of a location (AddBoardData) is preset into every model placed there. A function
// that is already a model is never replaced silently: RemovePciFunction it first.
//
// Simulated time advances by a fixed cost per access, charged after it: kIoCostNs for a port,
// kDeviceMemoryCostNs for memory that is not host memory, kHostMemoryCostNs for host memory.
// An access is stamped with the time before its cost. CPUID costs nothing and is not traced.
//
// Notes (HostBus::Note, the access layer's NotePhase/NoteStep/NoteWaitExpired) are kept in the
// trace beside the accesses, stamped with the phase, the time and the seq of the next access; a
// note costs no time, takes no seq and never reaches a device or the watchdog. The text comes
// from the caller's memory: the bus copies at most kNoteTextLimit characters up to the NUL and
// shows a character outside printable ASCII as '?'; a null text is empty.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/host_bus.h"
#include "sim/bus/config_space.h"
#include "sim/bus/device.h"
#include "sim/bus/platform_end.h"
#include "sim/bus/target_name.h"
#include "sim/bus/trace.h"
#include "sim/parts/flat_map.h"

namespace sim {

// What the default stop hook throws when the watchdog expires.
class WatchdogExpired : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Bus {
 public:
  static constexpr uint64_t kIoCostNs = 1000;
  static constexpr uint64_t kDeviceMemoryCostNs = 250;
  static constexpr uint64_t kHostMemoryCostNs = 10;
  static constexpr uint64_t kDefaultWatchdogNs = 60'000'000'000;  // 60 simulated seconds
  static constexpr uint64_t kPmTimerHz = 3'579'545;
  static constexpr uint64_t kEnhancedConfigBase = 0xE0000000;
  static constexpr uint64_t kEnhancedConfigSize = 0x10000000;
  static constexpr size_t kNoteTextLimit = 64;

  // Called with the diagnostic when the watchdog expires. It may throw or longjmp; if it
  // returns, the access that found the watchdog expired goes ahead.
  using StopHook = std::function<void(const std::string& diagnostic)>;

  Bus();
  ~Bus();
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  HostBus* Host() { return &host_; }

  // Accesses, traced and timed like those of the access layer. Values are little-endian.
  uint32_t IoRead(uint16_t port, uint8_t bytes);
  void IoWrite(uint16_t port, uint8_t bytes, uint32_t value);
  uint64_t MemRead(uint64_t address, uint8_t bytes);
  void MemWrite(uint64_t address, uint8_t bytes, uint64_t value);
  // Bus-master DMA of a device model: host memory and plain storage as a CPU access sees them,
  // neither traced nor timed. False, with nothing moved, when part of the range lies in a
  // device's MMIO range (no peer-to-peer transfers) or in memory closed to bus masters.
  bool DmaRead(uint64_t address, void* out, size_t bytes);
  bool DmaWrite(uint64_t address, const void* data, size_t bytes);
  // Memory that bus masters never reach, as the memory controller keeps device accesses out of
  // TSEG: CPU accesses go ahead, DMA into any part of it fails. Opened again by its base.
  void CloseToBusMasters(uint64_t base, uint64_t size);
  void OpenToBusMasters(uint64_t base);
  // EAX, EBX, ECX, EDX of the leaf; zeros for a leaf the board does not list.
  std::array<uint32_t, 4> CpuId(uint32_t leaf) const;
  // Records a note with text already copied (the HostBus slot copies it from the caller).
  void AddNote(NoteKind kind, std::string text, uint64_t reg = 0);
  void SetCpuId(uint32_t leaf, const std::array<uint32_t, 4>& registers) { cpuid_[leaf] = registers; }

  // Keeps a model alive as long as the bus; map it with the calls below.
  template <class T, class... Args>
  T& Make(Args&&... args) {
    auto model = std::make_shared<T>(std::forward<Args>(args)...);
    owned_.push_back(model);
    return *model;
  }
  void MapIo(uint16_t first, uint32_t count, IoDevice& device);
  void UnmapIo(uint16_t first, uint32_t count);  // back to plain storage
  void MapMmio(uint64_t base, uint64_t size, MmioDevice& device);
  void MapHostMemory(uint64_t base, uint64_t size);
  // What the newest mapping that holds `address` is: host memory (MapHostMemory), a device
  // (MapMmio, ReserveMmio), or none (plain storage).
  enum class MemoryKind { kHost, kDevice, kPlain };
  MemoryKind MemoryAt(uint64_t address) const;
  void UnmapMemory(uint64_t base);           // removes the newest mapping that starts at base
  void UnmapMmio(const MmioDevice& device);  // removes every mapping of `device`
  // Maps `device` for good: a later MapIo or MapMmio over the range throws std::logic_error, and a
  // register preset names the register the owner reaches there, not the port.
  void ReserveIo(uint16_t first, uint32_t count, IoDevice& device);
  void ReserveMmio(uint64_t base, uint64_t size, MmioDevice& device);
  // The decoder of ports that move at run time (one per bus; it must outlive the bus's accesses).
  void SetPortDecoder(PortDecoder& decoder) { portDecoder_ = &decoder; }

  // Adds the function at `at`, or puts it in the place of a plain one; returns the model, owned
  // by the bus. Throws std::logic_error when a model other than plain storage is there already.
  template <class T = ConfigSpace, class... Args>
  T& AddPciFunction(PciLocation at, Args&&... args) {
    auto model = std::make_unique<T>(std::forward<Args>(args)...);
    T& ref = *model;
    PlaceFunction(at, std::move(model));
    return ref;
  }
  ConfigSpace* PciFunction(PciLocation at);
  void RemovePciFunction(PciLocation at);
  // Board data of the function at `at`: `bytes` of `value` at register `reg`, poked into every
  // model placed there from now on (AddPciFunction), the plain function included.
  void AddBoardData(PciLocation at, uint16_t reg, uint8_t bytes, uint32_t value);

  // Names the owner of the registers of a trace target space other than pci:, io: and mem: (pm:,
  // ab:, ...), so PresetRegister reaches them.
  void AddRegisterSpace(Target::Space space, RegisterSpace& registers);

  // Sets the register a trace target names to `value` (`bytes` wide, little-endian) without the
  // effects of a write and without tracing: plain storage, a register space's registers (through
  // its RegisterSpace), a configuration register, a model's own register through its Preset.
  // Throws std::invalid_argument saying why when the target holds no such value: an absent PCI
  // function or register space, a register past the end of its space, a reserved port, a port the
  // decoder answers, firmware memory, or a model register that takes no preset or does not keep it.
  void PresetRegister(const Target& target, uint8_t bytes, uint64_t value);

  void SetUnmodelledPortValue(uint8_t value) { unmodelledPortValue_ = value; }
  void SetUnmodelledMemoryValue(uint8_t value) { unmodelledMemoryValue_ = value; }

  // Simulated clock, in nanoseconds from power-on.
  uint64_t Now() const { return now_; }
  // Accesses since power-on, traced or not: the seq the next access gets.
  uint64_t AccessCount() const { return seq_; }
  // Moves the clock (a test presetting the PM timer) and starts a fresh watchdog period.
  void SetTime(uint64_t ns);
  // Runs `event` right after the access in progress is recorded (at once when none is): an SMI a
  // model raises on a write follows that write in the trace.
  void AfterAccess(std::function<void()> event);

  // Lets simulated time pass without an access (a delay service); checks the watchdog.
  void Advance(uint64_t ns);
  // The 32-bit ACPI PM timer: ticks of 3.579545 MHz since power-on, wrapping.
  uint32_t PmTimer() const;

  // The watchdog expires when the clock passes now + bound (UINT64_MAX: never). Default bound
  // kDefaultWatchdogNs from power-on.
  void SetWatchdog(uint64_t bound_ns);
  // The default hook throws WatchdogExpired.
  void SetStopHook(StopHook hook) { stopHook_ = std::move(hook); }
  bool WatchdogFired() const { return watchdogFired_; }
  // Fires the watchdog now, for a run that cannot end although the clock stands still (code that
  // loops without an access, so no time passes); `reason` opens the diagnostic after "watchdog: ".
  // Like an expiry found by an access, the stop hook may longjmp out of it.
  void ExpireWatchdog(const std::string& reason);

  // A device model ends the run as a reset or power-off (platform_end.h): the hook gets it right
  // after the access in progress is recorded (at once when none is), so the write that started
  // it is the last access of the run. Like the stop hook it may throw or longjmp; the default
  // throws PlatformEnded.
  using PlatformEndHook = std::function<void(const PlatformEnd& end)>;
  void SetPlatformEndHook(PlatformEndHook hook) { platformEndHook_ = std::move(hook); }
  void EndRun(const PlatformEnd& end);

  // The phase stamped on each access: "dxe", "smm-init", "smi", "s3-script", "os".
  void SetPhase(const std::string& phase) { phase_ = trace_.InternPhase(phase); }
  const std::string& Phase() const { return trace_.PhaseName(phase_); }
  TraceLog& Trace() { return trace_; }
  const TraceLog& Trace() const { return trace_; }

 private:
  class ConfigMechanism;
  class EnhancedConfigWindow;
  struct MemoryRange {
    uint64_t base;
    uint64_t size;
    MmioDevice* device;  // null: host memory
  };

  struct BoardData {
    PciLocation at;
    uint16_t reg;
    uint8_t bytes;
    uint32_t value;
  };

  void PlaceFunction(PciLocation at, std::unique_ptr<ConfigSpace> model);
  void CheckWatchdog() {
    if (now_ > watchdogDeadline_) WatchdogExpiredNow();
  }
  void WatchdogExpiredNow();
  void BuildWatchdogDiagnostic(const std::string& reason);
  void FireWatchdog();
  void RunAfterAccessEvents();
  // An access that names itself has no target from its model.
  void Record(char op, Space space, uint64_t addr, uint8_t bytes, uint64_t value, const std::optional<Target>& target,
              uint64_t cost_ns);
  static constexpr uint32_t kPortCount = 0x10000;
  // Null: no device at the port.
  IoDevice* MappedIo(uint16_t port) const {
    const std::unique_ptr<PortPage>& page = ioPages_[port / kPortPageSize];
    return page ? (*page)[port % kPortPageSize] : nullptr;
  }
  // The mapped device, else the decoder's, else null (plain storage).
  IoDevice* DeviceAt(uint16_t port) const;
  const MemoryRange* FindMemory(uint64_t address) const;
  // Rebuilds memorySegments_ from memory_ after a mapping changed.
  void IndexMemory();
  // The bytes from `address` that FindMemory answers alike (same range, or none), at most `bytes`.
  size_t SameMemorySpan(uint64_t address, size_t bytes) const;
  bool DmaReachable(uint64_t address, size_t bytes) const;
  uint32_t ConfigRead(uint32_t location_key, uint16_t reg, uint8_t bytes);
  void ConfigWrite(uint32_t location_key, uint16_t reg, uint8_t bytes, uint32_t value);

  HostBus host_;
  std::map<uint32_t, std::array<uint32_t, 4>> cpuid_;
  uint64_t now_ = 0;
  uint64_t watchdogBound_ = kDefaultWatchdogNs;
  uint64_t watchdogDeadline_ = kDefaultWatchdogNs;
  bool watchdogFired_ = false;
  std::string watchdogDiagnostic_;
  StopHook stopHook_;
  PlatformEnd platformEnd_;  // what EndRun was given; the hook sees this copy
  PlatformEndHook platformEndHook_;
  uint8_t phase_ = 0;  // TraceLog::InternPhase index; the log starts with "dxe" at 0
  uint64_t seq_ = 0;
  TraceLog trace_;
  int accessesInProgress_ = 0;
  std::vector<std::function<void()>> afterAccess_;

  // Every access looks its target up here, so both are tables built when a mapping changes:
  // ports index the device directly (in pages of 256 ports, made when a port in them is first
  // mapped: a board maps a few dozen ports, and a flat table of all 65,536 is half a megabyte to
  // clear for every board built), memory is split into sorted segments that each lie in one
  // mapping (the newest that holds them), searched from the segment last found.
  struct MemorySegment {
    uint64_t begin;
    uint64_t end;  // past the last byte
    const MemoryRange* range;
  };
  static constexpr uint32_t kPortPageSize = 0x100;
  using PortPage = std::array<IoDevice*, kPortPageSize>;
  std::array<std::unique_ptr<PortPage>, kPortCount / kPortPageSize> ioPages_;
  std::bitset<kPortCount> reservedPorts_;
  PortDecoder* portDecoder_ = nullptr;
  std::vector<MemoryRange> memory_;
  std::vector<MemorySegment> memorySegments_;
  mutable size_t lastSegment_ = 0;
  std::vector<MemoryRange> reservedMemory_;
  struct ClosedRange {
    uint64_t base;
    uint64_t size;
  };
  std::vector<ClosedRange> closedToBusMasters_;
  // Bytes written to ports no model decodes, in pages of 256 ports made on a page's first write
  // (one page past the last port holds the high bytes of a wide access at the top ports).
  class UnmodelledPorts {
   public:
    // The byte a port holds, or `unwritten` when nothing was written to it.
    uint8_t Read(uint32_t port, uint8_t unwritten) const {
      const std::unique_ptr<Page>& page = pages_[port / kPortPageSize];
      return page && page->written.test(port % kPortPageSize) ? page->value[port % kPortPageSize] : unwritten;
    }
    void Write(uint32_t port, uint8_t value) {
      std::unique_ptr<Page>& page = pages_[port / kPortPageSize];
      if (!page) page = std::make_unique<Page>();
      page->value[port % kPortPageSize] = value;
      page->written.set(port % kPortPageSize);
    }

   private:
    struct Page {
      std::array<uint8_t, kPortPageSize> value{};
      std::bitset<kPortPageSize> written;
    };
    std::array<std::unique_ptr<Page>, kPortCount / kPortPageSize + 1> pages_;
  };
  UnmodelledPorts portStorage_;
  std::unordered_map<uint64_t, uint8_t> memoryStorage_;
  uint8_t unmodelledPortValue_ = 0xFF;
  uint8_t unmodelledMemoryValue_ = 0xFF;
  FlatMap<uint32_t, std::unique_ptr<ConfigSpace>> functions_;  // by PciLocation::Key
  std::vector<BoardData> boardData_;
  std::array<RegisterSpace*, static_cast<size_t>(Target::Space::kMem) + 1> registerSpaces_{};  // by Target::Space
  std::vector<std::shared_ptr<void>> owned_;

  std::unique_ptr<ConfigMechanism> configMechanism_;
  std::unique_ptr<EnhancedConfigWindow> enhancedConfig_;
};

}  // namespace sim
