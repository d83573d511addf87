// The firmware half of the simulated board: boot and runtime services tables with the real
// UEFI slot layout, backed by ordinary C++ components.
//
// API in brief (namespace sim, library sim_firmware):
//   Firmware fw(FirmwareOptions{});       one instance at a time; Firmware::Current() is it
//   fw.systemTable() / bootServices() / runtimeServices()    what images are entered with
//   fw.pool()       PoolArena below 4 GiB: base(), size() (map it on the bus as host memory),
//                   Allocate/Free for firmware-side buffers, usage() per pool type
//   fw.protocols()  ProtocolDatabase: Install/Uninstall/HandleProtocol/LocateProtocol/...,
//                   OpenRecords, Handles, history() (who installed what)
//   fw.events()     EventDispatcher: Create/Signal/Close/SignalGroup/Raise/Restore, currentTpl()
//   fw.variables()  VariableStore: Set/Find/All, changes()
//   fw.cmos()       CmosStore: Read/Write/Preset, setDefaultValue, Redact, changes()
//   fw.bootScript() BootScriptRecorder: entries() in write order (for the S3 replay)
//   fw.log()        ServiceLog: calls(), CallsOf(name), diagnostics()
//   fw.InstallCmosAccess() / InstallSmmCmosAccess() / InstallBootScriptSave() /
//     InstallPlatformProtocols()          publish the platform protocols (tests may leave out)
//   fw.InstallHobList(bootMode), fw.InstallConfigurationTable(guid, table)
//   fw.ConnectAll(), fw.SignalReadyToBoot(), fw.SignalEventGroup(guid), fw.ExitBootServices()
//   fw.FailCall("AllocatePool", 1, EFI_OUT_OF_RESOURCES)   the next AllocatePool fails
//   fw.RunningImage("FirewireDxe")        RAII scope naming the image whose code runs
//   fw.LoadState(path) / fw.SaveState(path)  non-volatile variables + CMOS, JSON, atomic
//   fw.Report(), fw.Leaks()               plain data for the board's text/JSON output
//   fw.diagnostics() non-empty => the run or test has failed.
//
// Service names used by the call log and FailCall are the table slot names ("GetVariable",
// "LocateProtocol", ...) and, for the platform protocols, "CmosAccess.ReadToken",
// "CmosAccess.WriteToken", "SmmCmosAccess.ReadToken", "SmmCmosAccess.WriteToken",
// "BootScriptSave.Write". Services this firmware does not model return EFI_UNSUPPORTED.
// After ExitBootServices every boot service (and the boot-time platform protocols) returns
// EFI_UNSUPPORTED and records an "after-hand-off" diagnostic. While the SMM foundation has
// setInSmi(true), every non-SMM service refuses with an "smm-call-out" diagnostic.
// Table thunks are built on CallScope (service_call.h): log, refuse (hand-off, SMI, fault), return.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/boot_script_save.h"
#include "platform/cmos_access.h"
#include "platform/system_table.h"
#include "sim/firmware/boot_script_recorder.h"
#include "sim/firmware/cmos_store.h"
#include "sim/firmware/event_dispatcher.h"
#include "sim/firmware/pool_arena.h"
#include "sim/firmware/protocol_database.h"
#include "sim/firmware/service_log.h"
#include "sim/firmware/variable_store.h"

namespace sim {

struct FirmwareOptions {
  size_t poolBytes = size_t{64} << 20;
  // Write the leak report (blocks still allocated, by pool type) to stderr at teardown.
  bool printLeaksAtTeardown = false;
};

struct ReportedVariable {
  std::u16string name;
  EFI_GUID guid{};
  uint32_t attributes = 0;
  std::optional<std::vector<uint8_t>> data;  // nullopt: redacted
  size_t size = 0;                           // shown even when the data is redacted
};

struct ReportedVariableChange {
  VariableChange::Kind kind = VariableChange::Kind::Created;
  std::u16string name;
  EFI_GUID guid{};
  uint32_t attributes = 0;
  std::optional<std::vector<uint8_t>> oldData;  // nullopt: redacted
  std::optional<std::vector<uint8_t>> newData;
  std::string image;
  size_t oldSize = 0;  // shown even when the data is redacted
  size_t newSize = 0;
};

struct ReportedCmosToken {
  UINT16 token = 0;
  std::optional<UINT8> value;  // nullopt: redacted
};

struct ReportedCmosChange {
  UINT16 token = 0;
  std::optional<UINT8> oldValue;  // nullopt: redacted
  std::optional<UINT8> newValue;
  std::string via;
  std::string image;
};

// Everything a run produced, with redacted values already removed.
struct FirmwareReport {
  std::vector<ProtocolEvent> protocols;
  std::vector<ReportedVariable> variables;
  std::vector<ReportedVariableChange> variableChanges;
  std::vector<ReportedCmosToken> cmos;
  std::vector<ReportedCmosChange> cmosChanges;
  std::vector<BootScriptEntry> bootScript;
  std::vector<Diagnostic> diagnostics;
  LeakReport outstandingPool;
  bool handedOff = false;
};

class Firmware {
 public:
  // Owner name of allocations the firmware makes for itself; left out of leak reports.
  static constexpr const char* kFirmwareOwner = "firmware";
  static constexpr const char* kStateFormat = "board-firmware-state/1";
  // Where the pool lives when that range is free: above the images (0x30000000), below SMRAM.
  static constexpr uint64_t kPoolBase = 0x40000000;

  explicit Firmware(FirmwareOptions options = {});
  ~Firmware();
  Firmware(const Firmware&) = delete;
  Firmware& operator=(const Firmware&) = delete;

  // The live instance the table thunks reach. Aborts with a message when there is none.
  static Firmware& Current();
  static bool Exists();

  EFI_SYSTEM_TABLE* systemTable() { return &systemTable_; }
  EFI_BOOT_SERVICES* bootServices() { return &bootServices_; }
  EFI_RUNTIME_SERVICES* runtimeServices() { return &runtimeServices_; }

  PoolArena& pool() { return pool_; }
  EventDispatcher& events() { return events_; }
  ProtocolDatabase& protocols() { return protocols_; }
  VariableStore& variables() { return variables_; }
  CmosStore& cmos() { return cmos_; }
  BootScriptRecorder& bootScript() { return bootScript_; }
  ServiceLog& log() { return log_; }
  const ServiceLog& log() const { return log_; }

  // Platform protocols, each on a handle of its own; return that handle.
  EFI_HANDLE InstallCmosAccess();
  EFI_HANDLE InstallSmmCmosAccess();
  EFI_HANDLE InstallBootScriptSave();
  void InstallPlatformProtocols();
  CmosAccessProtocol* cmosAccess() { return &cmosAccess_; }
  CmosAccessProtocol* smmCmosAccess() { return &smmCmosAccess_; }
  EFI_BOOT_SCRIPT_SAVE_PROTOCOL* bootScriptSave() { return &bootScriptSave_; }
  // "CmosAccess" / "SmmCmosAccess" for the two instances, "" for any other pointer.
  std::string CmosInstanceName(const CmosAccessProtocol* instance) const;

  // System configuration table; same rules as the boot service (null table removes).
  EfiStatus InstallConfigurationTable(const EFI_GUID& guid, void* table);
  // A hand-off block list (hand-off information block with `bootMode`, then the end block)
  // installed under kHobListGuid. Without this call there is no list.
  void InstallHobList(UINT32 bootMode);

  // Board phases.
  void ConnectAll() { protocols_.ConnectAll(); }
  void SignalEventGroup(const EFI_GUID& group) { events_.SignalGroup(group); }
  void SignalReadyToBoot();
  // Hand-off to the OS: signals the exit-boot-services group, then retires the boot services.
  void ExitBootServices();
  bool handedOff() const { return handedOff_; }
  // Set by the SMM foundation while SMI handlers run; every service that is not an SMM one
  // then refuses with an "smm-call-out" diagnostic.
  void setInSmi(bool inSmi) { inSmi_ = inSmi; }
  bool inSmi() const { return inSmi_; }

  void FailCall(const std::string& service, uint64_t nth, EfiStatus status) { log_.FailCall(service, nth, status); }
  const std::vector<Diagnostic>& diagnostics() const { return log_.diagnostics(); }
  [[nodiscard]] ImageScope RunningImage(std::string image) { return ImageScope(log_, std::move(image)); }

  // Variables that reports show without their data (password stores).
  void RedactVariable(const std::u16string& name, const EFI_GUID& guid);

  // Loads non-volatile variables and CMOS. Returns false (and changes nothing) when the file
  // does not exist; a file that cannot be read or is malformed throws std::runtime_error
  // naming it. Never resets state silently.
  bool LoadState(const std::filesystem::path& path);
  // Writes a temporary file in the same directory, then renames it over `path`; a run that
  // changed nothing (the private file at `path` holds the same text already) writes nothing.
  void SaveState(const std::filesystem::path& path) const;

  FirmwareReport Report() const;
  LeakReport Leaks() const { return pool_.Outstanding(kFirmwareOwner); }

 private:
  void FillBootServices();
  void FillRuntimeServices();
  void FillPlatformProtocols();
  void RefreshConfigurationTable();
  bool IsRedactedVariable(const std::u16string& name, const EFI_GUID& guid) const;

  FirmwareOptions options_;
  ServiceLog log_;
  PoolArena pool_;
  EventDispatcher events_;
  ProtocolDatabase protocols_;
  VariableStore variables_;
  CmosStore cmos_;
  BootScriptRecorder bootScript_;

  EFI_SYSTEM_TABLE systemTable_{};
  EFI_BOOT_SERVICES bootServices_{};
  EFI_RUNTIME_SERVICES runtimeServices_{};
  std::vector<EFI_CONFIGURATION_TABLE> configurationTable_;
  CmosAccessProtocol cmosAccess_{};
  CmosAccessProtocol smmCmosAccess_{};
  EFI_BOOT_SCRIPT_SAVE_PROTOCOL bootScriptSave_{};
  std::vector<std::pair<std::u16string, EFI_GUID>> redactedVariables_;
  bool handedOff_ = false;
  bool inSmi_ = false;
};

}  // namespace sim
