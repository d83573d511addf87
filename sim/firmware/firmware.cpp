/*
 * Assembles one simulated UEFI firmware from its component stores and exposes it through C-style
 * service tables. Construction publishes the instance in a file-level pointer, links event closing
 * to the protocol database and fills the tables; Current() hands that instance back to code that
 * has no context argument. Configuration-table changes and boot phases signal event groups, so
 * code waiting on those groups is notified from here. Report() copies the stores into plain data
 * and drops redacted values on the way.
 */
#include "sim/firmware/firmware.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "platform/guids.h"
#include "platform/hob.h"
#include "sim/firmware/service_call.h"
#include "sim/parts/text.h"

namespace sim {

namespace {

Firmware* gCurrent = nullptr;

const char* PoolTypeName(EFI_MEMORY_TYPE type) {
  switch (type) {
    case EfiLoaderCode: return "EfiLoaderCode";
    case EfiLoaderData: return "EfiLoaderData";
    case EfiBootServicesCode: return "EfiBootServicesCode";
    case EfiBootServicesData: return "EfiBootServicesData";
    case EfiRuntimeServicesCode: return "EfiRuntimeServicesCode";
    case EfiRuntimeServicesData: return "EfiRuntimeServicesData";
    case EfiACPIReclaimMemory: return "EfiACPIReclaimMemory";
    case EfiACPIMemoryNVS: return "EfiACPIMemoryNVS";
    default: return "other";
  }
}

}  // namespace

Firmware::Firmware(FirmwareOptions options)
    : options_(options),
      pool_("pool", options.poolBytes, kPoolBase),
      events_(log_),
      protocols_(events_, log_),
      variables_(log_) {
  // The table thunks carry no context, so exactly one firmware may be live at a time.
  if (gCurrent != nullptr) {
    // Throwing here leaves the earlier instance registered: the destructor of a half-built object
    // does not run, so gCurrent is not cleared.
    throw std::logic_error("a sim::Firmware already exists; only one may be live at a time");
  }
  gCurrent = this;
  // Once an event is closed, its registrations go inactive, so a later protocol install does not
  // pick that event as a watcher.
  events_.setCloseListener([this](EFI_EVENT event) { protocols_.DropRegistrationsOf(event); });
  FillBootServices();
  FillRuntimeServices();
  FillPlatformProtocols();
  FillTableHeader(systemTable_.Hdr, EFI_SYSTEM_TABLE_SIGNATURE, sizeof(EFI_SYSTEM_TABLE));
  // The table keeps just the pointer, so the string needs static storage to outlive the
  // constructor.
  static char16_t vendor[] = u"Board simulator";
  systemTable_.FirmwareVendor = vendor;
  systemTable_.BootServices = &bootServices_;
  systemTable_.RuntimeServices = &runtimeServices_;
  RefreshConfigurationTable();
}

Firmware::~Firmware() {
  if (options_.printLeaksAtTeardown) {
    // Leaks() leaves out blocks owned by kFirmwareOwner, so the HOB list does not show up as a
    // leak.
    LeakReport leaks = Leaks();
    if (!leaks.empty()) {
      std::fprintf(stderr, "pool still allocated at teardown:\n");
      for (const auto& [type, usage] : leaks.byType) {
        std::fprintf(stderr, "  %s: %zu blocks, %zu bytes\n", PoolTypeName(type), usage.outstandingBlocks,
                     usage.outstandingBytes);
      }
      for (const PoolBlock& block : leaks.blocks) {
        std::fprintf(stderr, "  %s %zu bytes at %s by %s\n", PoolTypeName(block.type), block.size,
                     Hex(block.address).c_str(), block.owner.empty() ? "(unknown)" : block.owner.c_str());
      }
    }
  }
  gCurrent = nullptr;
}

Firmware& Firmware::Current() {
  if (gCurrent == nullptr) {
    std::fprintf(stderr, "fatal: a firmware service was called with no sim::Firmware alive\n");
    std::abort();
  }
  return *gCurrent;
}

bool Firmware::Exists() {
  return gCurrent != nullptr;
}

// Must follow every change to configurationTable_: growing the vector can move its storage, and
// the system table holds a raw pointer and a count. An empty vector is published as count 0 with a
// null pointer.
void Firmware::RefreshConfigurationTable() {
  systemTable_.NumberOfTableEntries = configurationTable_.size();
  systemTable_.ConfigurationTable = configurationTable_.empty() ? nullptr : configurationTable_.data();
}

// Keeps one entry per GUID. A known GUID has its pointer replaced, or its entry removed when table
// is null; an unknown GUID is appended, or gives EFI_NOT_FOUND when table is null, without a
// signal.
EfiStatus Firmware::InstallConfigurationTable(const EFI_GUID& guid, void* table) {
  for (auto it = configurationTable_.begin(); it != configurationTable_.end(); ++it) {
    if (!SameGuid(it->VendorGuid, guid)) continue;
    if (table == nullptr) {
      // Erasing invalidates the iterator, which is fine because this path returns before the loop
      // advances.
      configurationTable_.erase(it);
    } else {
      it->VendorTable = table;
    }
    RefreshConfigurationTable();
    // Signalled after the refresh, so a notified handler that walks the system table sees the new
    // contents.
    events_.SignalGroup(guid);
    return EFI_SUCCESS;
  }
  if (table == nullptr) return EFI_NOT_FOUND;
  configurationTable_.push_back(EFI_CONFIGURATION_TABLE{guid, table});
  RefreshConfigurationTable();
  // UEFI signals the event group named by the table's GUID.
  events_.SignalGroup(guid);
  return EFI_SUCCESS;
}

void Firmware::InstallHobList(UINT32 bootMode) {
  struct HobList {
    EFI_HOB_HANDOFF_INFO_TABLE handoff;
    EFI_HOB_GENERIC_HEADER end;
  };
  // Allocate raises the alignment of 8 to its minimum of 16. The block arrives filled with
  // kFreshFill, so the whole list is value-initialised before single fields are set.
  auto* list = static_cast<HobList*>(pool_.Allocate(EfiBootServicesData, sizeof(HobList), kFirmwareOwner, 8));
  if (list == nullptr) throw std::runtime_error("pool exhausted building the HOB list");
  *list = HobList{};
  list->handoff.Header = {EFI_HOB_TYPE_HANDOFF, sizeof(EFI_HOB_HANDOFF_INFO_TABLE), 0};
  list->handoff.Version = 9;
  list->handoff.BootMode = bootMode;
  list->handoff.EfiMemoryBottom = pool_.base();
  // With the default 64 MiB pool at 0x40000000 the top is 0x44000000, one past the last pool byte.
  list->handoff.EfiMemoryTop = pool_.base() + pool_.size();
  list->handoff.EfiEndOfHobList = reinterpret_cast<uint64_t>(&list->end);
  list->end = {EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER), 0};
  InstallConfigurationTable(kHobListGuid, list);
}

void Firmware::SignalReadyToBoot() {
  events_.SignalGroup(kEventGroupReadyToBootGuid);
}

void Firmware::ExitBootServices() {
  // A second call does nothing, so the exit group is signalled once.
  if (handedOff_) return;
  // The group is signalled while handedOff_ is still false, so its handlers run before the boot
  // services are retired.
  events_.SignalGroup(kEventGroupExitBootServicesGuid);
  handedOff_ = true;
  variables_.setRuntimeOnly(true);
}

void Firmware::RedactVariable(const std::u16string& name, const EFI_GUID& guid) {
  redactedVariables_.emplace_back(name, guid);
}

// Name and GUID must both match; the same name under another GUID stays visible.
bool Firmware::IsRedactedVariable(const std::u16string& name, const EFI_GUID& guid) const {
  for (const auto& [redactedName, redactedGuid] : redactedVariables_) {
    if (redactedName == name && SameGuid(redactedGuid, guid)) return true;
  }
  return false;
}

FirmwareReport Firmware::Report() const {
  FirmwareReport report;
  report.protocols = protocols_.history();
  for (const Variable& variable : variables_.All()) {
    // The size is copied before the data is dropped, so a redacted variable still reports its
    // length.
    ReportedVariable shown{variable.name, variable.guid, variable.attributes, variable.data, variable.data.size()};
    if (IsRedactedVariable(variable.name, variable.guid)) shown.data.reset();
    report.variables.push_back(std::move(shown));
  }
  for (const VariableChange& change : variables_.changes()) {
    ReportedVariableChange shown{change.kind,       change.name,           change.guid,
                                 change.attributes, change.oldData,        change.newData,
                                 change.image,      change.oldData.size(), change.newData.size()};
    // The change history needs the same filter as the current values, or an old or new value would
    // show up there.
    if (IsRedactedVariable(change.name, change.guid)) {
      shown.oldData.reset();
      shown.newData.reset();
    }
    report.variableChanges.push_back(std::move(shown));
  }
  for (const auto& [token, value] : cmos_.values()) {
    report.cmos.push_back(
        ReportedCmosToken{token, cmos_.IsRedacted(token) ? std::nullopt : std::optional<UINT8>(value)});
  }
  for (const CmosChange& change : cmos_.changes()) {
    // Redaction hides both values but keeps the token, the access path and the image, so the
    // report still tells who changed it.
    bool hidden = cmos_.IsRedacted(change.token);
    report.cmosChanges.push_back(
        ReportedCmosChange{change.token, hidden ? std::nullopt : std::optional<UINT8>(change.oldValue),
                           hidden ? std::nullopt : std::optional<UINT8>(change.newValue), change.via, change.image});
  }
  report.bootScript = bootScript_.entries();
  report.diagnostics = log_.diagnostics();
  report.outstandingPool = Leaks();
  report.handedOff = handedOff_;
  return report;
}

}  // namespace sim
