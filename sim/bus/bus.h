// The simulated board's bus: routes port I/O and memory accesses to device models, keeps the
// simulated clock, the watchdog and the access trace, and provides the HostBus table through
// which the access layer's host backend reaches it (native tests: gHostBus = bus.Host();
// simulator images: the loader stores the same pointer into the image).
//
// Routing of a port access, first match wins:
//   1. a device mapped at the port (MapIo; the latest mapping of a port replaces earlier ones,
//      but the ports of the built-in spaces below are refused: a model claims registers of
//      those spaces instead, so Pm(), Bridge(), ... always hand out the live space);
//   2. the ACPI PM timer at port 0x808 and at the port that 0xFED80364 names (read on every
//      access; 0 names no port);
//   3. the configuration port at base and base + 1, base = 00:14.3 register 0xA4 AND 0xFFFE,
//      read through that function's Read on every access;
//   4. plain storage: each byte reads what was last written to it, else the unmodelled value
//      (default 0xFF, what an unclaimed bus returns).
// Built in and mapped at construction: 0xCF8 and 0xCFC-0xCFF (PCI configuration mechanism),
// 0x80-0x83 (post codes), 0xCD6/0xCD7 and 0xCD0/0xCD1 (power management), 0xCD8-0xCDF
// (bridge space), 0xC00/0xC01 (interrupt routing), 0xCD4/0xCD5, 0x3E/0x3F (mailbox).
//
// Routing of a memory access: the newest mapping that contains the address (MapMmio,
// MapHostMemory), else plain storage as for ports (default 0xFF). Built in: the enhanced
// configuration window 0xE0000000-0xEFFFFFFF and the chipset block at 0xFED80000; a mapping
// that overlaps either is refused (a model claims offsets of the block: Chipset().Claim). Host
// memory ranges are real loads and stores of the host's memory at the same address.
//
// PCI configuration: one ConfigSpace per present function; 0xCF8/0xCFC and the window reach the
// same object. Absent functions read all ones and ignore writes, as does 0xCFC while bit 31 of
// 0xCF8 is clear. Present at construction: 00:14.0 (revision from ChipIdentity) and 00:14.3
// (register 0xA4 from ChipsetDefaults), both plain storage. A device model may take the place
// of a plain function (AddPciFunction); the bus presets the board data of 00:14.0 and 00:14.3
// into the model that takes their place. A function that is already a model is never replaced
// silently: RemovePciFunction it first.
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
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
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
#include "sim/chipset/bridge_space.h"
#include "sim/chipset/chipset_defaults.h"
#include "sim/chipset/chipset_mmio.h"
#include "sim/chipset/config_port.h"
#include "sim/chipset/indexed_space.h"
#include "sim/chipset/post_codes.h"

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
  static constexpr uint16_t kFixedPmTimerPort = 0x808;
  static constexpr uint64_t kEnhancedConfigBase = 0xE0000000;
  static constexpr uint64_t kEnhancedConfigSize = 0x10000000;
  static constexpr PciLocation kRevisionFunction{0, 0x14, 0};
  static constexpr PciLocation kCfgPortFunction{0, 0x14, 3};
  static constexpr uint16_t kCfgPortBaseRegister = 0xA4;
  static constexpr size_t kNoteTextLimit = 64;

  // Called with the diagnostic when the watchdog expires. It may throw or longjmp; if it
  // returns, the access that found the watchdog expired goes ahead.
  using StopHook = std::function<void(const std::string& diagnostic)>;

  explicit Bus(const ChipsetDefaults& defaults = {});
  ~Bus();
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  HostBus* Host() { return &host_; }
  // The board data the bus was built with.
  const ChipsetDefaults& defaults() const { return defaults_; }

  // Accesses, traced and timed like those of the access layer. Values are little-endian.
  uint32_t IoRead(uint16_t port, uint8_t bytes);
  void IoWrite(uint16_t port, uint8_t bytes, uint32_t value);
  uint64_t MemRead(uint64_t address, uint8_t bytes);
  void MemWrite(uint64_t address, uint8_t bytes, uint64_t value);
  // Bus-master DMA of a device model: host memory and plain storage as a CPU access sees them,
  // neither traced nor timed. False, with nothing moved, when part of the range lies in a
  // device's MMIO range (no peer-to-peer transfers).
  bool DmaRead(uint64_t address, void* out, size_t bytes);
  bool DmaWrite(uint64_t address, const void* data, size_t bytes);
  // EAX, EBX, ECX, EDX of the leaf; zeros for a leaf the board does not list.
  std::array<uint32_t, 4> CpuId(uint32_t leaf) const;
  // Records a note with text already copied (the HostBus slot copies it from the caller).
  void AddNote(NoteKind kind, std::string text, uint64_t reg = 0);
  void SetCpuId(uint32_t leaf, const std::array<uint32_t, 4>& registers);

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
  void UnmapMemory(uint64_t base);           // removes the newest mapping that starts at base
  void UnmapMmio(const MmioDevice& device);  // removes every mapping of `device`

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

  // Sets the register a trace target names to `value` (`bytes` wide, little-endian) without the
  // effects of a write and without tracing: plain storage, a built-in space's registers (a claimed
  // one through its model), a configuration register, a model's own register through its Preset.
  // Throws std::invalid_argument saying why when the target holds no such value: an absent PCI
  // function, a register past the end of its space, an index or configuration-mechanism port,
  // the PM timer, firmware memory, or a model register that takes no preset or does not keep it.
  void PresetRegister(const Target& target, uint8_t bytes, uint64_t value);

  void SetUnmodelledPortValue(uint8_t value) { unmodelled_port_value_ = value; }
  void SetUnmodelledMemoryValue(uint8_t value) { unmodelled_memory_value_ = value; }

  IndexedSpace& Pm() { return pm_; }
  IndexedSpace& Pm2() { return pm2_; }
  IndexedSpace& Route() { return route_; }
  IndexedSpace& Cd4() { return cd4_; }
  IndexedSpace& Mailbox() { return mailbox_; }
  BridgeSpace& Bridge() { return bridge_; }
  ConfigPort& CfgPort() { return cfg_port_; }
  PostCodePort& PostCodes() { return post_codes_; }
  ChipsetMmio& Chipset() { return chipset_; }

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
  void SetStopHook(StopHook hook) { stop_hook_ = std::move(hook); }
  bool WatchdogFired() const { return watchdog_fired_; }

  // A device model ends the run as a reset or power-off (platform_end.h): the hook gets it right
  // after the access in progress is recorded (at once when none is), so the write that started
  // it is the last access of the run. Like the stop hook it may throw or longjmp; the default
  // throws PlatformEnded.
  using PlatformEndHook = std::function<void(const PlatformEnd& end)>;
  void SetPlatformEndHook(PlatformEndHook hook) { platform_end_hook_ = std::move(hook); }
  void EndRun(const PlatformEnd& end);

  // The phase stamped on each access: "dxe", "smm-init", "smi", "s3-script", "os".
  void SetPhase(std::string phase) { phase_ = std::move(phase); }
  const std::string& Phase() const { return phase_; }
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

  void PlaceFunction(PciLocation at, std::unique_ptr<ConfigSpace> model);
  void PresetBoardData(PciLocation at, ConfigSpace& function);
  void MapBuiltInIo(uint16_t first, uint32_t count, IoDevice& device);
  void CheckWatchdog();
  void RunAfterAccessEvents();
  void BuildWatchdogDiagnostic();
  void Record(char op, Space space, uint64_t addr, uint8_t bytes, uint64_t value, std::string target, uint64_t cost_ns);
  static constexpr uint32_t kPortCount = 0x10000;
  IoDevice* MappedIo(uint16_t port) const;  // null: no device at the port
  bool IsPmTimerPort(uint16_t port);
  int CfgPortLane(uint16_t port);  // 0 index port, 1 data port, -1 neither
  uint32_t CfgPortRead(uint16_t port, uint8_t bytes);
  void CfgPortWrite(uint16_t port, uint8_t bytes, uint32_t value);
  const MemoryRange* FindMemory(uint64_t address) const;
  // The bytes from `address` that FindMemory answers alike (same range, or none), at most `bytes`.
  size_t SameMemorySpan(uint64_t address, size_t bytes) const;
  bool DmaReachable(uint64_t address, size_t bytes) const;
  uint32_t ConfigRead(uint32_t location_key, uint16_t reg, uint8_t bytes);
  void ConfigWrite(uint32_t location_key, uint16_t reg, uint8_t bytes, uint32_t value);

  ChipsetDefaults defaults_;
  HostBus host_;
  uint64_t now_ = 0;
  uint64_t watchdog_bound_ = kDefaultWatchdogNs;
  uint64_t watchdog_deadline_ = kDefaultWatchdogNs;
  bool watchdog_fired_ = false;
  std::string watchdog_diagnostic_;
  StopHook stop_hook_;
  PlatformEnd platform_end_;  // what EndRun was given; the hook sees this copy
  PlatformEndHook platform_end_hook_;
  std::string phase_ = "dxe";
  uint64_t seq_ = 0;
  TraceLog trace_;
  int accesses_in_progress_ = 0;
  std::vector<std::function<void()>> after_access_;

  // Only the mapped ports are held, so a bus is cheap to build (the fuzz targets build one per
  // input).
  std::unordered_map<uint16_t, IoDevice*> io_map_;
  std::vector<bool> built_in_ports_;
  std::vector<MemoryRange> memory_;
  std::unordered_map<uint32_t, uint8_t> port_storage_;
  std::unordered_map<uint64_t, uint8_t> memory_storage_;
  uint8_t unmodelled_port_value_ = 0xFF;
  uint8_t unmodelled_memory_value_ = 0xFF;
  std::map<uint32_t, std::unique_ptr<ConfigSpace>> functions_;
  std::vector<std::shared_ptr<void>> owned_;

  std::unique_ptr<ConfigMechanism> config_mechanism_;
  std::unique_ptr<EnhancedConfigWindow> enhanced_config_;
  IndexedSpace pm_{Target::Space::kPm, 0xCD6, 0xCD7};
  IndexedSpace pm2_{Target::Space::kPm2, 0xCD0, 0xCD1};
  IndexedSpace route_{Target::Space::kRoute, 0xC00, 0xC01};
  IndexedSpace cd4_{Target::Space::kCd4, 0xCD4, 0xCD5};
  IndexedSpace mailbox_{Target::Space::kMailbox, 0x3E, 0x3F};
  BridgeSpace bridge_;
  ConfigPort cfg_port_;
  PostCodePort post_codes_;
  ChipsetMmio chipset_;
};

}  // namespace sim
