// The simulated Framework SMM foundation's core: SMRAM, EFI_SMM_BASE_PROTOCOL and the second-copy
// loader, the Framework SMM system table, the SMM runtime-services table, the SMM status-code
// protocol, the handler registry (handler_registry.h) and the C++ API through which SMIs are
// raised. The dispatchers, one file per protocol, are in sim/smm/dispatch/.
//
// API in brief (namespace sim, library sim_smm):
//   SmmFoundation smm(firmware, bus, SmmOptions{});    one instance at a time; Current() is it
//   smm.setImageResolver(f)    how Register finds the file a device path names (the board's)
//   smm.Install()              publishes the SMM base and the dispatch protocols in the DXE
//                              protocol database (a test may leave it out or install its own)
//   smm.RaiseSoftwareSmi({.value = 0x8A, .registers = {...}, .cpu = 2}) -> register images after
//   smm.RaiseSleepSmi(SxS3)    the sleep-entry SMI of S3, S4 or S5
//   smm.smst(), smm.smram(), smm.images(), smm.smmRuntimeServices(), smm.smiCpuIndexTable()
//   smm.FailRegister(nth, status)    Register's nth call fails (through the firmware's fault log)
//
// Behaviour that the drivers rely on:
//   - Register (FilePath, no source buffer) resolves the path to an image file, loads a second,
//     independent copy into SMRAM with the image loader, installs a loaded-image protocol for it
//     on a new handle and calls its entry with the firmware's system table while InSmm answers
//     TRUE (trace phase "smm-init"); it returns the entry's status. InSmm answers TRUE during
//     that entry and during SMIs, FALSE otherwise.
//   - The SMM system table lives in SMRAM: SmmAllocatePool from SMRAM, SmmInstallConfigurationTable
//     (same rules as the boot service: a new GUID is appended, a known one replaced, a null table
//     removes), NumberOfCpus save-state records of 0x2C8 bytes (IA-32 map), CurrentlyExecutingCpu.
//   - The SMM configuration table holds, when the board has them, SmmRuntimeServicesTable (whose
//     GetVariable and SetVariable reach the firmware's variable store; every other slot returns
//     EFI_UNSUPPORTED) and SmiCpuIndexTable (one 64-bit word: the 0-based index of the CPU that
//     raised the current SMI, written at every software SMI).
//   - A software SMI: the raising CPU's save state receives EAX..EDI; the value is written to the
//     SMI command port on the bus, whose model (sim/chipset/smi_command_port.h) raises the SMI;
//     the handlers of both software dispatchers for it run in registration order with the trace
//     phase "smi"; then the images are read back. CurrentlyExecutingCpu is 1 during an SMI (the
//     bootstrap processor runs the dispatcher), so without SmiCpuIndexTable only requests raised
//     on CPU 0 reach a handler that follows the table's rules.
//   - Monitor: while an SMI runs, a call through the boot-time boot-services or runtime-services
//     table (or a boot-time platform protocol) is an SMM call-out: the firmware records an
//     "smm-call-out" diagnostic and refuses the call. The SMM tables are reachable as usual.
// Service names for the call log and fault injection: "SmmBase.Register", "SmmBase.InSmm",
// "SmmBase.GetSmstLocation", "Smst.SmmAllocatePool", "Smst.SmmFreePool",
// "Smst.SmmInstallConfigurationTable", "SmmRuntime.GetVariable", "SmmRuntime.SetVariable",
// "SmmStatusCode.ReportStatusCode", "SmmSwDispatch.Register", "SmmSwDispatch.UnRegister",
// "SmmSxDispatch.Register", "SmmSxDispatch.UnRegister", "ChipsetSwDispatch.Register" and the
// other chipset dispatchers' alike, "SmmAccess.GetCapabilities" (a boot-time
// service: refused after hand-off and reported when an SMI handler calls it).
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/framework_smm.h"
#include "platform/loaded_image.h"
#include "sim/cpu/cpu_runner.h"
#include "sim/firmware/firmware.h"
#include "sim/loader/image_loader.h"
#include "sim/smm/handler_registry.h"
#include "sim/smm/smm_options.h"
#include "sim/smm/smram.h"

namespace sim {

class Bus;

// The 32-bit register images of one processor, as they are saved on SMI entry.
struct SmiRegisters {
  uint32_t eax = 0;
  uint32_t ebx = 0;
  uint32_t ecx = 0;
  uint32_t edx = 0;
  uint32_t esi = 0;
  uint32_t edi = 0;
  bool operator==(const SmiRegisters&) const = default;
};

struct SoftwareSmi {
  uint8_t value = 0;
  SmiRegisters registers = {};
  size_t cpu = 0;  // 0-based index of the CPU that raised it; must be below NumberOfCpus
  // A platform whose CPU-index table or dispatcher reports other values than the usual ones:
  // what SmiCpuIndexTable holds during this SMI (default: `cpu`), and CurrentlyExecutingCpu
  // (default 1). Neither is checked: the handlers must cope with whatever the platform says.
  std::optional<uint64_t> reportedCpuIndex = std::nullopt;
  std::optional<UINTN> currentlyExecutingCpu = std::nullopt;
};

// What Register needs to load a copy: the file's name (for reports) and its bytes, which stay
// valid as long as the resolver's owner (the board) does.
struct SmmImageFile {
  std::string name;
  std::span<const uint8_t> bytes;
};
// The image file a full device path names, or nullopt when it names none.
using SmmImageResolver = std::function<std::optional<SmmImageFile>(const EFI_DEVICE_PATH_PROTOCOL* devicePath)>;

// An SMI the chipset raised: "software 0xA0", "sleep entry S3", "power button", "SMI source 0x84
// mask 0x8000", "I/O trap 0x0CF9"; and the active handlers it found.
struct RaisedSmi {
  std::string name;
  size_t handlers = 0;
};

// One SMRAM copy loaded by Register.
struct SmmImage {
  std::string name;  // the file's name, e.g. "FirewireGuidSmm"
  LoadedImage image;
  EFI_HANDLE handle = nullptr;
  EfiStatus entryStatus = EFI_SUCCESS;
};

class SmmFoundation {
 public:
  static constexpr UINTN kDispatchCpu = 1;  // CurrentlyExecutingCpu during an SMI

  SmmFoundation(Firmware& firmware, Bus& bus, SmmOptions options = {});
  ~SmmFoundation();
  SmmFoundation(const SmmFoundation&) = delete;
  SmmFoundation& operator=(const SmmFoundation&) = delete;

  static SmmFoundation& Current();  // aborts with a message when there is none
  static bool Exists();

  void setImageResolver(SmmImageResolver resolver) { resolver_ = std::move(resolver); }
  // Where SMRAM copies of images built for the board run; without one such images are refused.
  void setCpuRunner(std::function<CpuRunner&()> runner) { cpuRunner_ = std::move(runner); }
  // Installs EFI_SMM_BASE_PROTOCOL, EFI_SMM_SW_DISPATCH_PROTOCOL and EFI_SMM_SX_DISPATCH_PROTOCOL,
  // each on a handle of its own, EFI_SMM_STATUS_CODE_PROTOCOL and EFI_SMM_ACCESS_PROTOCOL (whose
  // GetCapabilities describes the SMRAM arena as one closed, cacheable region).
  void Install();

  // Publishes the chipset's six dispatch protocols, each on a handle of its own (the simulated
  // chipset does at power-on, as the platform's boot-time chipset driver would).
  void InstallChipsetDispatch();

  // A CPU writes `smi.value` to the SMI command port (the chip's smi_command_port) with these
  // register images: the command-port model raises the software SMI (DispatchSoftwareSmi); then
  // the images are read back. Throws std::invalid_argument for a CPU index that is not below
  // NumberOfCpus.
  SmiRegisters RaiseSoftwareSmi(const SoftwareSmi& smi);
  // The port RaiseSoftwareSmi writes to; the command-port model hands it over when it is built.
  // Until then RaiseSoftwareSmi throws std::logic_error.
  void SetCommandPort(uint16_t port) { commandPort_ = port; }
  // The SMIs the chipset's device models raise; each runs the handlers the registry query of the
  // same name finds, in registration order, in trace phase "smi".
  void DispatchSoftwareSmi(uint8_t value);
  // SxS3, SxS4 or SxS5 (others throw std::invalid_argument): the sleep-entry handlers of both
  // sleep dispatchers.
  void RaiseSleepSmi(EFI_SLEEP_TYPE type);
  void RaisePowerButtonSmi();
  void RaiseSmiSourceSmi(uint32_t statusRegister, uint32_t statusMask);
  // Runs the I/O-trap handlers for an OS write to `port`; false when no trap covers the port.
  bool RaiseIoTrapSmi(uint16_t port);

  // For the dispatchers (sim/smm/dispatch/): keeps an SMRAM copy of `context` (whose address is
  // the dispatch handle) and records the handler for the image whose code is running.
  EfiStatus AddHandler(const SmiContext& context, void* function, void (*enter)(const SmiHandlerRecord&),
                       EFI_HANDLE* handle);

  // Runs `work` as SMM code of the platform outside the images would run inside an SMI (the
  // simulator playing another SMM driver that calls a service an image published): in SMM, with
  // the call-out monitor, trace phase "smi", reported under `owner`.
  void RunInSmi(const std::string& owner, const std::function<void()>& work);

  // Register's nth call from now returns `status` without loading anything.
  void FailRegister(uint64_t nth, EfiStatus status) { firmware_.FailCall("SmmBase.Register", nth, status); }

  EFI_SMM_BASE_PROTOCOL* smmBase() { return smmBase_; }
  EFI_SMM_SW_DISPATCH_PROTOCOL* swDispatch() { return swDispatch_; }
  EFI_SMM_SX_DISPATCH_PROTOCOL* sxDispatch() { return sxDispatch_; }
  ChipsetSwDispatchProtocol* chipsetSwDispatch() { return chipsetSw_; }
  ChipsetSxDispatchProtocol* chipsetSxDispatch() { return chipsetSx_; }
  ChipsetPowerButtonDispatchProtocol* chipsetPowerButtonDispatch() { return chipsetPowerButton_; }
  ChipsetAuxDispatchProtocol* chipsetAuxDispatch() { return chipsetAux_; }
  ChipsetSmiSourceDispatchProtocol* chipsetSmiSourceDispatch() { return chipsetSmiSource_; }
  ChipsetIoTrapDispatchProtocol* chipsetIoTrapDispatch() { return chipsetIoTrap_; }
  EFI_SMM_STATUS_CODE_PROTOCOL* statusCode() { return statusCode_; }
  EFI_SMM_ACCESS_PROTOCOL* smmAccess() { return &smmAccess_; }
  EFI_SMM_SYSTEM_TABLE* smst() { return smst_; }
  EFI_RUNTIME_SERVICES* smmRuntimeServices() { return smmRuntime_; }  // null when not published
  uint64_t* smiCpuIndexTable() { return cpuIndexTable_; }             // null when not published
  uint8_t* SaveState(size_t cpu);  // the record of `cpu`; throws std::invalid_argument
  Smram& smram() { return smram_; }
  const std::vector<std::unique_ptr<SmmImage>>& images() const { return images_; }
  const SmiHandlerRegistry& registry() const { return registry_; }
  // Every SMI raised since power-on, in order (an I/O write that no trap covers raises none).
  const std::vector<RaisedSmi>& raised() const { return raised_; }
  SmiHandlerRegistry& registry() { return registry_; }
  bool inSmm() const { return inSmm_; }
  bool inSmi() const { return inSmi_; }

 private:
  friend struct SmmThunks;

  EfiStatus Register(EFI_DEVICE_PATH_PROTOCOL* filePath, void* sourceBuffer, UINTN sourceSize, EFI_HANDLE* imageHandle,
                     BOOLEAN legacyIa32);
  EfiStatus InstallSmmConfigurationTable(const EFI_GUID& guid, void* table);
  void RunHandlers(std::string name, SmiHandlerRegistry::Handlers&& handlers);
  void BuildTables();

  Firmware& firmware_;
  Bus& bus_;
  std::optional<uint16_t> commandPort_;
  SmmOptions options_;
  Smram smram_;
  SmmImageResolver resolver_;
  std::function<CpuRunner&()> cpuRunner_;

  EFI_SMM_BASE_PROTOCOL* smmBase_ = nullptr;
  EFI_SMM_SYSTEM_TABLE* smst_ = nullptr;
  EFI_RUNTIME_SERVICES* smmRuntime_ = nullptr;
  uint64_t* cpuIndexTable_ = nullptr;
  EFI_SMM_STATUS_CODE_PROTOCOL* statusCode_ = nullptr;
  EFI_SMM_SW_DISPATCH_PROTOCOL* swDispatch_ = nullptr;
  EFI_SMM_SX_DISPATCH_PROTOCOL* sxDispatch_ = nullptr;
  ChipsetSwDispatchProtocol* chipsetSw_ = nullptr;
  ChipsetSxDispatchProtocol* chipsetSx_ = nullptr;
  ChipsetPowerButtonDispatchProtocol* chipsetPowerButton_ = nullptr;
  ChipsetAuxDispatchProtocol* chipsetAux_ = nullptr;
  ChipsetSmiSourceDispatchProtocol* chipsetSmiSource_ = nullptr;
  ChipsetIoTrapDispatchProtocol* chipsetIoTrap_ = nullptr;
  // A boot-time protocol of the platform, so it lives outside SMRAM.
  EFI_SMM_ACCESS_PROTOCOL smmAccess_{};
  size_t configurationCapacity_ = 0;

  std::vector<std::unique_ptr<SmmImage>> images_;
  SmiHandlerRegistry registry_;
  std::list<SmiHandlerRegistry::Handlers> running_;  // the handler lists of the SMIs in progress
  std::vector<RaisedSmi> raised_;
  bool inSmm_ = false;
  bool inSmi_ = false;
};

}  // namespace sim
