// The roads of the fault sweep, one or more a driver: its entry, each published operation and
// each SMI handler, as the platform and the OS reach them on the default board. Each road names
// the pool the driver keeps for its life and what its definition fixes for a failed call: the
// entry status, what the road's operations and handlers answer, and what the board holds after.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/ahci_smm_service.h"
#include "platform/chipset_dispatch.h"
#include "platform/guids.h"
#include "platform/hob.h"
#include "platform/rom_table.h"
#include "sim/board/ahci_client.h"
#include "sim/board/hibernate_road.h"
#include "sim/board/oprom_dispatch.h"
#include "sim/board/os_steps.h"
#include "sim/board/platform_events.h"
#include "sim/board/s3_cycle.h"
#include "sim/board/s4_cycle.h"
#include "sim/board/software_smi_road.h"
#include "sim/chipset/pci_topology.h"
#include "sim/cpu/efi_call.h"
#include "sim/firmware/service_call.h"
#include "sim/outside/acpi_tables.h"
#include "sim/outside/os_acpi.h"
#include "sim/outside/pci_bus_driver.h"
#include "sim/outside/resume_selector.h"
#include "sim/parts/text.h"
#include "tests/fault_sweep/fault_sweep.h"

namespace fault_sweep {
namespace {

std::string Guid(const EFI_GUID& guid) {
  return sim::FormatGuid(guid);
}

using sim::Hex;

// A variable's or record's bytes as shown in a finding.
std::string Shown(const std::vector<uint8_t>& bytes) {
  return bytes.empty() ? "nothing" : sim::HexBytes(bytes.data(), bytes.size());
}

bool MadeBy(const std::string& image, const std::string& driver) {
  return image == driver || image == driver + " (SMM)";
}

// Board checks shared by the roads: each answers "" when the board holds what it names.

BoardCheck All(std::vector<BoardCheck> checks) {
  return [checks](sim::Board& board) {
    std::string differs;
    for (const BoardCheck& check : checks) {
      const std::string found = check(board);
      if (!found.empty()) differs += (differs.empty() ? "" : "; ") + found;
    }
    return differs;
  };
}

std::vector<uint8_t> VariableData(sim::Board& board, const std::u16string& name, const EFI_GUID& guid) {
  const sim::Variable* variable = board.firmware().variables().Find(name, guid);
  return variable ? variable->data : std::vector<uint8_t>{};
}

BoardCheck VariableHolds(const std::u16string& name, const EFI_GUID& guid, std::vector<uint8_t> data) {
  return [=](sim::Board& board) -> std::string {
    const std::vector<uint8_t> held = VariableData(board, name, guid);
    if (held == data) return "";
    return sim::Utf16ToUtf8(name) + " holds " + Shown(held) + ", expected " + Shown(data);
  };
}

// No image of `driver` wrote the variable: it is as the board had it.
BoardCheck VariableNotWritten(const std::u16string& name, const std::string& driver) {
  return [=](sim::Board& board) -> std::string {
    for (const sim::VariableChange& change : board.firmware().variables().changes()) {
      if (change.name == name && MadeBy(change.image, driver)) {
        return sim::Utf16ToUtf8(name) + " was written (" + Shown(change.newData) + ")";
      }
    }
    return "";
  };
}

// No image of `driver` wrote any of `tokens` with `value` (every value when nullopt).
BoardCheck CmosNotWritten(std::vector<uint16_t> tokens, const std::string& driver,
                          std::optional<uint8_t> value = std::nullopt) {
  return [=](sim::Board& board) -> std::string {
    for (const sim::CmosChange& change : board.firmware().cmos().changes()) {
      if (MadeBy(change.image, driver) && std::find(tokens.begin(), tokens.end(), change.token) != tokens.end() &&
          (!value || change.newValue == *value)) {
        return "CMOS token " + Hex(change.token) + " was written with " + Hex(change.newValue);
      }
    }
    return "";
  };
}

BoardCheck CmosHolds(std::vector<uint16_t> tokens, std::vector<uint8_t> bytes) {
  return [=](sim::Board& board) -> std::string {
    std::vector<uint8_t> held;
    for (uint16_t token : tokens) held.push_back(board.firmware().cmos().Read(token));
    if (held == bytes) return "";
    return "CMOS tokens " + Hex(tokens.front()) + ".. hold " + Shown(held) + ", expected " + Shown(bytes);
  };
}

// The driver's boot-script entries of `kinds`: none.
BoardCheck NoScriptEntries(std::vector<sim::BootScriptEntry::Kind> kinds, const std::string& driver) {
  return [=](sim::Board& board) -> std::string {
    size_t found = 0;
    for (const sim::BootScriptEntry& entry : board.firmware().bootScript().entries()) {
      found += MadeBy(entry.image, driver) && std::find(kinds.begin(), kinds.end(), entry.kind) != kinds.end();
    }
    return found == 0 ? "" : std::to_string(found) + " boot-script entries were recorded";
  };
}

BoardCheck ProtocolAbsent(const EFI_GUID& guid) {
  return [guid](sim::Board& board) -> std::string {
    void* interface = nullptr;
    if (EfiError(board.firmware().protocols().LocateProtocol(guid, nullptr, &interface))) return "";
    return "protocol " + sim::FormatGuid(guid) + " is installed";
  };
}

// The SMI handlers the driver's SMRAM copy registered, in registration order: the dispatcher and,
// for software SMIs and sleep entries, the value or sleep type.
std::vector<std::string> Registrations(sim::Board& board, const std::string& driver) {
  std::vector<std::string> names;
  for (const auto& record : board.smm().registry().all()) {
    if (!record->active || !MadeBy(record->owner, driver)) continue;
    std::string name = sim::DispatcherName(record->context);
    if (const auto* sw = record->As<ChipsetSwDispatchContext>()) name += " " + Hex(sw->SwSmiInputValue);
    if (const auto* sw = record->As<EFI_SMM_SW_DISPATCH_CONTEXT>()) name += " " + Hex(sw->SwSmiInputValue);
    if (const auto* sx = record->As<ChipsetSxDispatchContext>()) name += " S" + std::to_string(sx->Type);
    if (const auto* sx = record->As<EFI_SMM_SX_DISPATCH_CONTEXT>()) name += " S" + std::to_string(sx->Type);
    names.push_back(name);
  }
  return names;
}

BoardCheck Registered(const std::string& driver, std::vector<std::string> expected) {
  return [=](sim::Board& board) -> std::string {
    const std::vector<std::string> found = Registrations(board, driver);
    if (found == expected) return "";
    auto list = [](const std::vector<std::string>& names) {
      std::string text;
      for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
      return text.empty() ? std::string("none") : text;
    };
    return "handlers registered: " + list(found) + "; expected " + list(expected);
  };
}

// The two-phase SMM loader every SMM driver but the chipset's enters through: each failure of
// the boot copy's steps, and of the SMM copy's, is the entry's status (the SMM copy's status
// comes back through Register); only the status-code protocol may be missing.
std::vector<OutcomeRule> SmmLoaderRules() {
  return {
      {"boot", "LocateProtocol", Guid(kSmmBaseProtocolGuid), kInjectedStatus},
      {"boot", "HandleProtocol", "", kInjectedStatus},
      {"boot", "SmmBase.Register", "", kInjectedStatus},
      {"smm", "LocateProtocol", Guid(kSmmBaseProtocolGuid), kInjectedStatus},
      {"smm", "SmmBase.GetSmstLocation", "", kInjectedStatus},
      {"smm", "LocateProtocol", Guid(kSmmStatusCodeProtocolGuid), EFI_SUCCESS},
  };
}

// The failures of the loader that keep the SMRAM copy's own initialisation from running, each
// held to `outcome` on the board.
std::vector<OutcomeRule> LoaderStops(const BoardCheck& outcome) {
  return {
      {.copy = "boot", .service = "LocateProtocol", .subject = Guid(kSmmBaseProtocolGuid), .board = outcome},
      {.copy = "boot", .service = "HandleProtocol", .board = outcome},
      {.copy = "boot", .service = "SmmBase.Register", .board = outcome},
      {.copy = "smm", .service = "LocateProtocol", .subject = Guid(kSmmBaseProtocolGuid), .nth = 1, .board = outcome},
      {.copy = "smm", .service = "SmmBase.GetSmstLocation", .nth = 1, .board = outcome},
  };
}

std::vector<OutcomeRule> With(std::vector<OutcomeRule> rules, const std::vector<OutcomeRule>& more) {
  rules.insert(rules.end(), more.begin(), more.end());
  return rules;
}

// Drivers whose entry returns EFI_SUCCESS whatever failed.
const std::vector<OutcomeRule> kAlwaysSucceeds = {{"any", "", "", EFI_SUCCESS}};

// FirewireDxe. The controller latches record bytes 0-7 as one big-endian number. The built-in
// default record is the images' build setting (02 00 00 FF FE 00 00 01).
constexpr uint64_t kDefaultFirewireGuid = 0x020000FFFE000001;
const std::vector<uint8_t> kSampleGuidRecord = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xC1};
constexpr uint64_t kSampleFirewireGuid = 0x0123456789ABCDEF;
const std::vector<uint16_t> kGuidMirrorTokens = {0x82B8, 0x82C0, 0x82C8, 0x82D0, 0x82D8,
                                                 0x82E0, 0x82E8, 0x82F0, 0x82F8};

BoardCheck ControllerHolds(std::optional<uint64_t> guid) {
  return [guid](sim::Board& board) -> std::string {
    const std::optional<uint64_t> held = board.pci().controller().Guid();
    if (held == guid) return "";
    return std::string("the 1394 controller holds ") + (held ? Hex(*held) : "no GUID") + ", expected " +
           (guid ? Hex(*guid) : "no GUID");
  };
}

// The 1394 driver holds nothing open on any PCI function after the road: Supported closes what
// it opened on success or failure, Start on every path.
BoardCheck NothingLeftOpen() {
  return [](sim::Board& board) -> std::string {
    EFI_HANDLE driver = nullptr;
    for (const sim::ImageRun& run : board.runs()) {
      if (run.name == "FirewireDxe") driver = run.handle;
    }
    for (EFI_HANDLE handle : board.pciBus().FunctionHandles()) {
      for (const EFI_GUID* protocol : {&kDevicePathProtocolGuid, &kPciIoProtocolGuid}) {
        for (const sim::OpenRecord& open : board.firmware().protocols().OpenRecords(handle, *protocol)) {
          if (open.agent == driver) return "FirewireDxe left " + sim::FormatGuid(*protocol) + " open";
        }
      }
    }
    return "";
  };
}

// A failed open on the controller's own handle (in Supported or Start) keeps Start from loading
// it; a failed open on another function's handle changes nothing for the controller.
BoardCheck OpenFailureLoads(uint64_t guid) {
  return [guid](sim::Board& board) -> std::string {
    const EFI_HANDLE controller = board.pciBus().HandleOf(board.pci().controllerLocation());
    bool onController = false;
    for (const sim::ServiceCall& call : board.firmware().log().calls()) {
      if (call.injected) onController = call.HasArg("handle") && call.Arg("handle") == sim::PointerArg(controller);
    }
    return All({ControllerHolds(onController ? std::nullopt : std::optional<uint64_t>(guid)), NothingLeftOpen()})(
        board);
  };
}

// Where the road's board keeps a valid GUID record (the sample): in MYGUID, in the CMOS mirror, or
// nowhere (both blank).
enum class ValidGuidStore { None, Variable, Mirror };

// What the 1394 driver's definition fixes: the GUID reconciliation falls back to the CMOS mirror
// when MYGUID cannot be read, skips the mirror when CmosAccess is missing, counts a mirror it
// cannot reach as invalid and ignores failed writes; Start without the boot-script or root-bridge
// service loads nothing and records nothing; the ready-to-boot step without the boot-script
// service records nothing. A failed open is returned by Supported or Start, which leave nothing
// open.
std::vector<OutcomeRule> FirewireDxeRules(ValidGuidStore store) {
  const uint64_t loaded = store == ValidGuidStore::None ? kDefaultFirewireGuid : kSampleFirewireGuid;
  const BoardCheck defaultLoaded =
      All({ControllerHolds(kDefaultFirewireGuid), VariableNotWritten(u"MYGUID", "FirewireDxe"),
           CmosNotWritten(kGuidMirrorTokens, "FirewireDxe")});
  const BoardCheck startLoadsNothing = All(
      {ControllerHolds(std::nullopt), NothingLeftOpen(),
       NoScriptEntries({sim::BootScriptEntry::Kind::PciWrite, sim::BootScriptEntry::Kind::PciPoll}, "FirewireDxe")});
  const BoardCheck readyToBootRecordsNothing = All(
      {ControllerHolds(loaded),
       NoScriptEntries({sim::BootScriptEntry::Kind::MemWrite, sim::BootScriptEntry::Kind::MemPoll}, "FirewireDxe")});
  std::vector<OutcomeRule> rules = {
      {.copy = "boot", .service = "OpenProtocol", .board = OpenFailureLoads(loaded)},
      {.copy = "boot",
       .service = "LocateProtocol",
       .subject = Guid(kBootScriptSaveProtocolGuid),
       .nth = 1,
       .board = startLoadsNothing},
      {.copy = "boot",
       .service = "LocateProtocol",
       .subject = Guid(kPciRootBridgeIoProtocolGuid),
       .board = startLoadsNothing},
      {.copy = "boot",
       .service = "LocateProtocol",
       .subject = Guid(kBootScriptSaveProtocolGuid),
       .nth = 2,
       .board = readyToBootRecordsNothing},
  };
  std::vector<OutcomeRule> reconciliation;
  switch (store) {
    case ValidGuidStore::None:
      reconciliation = {
          {.copy = "boot", .service = "GetVariable", .subject = "MYGUID", .board = defaultLoaded},
          {.copy = "boot",
           .service = "LocateProtocol",
           .subject = Guid(kCmosAccessProtocolGuid),
           .board = defaultLoaded},
      };
      break;
    case ValidGuidStore::Variable: {
      const BoardCheck variableLoaded =
          All({ControllerHolds(kSampleFirewireGuid), VariableNotWritten(u"MYGUID", "FirewireDxe")});
      // The mirror update looks CmosAccess up, then again to read the mirror it compares with:
      // the first failure skips the update, the second leaves a blank record to compare, so all
      // nine tokens are written. A failed read compares a zero byte: the nine are written too.
      reconciliation = {
          {.copy = "boot", .service = "GetVariable", .subject = "MYGUID", .board = defaultLoaded},
          {.copy = "boot",
           .service = "LocateProtocol",
           .subject = Guid(kCmosAccessProtocolGuid),
           .nth = 1,
           .board = All({variableLoaded, CmosNotWritten(kGuidMirrorTokens, "FirewireDxe")})},
          {.copy = "boot",
           .service = "LocateProtocol",
           .subject = Guid(kCmosAccessProtocolGuid),
           .nth = 2,
           .board = All({variableLoaded, CmosHolds(kGuidMirrorTokens, kSampleGuidRecord)})},
          {.copy = "boot",
           .service = "CmosAccess.ReadToken",
           .board = All({variableLoaded, CmosHolds(kGuidMirrorTokens, kSampleGuidRecord)})},
          {.copy = "boot", .service = "CmosAccess.WriteToken", .board = variableLoaded},
      };
      break;
    }
    case ValidGuidStore::Mirror:
      // MYGUID is recreated from the mirror; a failed SetVariable still loads the mirror's GUID.
      // A mirror byte that cannot be read is taken as 0x00, which no byte of the sample holds, so
      // the record fails its checksum and counts as invalid.
      reconciliation = {
          {.copy = "boot",
           .service = "GetVariable",
           .subject = "MYGUID",
           .board = All({ControllerHolds(kSampleFirewireGuid),
                         VariableHolds(u"MYGUID", kMyGuidVariableGuid, kSampleGuidRecord)})},
          {.copy = "boot",
           .service = "LocateProtocol",
           .subject = Guid(kCmosAccessProtocolGuid),
           .board = defaultLoaded},
          {.copy = "boot", .service = "CmosAccess.ReadToken", .board = defaultLoaded},
          {.copy = "boot",
           .service = "SetVariable",
           .subject = "MYGUID",
           .board = All({ControllerHolds(kSampleFirewireGuid), VariableHolds(u"MYGUID", kMyGuidVariableGuid, {})})},
      };
      break;
  }
  rules.insert(rules.end(), reconciliation.begin(), reconciliation.end());
  // The entry's result is that of the ready-to-boot event; nothing else stops it.
  rules.push_back({"boot", "CreateEventEx", "", kInjectedStatus});
  rules.push_back({"boot", "", "", EFI_SUCCESS});
  return rules;
}

// FirewireGuidSmm: MYGUID holds a first record when the road begins; the road reads it, writes
// the sample record 01 23 45 67 89 AB CD EF, reads again. A read whose GetVariable fails hands
// back an all-zero record; a write whose SetVariable fails stores nothing; without the handler
// the variable keeps the first record.
const std::vector<uint8_t> kFirstGuidRecord = {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10, 0x39};

// The register images a read hands back: ECX bytes 0-3, EDX bytes 4-7, BL the checksum.
Seen GuidReads(const std::vector<uint8_t>& first, const std::vector<uint8_t>& second) {
  Seen seen;
  for (const auto& read : {std::pair{"first", &first}, std::pair{"second", &second}}) {
    const char* which = read.first;
    const std::vector<uint8_t>& record = *read.second;
    auto word = [&](size_t at) {
      return record.empty() ? 0u
                            : static_cast<uint32_t>(record[at] | record[at + 1] << 8 | record[at + 2] << 16 |
                                                    static_cast<uint32_t>(record[at + 3]) << 24);
    };
    seen.values[std::string(which) + " read ECX"] = word(0);
    seen.values[std::string(which) + " read EDX"] = word(4);
    seen.values[std::string(which) + " read BL"] = record.empty() ? 0 : record[8];
  }
  return seen;
}

std::vector<OutcomeRule> FirewireGuidSmmRules() {
  const BoardCheck stored = VariableHolds(u"MYGUID", kMyGuidVariableGuid, kSampleGuidRecord);
  const BoardCheck kept = VariableHolds(u"MYGUID", kMyGuidVariableGuid, kFirstGuidRecord);
  std::vector<OutcomeRule> rules = {
      {.copy = "smm",
       .service = "SmmRuntime.GetVariable",
       .nth = 1,
       .seen = GuidReads({}, kSampleGuidRecord),
       .board = stored},
      {.copy = "smm",
       .service = "SmmRuntime.GetVariable",
       .nth = 2,
       .seen = GuidReads(kFirstGuidRecord, {}),
       .board = stored},
      {.copy = "smm",
       .service = "SmmRuntime.SetVariable",
       .seen = GuidReads(kFirstGuidRecord, kFirstGuidRecord),
       .board = kept},
      {.copy = "smm",
       .service = "LocateProtocol",
       .subject = Guid(kSmmSwDispatchProtocolGuid),
       .entryStatus = kInjectedStatus,
       .board = kept},
      {.copy = "smm", .service = "SmmSwDispatch.Register", .entryStatus = kInjectedStatus, .board = kept},
  };
  return With(With(rules, LoaderStops(kept)), SmmLoaderRules());
}

// ChipsetSmm. The handlers it registers, in order, as its definition lists them; the SMI source
// and the reset-port trap only on revision 0x11.
std::vector<std::string> ChipsetRegistrations(bool revision11) {
  std::vector<std::string> names = {"ChipsetSwDispatch 0xB3", "ChipsetSwDispatch 0xB4",     "ChipsetSwDispatch 0xA0",
                                    "ChipsetSwDispatch 0xA1", "ChipsetPowerButtonDispatch", "ChipsetAuxDispatch",
                                    "ChipsetSxDispatch S3",   "ChipsetSxDispatch S4",       "ChipsetSxDispatch S5"};
  if (revision11) {
    names.push_back("ChipsetSmiSourceDispatch");
    names.push_back("ChipsetIoTrapDispatch");
  }
  return names;
}

std::vector<std::string> Without(std::vector<std::string> names, const std::vector<std::string>& left) {
  std::erase_if(names,
                [&](const std::string& name) { return std::find(left.begin(), left.end(), name) != left.end(); });
  return names;
}

// The chipset driver: its boot copy returns EFI_SUCCESS whatever Register returned, so the SMRAM
// copy's own status is the one its definition fixes. The registration steps run whatever the
// earlier ones returned, and only the last step (the reset-port trap on revision 0x11) makes the
// entry's result. A step whose protocol is missing registers nothing; a failed software-SMI
// registration ends that step only; the sleep types are registered each on its own. Without
// its SMM base service, routing buffer or configuration block the driver registers nothing.
std::vector<OutcomeRule> ChipsetSmmRules(bool revision11) {
  const std::vector<std::string> all = ChipsetRegistrations(revision11);
  const BoardCheck none = Registered("ChipsetSmm", {});
  const std::vector<std::string> software = {all.begin(), all.begin() + 4};
  std::vector<OutcomeRule> rules = {
      {"boot", "LocateProtocol", Guid(kSmmBaseProtocolGuid), kInjectedStatus, "boot", 0, {}, none},
      {"boot", "HandleProtocol", "", kInjectedStatus, "boot", 0, {}, none},
      {"boot", "LocateProtocol", Guid(kBootScriptSaveProtocolGuid), EFI_SUCCESS},
      {"boot", "SmmBase.GetSmstLocation", "", EFI_SUCCESS},
      {"boot", "SmmBase.Register", "", EFI_SUCCESS, "boot", 0, {}, none},
      {"smm", "LocateProtocol", Guid(kSmmBaseProtocolGuid), kInjectedStatus, "smm", 0, {}, none},
      // Without the boot-script service the scripted chip writes are made but not recorded.
      {"smm",
       "LocateProtocol",
       Guid(kBootScriptSaveProtocolGuid),
       EFI_SUCCESS,
       "smm",
       0,
       {},
       All({Registered("ChipsetSmm", all), NoScriptEntries({sim::BootScriptEntry::Kind::MemWrite}, "ChipsetSmm")})},
      {"smm", "Smst.SmmAllocatePool", "", kInjectedStatus, "smm", 0, {}, none},
      {"smm", "LocateProtocol", Guid(kChipsetConfigProtocolGuid), EFI_ABORTED, "smm", 0, {}, none},
  };
  const struct {
    const EFI_GUID* protocol;
    const char* registerCall;
    std::vector<std::string> registers;
  } steps[] = {
      {&kChipsetSwDispatchProtocolGuid, "ChipsetSwDispatch.Register", software},
      {&kChipsetPowerButtonDispatchProtocolGuid, "ChipsetPowerButtonDispatch.Register", {"ChipsetPowerButtonDispatch"}},
      {&kChipsetAuxDispatchProtocolGuid, "ChipsetAuxDispatch.Register", {"ChipsetAuxDispatch"}},
      {&kChipsetSxDispatchProtocolGuid,
       "ChipsetSxDispatch.Register",
       {"ChipsetSxDispatch S3", "ChipsetSxDispatch S4", "ChipsetSxDispatch S5"}},
      {&kChipsetSmiSourceDispatchProtocolGuid, "ChipsetSmiSourceDispatch.Register", {"ChipsetSmiSourceDispatch"}},
      {&kChipsetIoTrapDispatchProtocolGuid, "ChipsetIoTrapDispatch.Register", {"ChipsetIoTrapDispatch"}},
  };
  for (const auto& step : steps) {
    // The last step's result is the entry's: its failure fails the entry, and the platform
    // discards a copy whose entry failed with every handler it registered.
    const bool last = step.protocol == &kChipsetIoTrapDispatchProtocolGuid;
    const EfiStatus entry = last ? kInjectedStatus : EFI_SUCCESS;
    rules.push_back({.copy = "smm",
                     .service = "LocateProtocol",
                     .subject = Guid(*step.protocol),
                     .entryStatus = entry,
                     .entry = "smm",
                     .board = last ? none : Registered("ChipsetSmm", Without(all, step.registers))});
    for (size_t n = 1; n <= step.registers.size(); ++n) {
      // A failed software-SMI registration ends its step; a failed sleep type is only that one.
      const bool endsStep = step.protocol == &kChipsetSwDispatchProtocolGuid;
      const std::vector<std::string> lost =
          endsStep ? std::vector<std::string>(step.registers.begin() + n - 1, step.registers.end())
                   : std::vector<std::string>{step.registers[n - 1]};
      rules.push_back({.copy = "smm",
                       .service = step.registerCall,
                       .entryStatus = entry,
                       .entry = "smm",
                       .nth = n,
                       .board = last ? none : Registered("ChipsetSmm", Without(all, lost))});
    }
  }
  return rules;
}

// AhciSmm: every failure that ends its initialisation leaves no service record; a missing
// status-code protocol is no failure, and the operations answer as usual.
BoardCheck NoAhciService() {
  return [](sim::Board& board) -> std::string {
    return sim::AhciServiceClient(board).service() == nullptr ? "" : "the AHCI service record is published";
  };
}

const Seen kAhciAnswers = {.statuses = {{"Identify port 0", EFI_SUCCESS},
                                        {"Write port 0", EFI_SUCCESS},
                                        {"Read port 0", EFI_SUCCESS},
                                        {"Identify port 1", EFI_SUCCESS},
                                        {"Read port 1", EFI_SUCCESS},
                                        {"Flush port 0", EFI_SUCCESS}}};

std::vector<OutcomeRule> AhciSmmRules() {
  std::vector<OutcomeRule> rules = LoaderStops(NoAhciService());
  const std::vector<OutcomeRule> init = {
      {.copy = "smm", .service = "AllocatePool", .entryStatus = kInjectedStatus, .board = NoAhciService()},
      {.copy = "smm",
       .service = "LocateProtocol",
       .subject = Guid(kSmmBaseProtocolGuid),
       .nth = 2,
       .board = NoAhciService()},
      {.copy = "smm",
       .service = "Smst.SmmInstallConfigurationTable",
       .entryStatus = kInjectedStatus,
       .board = NoAhciService()},
      {.copy = "smm", .service = "LocateProtocol", .subject = Guid(kSmmStatusCodeProtocolGuid), .seen = kAhciAnswers},
  };
  rules.insert(rules.end(), init.begin(), init.end());
  return With(rules, SmmLoaderRules());
}

// AslBridgeDxe. Without the ACPI support service, an FACP or pool, no area is published: no
// AcpiAslPtr and the DSDT as built. Without CmosAccess, or its event, at ready-to-boot the flag
// keeps its value. At an S4 resume, a flag that cannot be read counts as not set (the selector's
// GUID is replaced); a selector lookup that fails, or a watch that cannot be armed, leaves it as
// installed.
BoardCheck AreaNotPublished() {
  // AcpiAslPtr shares its vendor GUID with Setup.
  return All({VariableHolds(u"AcpiAslPtr", kSetupVariableGuid, {}), [](sim::Board& board) -> std::string {
                sim::AcpiTables* acpi = board.FindComponent<sim::AcpiTables>();
                const std::span<const uint8_t> dsdt = acpi->DsdtInMemory();
                return std::equal(dsdt.begin(), dsdt.end(), acpi->originalDsdt().begin(), acpi->originalDsdt().end())
                           ? ""
                           : "the DSDT was patched";
              }});
}

const EFI_GUID kSelectorReplacementGuid = {
    0x6C0297D7, 0x67A7, 0x40F2, {0x97, 0xAA, 0x00, 0xB3, 0xD8, 0x9A, 0x74, 0x79}};

BoardCheck SelectorHolds(bool replaced) {
  return [replaced](sim::Board& board) -> std::string {
    const sim::ResumeSelectorDriver& selector = board.component<sim::ResumeSelectorDriver>();
    const EFI_GUID expected = replaced ? kSelectorReplacementGuid : selector.guidAtInstall();
    if (sim::SameGuid(selector.guid(), expected)) return "";
    return "the resume selector holds " + sim::FormatGuid(selector.guid()) + ", expected " + sim::FormatGuid(expected);
  };
}

std::vector<OutcomeRule> AslBridgeRules(bool s4Resume) {
  const BoardCheck flagKept = CmosNotWritten({sim::kHibernateFlagToken}, "AslBridgeDxe");
  std::vector<OutcomeRule> rules = {
      {.copy = "boot",
       .service = "LocateProtocol",
       .subject = Guid(kAcpiSupportProtocolGuid),
       .board = AreaNotPublished()},
      {.copy = "boot", .service = "AcpiSupport.GetAcpiTable", .board = AreaNotPublished()},
      {.copy = "boot", .service = "AllocatePool", .board = AreaNotPublished()},
      {.copy = "boot", .service = "CreateEventEx", .board = flagKept},
      {.copy = "boot",
       .service = "LocateProtocol",
       .subject = Guid(kCmosAccessProtocolGuid),
       .nth = s4Resume ? 2u : 1u,
       .board = flagKept},
  };
  if (s4Resume) {
    const std::vector<OutcomeRule> resume = {
        {.copy = "boot",
         .service = "LocateProtocol",
         .subject = Guid(kCmosAccessProtocolGuid),
         .nth = 1,
         .board = SelectorHolds(true)},
        {.copy = "boot", .service = "CmosAccess.ReadToken", .board = SelectorHolds(true)},
        // The first lookup is the entry's own call, before the selector is installed; the second
        // is the watch's, when it is.
        {.copy = "boot",
         .service = "LocateProtocol",
         .subject = Guid(kResumeSelectorProtocolGuid),
         .nth = 2,
         .board = SelectorHolds(false)},
        {.copy = "boot", .service = "CreateEvent", .board = SelectorHolds(false)},
        {.copy = "boot", .service = "RegisterProtocolNotify", .board = SelectorHolds(false)},
    };
    rules.insert(rules.end(), resume.begin(), resume.end());
  }
  return With(rules, kAlwaysSucceeds);
}

// SleepFlagSmm: whatever keeps the handler from being registered, from reading AcpiAslPtr or from
// reaching SMM CMOS leaves the flag unset. A failed registration is not examined: the
// initialisation goes on and succeeds.
std::vector<OutcomeRule> SleepFlagRules() {
  const BoardCheck flagNotSet = CmosNotWritten({sim::kHibernateFlagToken}, "SleepFlagSmm", sim::kHibernateFlagSet);
  std::vector<OutcomeRule> rules = {
      {.copy = "smm",
       .service = "LocateProtocol",
       .subject = Guid(kSmmSxDispatchProtocolGuid),
       .entryStatus = kInjectedStatus,
       .board = flagNotSet},
      {.copy = "smm", .service = "SmmSxDispatch.Register", .entryStatus = EFI_SUCCESS, .board = flagNotSet},
      {.copy = "smm",
       .service = "LocateProtocol",
       .subject = Guid(kSmmCmosAccessProtocolGuid),
       .entryStatus = kInjectedStatus,
       .board = flagNotSet},
      {.copy = "smm", .service = "SmmRuntime.GetVariable", .board = flagNotSet},
  };
  return With(With(rules, LoaderStops(flagNotSet)), SmmLoaderRules());
}

// PasswordRestoreDxe. The default board: the first field empty, the second set, both backups
// intact. A ZIVARERediz that reads as absent counts as two empty fields: both are restored into
// a new 33-byte record (byte 32 zero). Without CmosAccess nothing is written; a backup with a
// byte that cannot be read leaves its field as it was, and the other field is still restored.
// With both fields empty each restore writes the whole record: when the first write fails the
// second still holds both fields.
const std::vector<uint16_t> kPasswordBackupTokens[2] = {
    {0x8488, 0x8490, 0x8498, 0x84A0, 0x84A8, 0x84B0, 0x84B8, 0x84C0, 0x84C8, 0x84D0, 0x84D8, 0x84E0, 0x84E8, 0x84F0,
     0x84F8, 0x8478},
    {0x87A8, 0x87B0, 0x87B8, 0x87C0, 0x87C8, 0x83A8, 0x83B0, 0x83B8, 0x83C0, 0x83C8, 0x83D0, 0x83D8, 0x83E0, 0x83E8,
     0x83F0, 0x83F8},
};
constexpr uint64_t kPasswordBackupReads = 18;  // sixteen bytes, then the checksum's two halves
constexpr uint8_t kPasswordRecordLastByte = 0x5A;

// ZIVARERediz holds each field from its backup when it is restored, zero when not, then byte 32.
BoardCheck PasswordRecordHolds(bool firstRestored, bool secondRestored, uint8_t lastByte) {
  return [=](sim::Board& board) -> std::string {
    std::vector<uint8_t> record;
    for (int field = 0; field < 2; ++field) {
      const bool restored = field == 0 ? firstRestored : secondRestored;
      for (uint16_t token : kPasswordBackupTokens[field]) {
        record.push_back(restored ? board.firmware().cmos().Read(token) : 0x00);
      }
    }
    record.push_back(lastByte);
    // The finding names no bytes: the record holds passwords.
    if (VariableData(board, u"ZIVARERediz", kZivareredizVariableGuid) == record) return "";
    return std::string("ZIVARERediz does not hold ") + (firstRestored ? "the first backup" : "an empty first field") +
           ", " + (secondRestored ? "the second backup" : "an empty second field") + " and byte 32 " + Hex(lastByte);
  };
}

const BoardCheck kPasswordsNotWritten = [](sim::Board& board) {
  // The finding names no bytes: the record holds passwords.
  return VariableNotWritten(u"ZIVARERediz", "PasswordRestoreDxe")(board).empty() ? "" : "ZIVARERediz was written";
};

std::vector<OutcomeRule> PasswordRestoreRules() {
  return With(
      {
          {.copy = "boot", .service = "GetVariable", .board = PasswordRecordHolds(true, true, 0x00)},
          {.copy = "boot",
           .service = "LocateProtocol",
           .subject = Guid(kCmosAccessProtocolGuid),
           .board = kPasswordsNotWritten},
          {.copy = "boot", .service = "CmosAccess.ReadToken", .board = kPasswordsNotWritten},
      },
      kAlwaysSucceeds);
}

std::vector<OutcomeRule> BothPasswordsRestoreRules() {
  std::vector<OutcomeRule> rules = {
      {.copy = "boot", .service = "GetVariable", .board = PasswordRecordHolds(true, true, 0x00)},
      {.copy = "boot",
       .service = "LocateProtocol",
       .subject = Guid(kCmosAccessProtocolGuid),
       .board = kPasswordsNotWritten},
      {.copy = "boot",
       .service = "SetVariable",
       .nth = 1,
       .board = PasswordRecordHolds(true, true, kPasswordRecordLastByte)},
      {.copy = "boot",
       .service = "SetVariable",
       .nth = 2,
       .board = PasswordRecordHolds(true, false, kPasswordRecordLastByte)},
  };
  for (uint64_t n = 1; n <= 2 * kPasswordBackupReads; ++n) {
    const bool firstBackup = n <= kPasswordBackupReads;
    rules.push_back({.copy = "boot",
                     .service = "CmosAccess.ReadToken",
                     .nth = n,
                     .board = PasswordRecordHolds(!firstBackup, firstBackup, kPasswordRecordLastByte)});
  }
  return With(rules, kAlwaysSucceeds);
}

// OpromPolicyDxe, asked about a mass-storage, a network and a display controller with a watcher
// that vetoes every launch, on the default Setup (network option ROMs off): Setup refuses the
// network controller, the watcher the others. A launch notification that cannot be installed
// reaches no watcher, so that answer is EFI_SUCCESS. Without the Setup snapshot no class is
// refused by Setup and the watcher answers for all three. Without the policy protocol nobody is
// asked.
Seen OpromAnswers(EfiStatus massStorage, EfiStatus network, EfiStatus display, bool networkNotified = false) {
  return {.statuses = {{"CheckOpRom class 0x01", massStorage},
                       {"CheckOpRom class 0x02", network},
                       {"CheckOpRom class 0x03", display}},
          .values = {{"class 0x02 reached the watchers", networkNotified ? 1 : 0}}};
}

std::vector<OutcomeRule> OpromPolicyRules() {
  const std::string notify = Guid(kOpromLaunchNotifyGuid);
  return With(
      {
          {.copy = "boot",
           .service = "InstallProtocolInterface",
           .subject = Guid(kOpromPolicyProtocolGuid),
           .board = ProtocolAbsent(kOpromPolicyProtocolGuid)},
          {.copy = "boot",
           .service = "InstallProtocolInterface",
           .subject = notify,
           .nth = 1,
           .seen = OpromAnswers(EFI_SUCCESS, EFI_ABORTED, EFI_ABORTED)},
          {.copy = "boot",
           .service = "InstallProtocolInterface",
           .subject = notify,
           .nth = 2,
           .seen = OpromAnswers(EFI_ABORTED, EFI_ABORTED, EFI_SUCCESS)},
          {.copy = "boot",
           .service = "UninstallProtocolInterface",
           .seen = OpromAnswers(EFI_ABORTED, EFI_ABORTED, EFI_ABORTED)},
          {.copy = "boot", .service = "GetVariable", .seen = OpromAnswers(EFI_ABORTED, EFI_ABORTED, EFI_ABORTED, true)},
          {.copy = "boot",
           .service = "AllocatePool",
           .seen = OpromAnswers(EFI_ABORTED, EFI_ABORTED, EFI_ABORTED, true)},
      },
      kAlwaysSucceeds);
}

// RomTableDxe: the table lies in the second of two volumes. A volume that cannot be opened is
// passed over; when it is the last one examined its failure is the entry's. A failed release of
// the handle array changes nothing: the lookups answer as usual (a missing record with a null
// pointer).
const Seen kRomTableAnswers = {.statuses = {{"FindRecord 1/1", EFI_SUCCESS}, {"FindRecord 9/9", EFI_NOT_FOUND}},
                               .values = {{"FindRecord 9/9 data", 0}}};

std::vector<OutcomeRule> RomTableRules() {
  return {
      {"boot", "LocateHandleBuffer", "", kInjectedStatus},
      {"boot", "InstallMultipleProtocolInterfaces", "", kInjectedStatus},
      {.copy = "boot", .service = "HandleProtocol", .entryStatus = EFI_SUCCESS, .nth = 1, .seen = kRomTableAnswers},
      {.copy = "boot", .service = "HandleProtocol", .entryStatus = kInjectedStatus, .nth = 2},
      {.copy = "boot", .service = "FreePool", .entryStatus = EFI_SUCCESS, .seen = kRomTableAnswers},
  };
}

void Boot(sim::Board& board, Seen&) {
  board.Boot();
}

void GuidReadAndWrite(sim::Board& board, Seen& seen) {
  board.Boot();
  auto read = [&](const std::string& which) {
    const sim::SmiRegisters after =
        board.RaiseSoftwareSmi({.value = sim::kGuidSmi, .registers = {.esi = sim::kGuidReadFunction}});
    seen.values[which + " read ECX"] = after.ecx;
    seen.values[which + " read EDX"] = after.edx;
    seen.values[which + " read BL"] = after.ebx & 0xFF;
  };
  read("first");
  board.RaiseSoftwareSmi(
      {.value = sim::kGuidSmi, .registers = {.ebx = 0xEFCDAB89, .ecx = 0x67452301, .esi = sim::kGuidWriteFunction}});
  read("second");
}

void AhciCommands(sim::Board& board, Seen& seen) {
  board.Boot();
  sim::AhciServiceClient client(board);
  if (client.service() == nullptr) return;
  seen.statuses["Identify port 0"] = client.Identify(0, kAhciDirectPort).status;
  seen.statuses["Write port 0"] = client.Write(0, kAhciDirectPort, 8, std::vector<uint8_t>(512, 0x5A)).status;
  seen.statuses["Read port 0"] = client.Read(0, kAhciDirectPort, 8, 1).status;
  seen.statuses["Identify port 1"] = client.Identify(1, kAhciDirectPort).status;
  seen.statuses["Read port 1"] = client.Read(1, kAhciDirectPort, 0, 1).status;
  // The third operation, which the client does not use: a non-data command (FLUSH CACHE EXT).
  AhciSmmService* service = client.service();
  board.RunGuarded([&] {
    board.smm().RunInSmi("AhciServiceCaller", [&] {
      sim::CallEfiapi(service->StartPort, service, 0);
      AhciCommand flush{};
      flush.Command = 0xEA;
      flush.Device = 0x40;
      seen.statuses["Flush port 0"] =
          sim::CallEfiapi(service->ExecuteNonDataCommand, service, &flush, 0, kAhciDirectPort, 0);
      sim::CallEfiapi(service->StartPort, service, 0);
    });
  });
}

void HibernateRequest(sim::Board& board, Seen&) {
  board.Boot();
  if (sim::AcpiTables* acpi = board.FindComponent<sim::AcpiTables>()) {
    sim::StoreHibernateRequest(board.bus(), acpi->DsdtInMemory(), 2012, 4);
  }
  sim::EnterS4(board);
}

void OpromQuestions(sim::Board& board, Seen& seen) {
  board.DispatchImages();
  board.ConnectControllers();
  for (uint8_t baseClass : {0x01, 0x02, 0x03}) {
    const sim::OpromAnswer answer = sim::AskOpromPolicy(board, baseClass);
    if (!answer.policyInstalled) continue;
    seen.statuses["CheckOpRom class " + Hex(baseClass, 2)] = answer.status;
    if (baseClass == 0x02) seen.values["class 0x02 reached the watchers"] = answer.launchNotified;
  }
  board.SignalReadyToBoot();
  board.HandOffToOs();
}

// The chipset driver's handlers as the platform reaches them: the S3 cycle (sleep entry, 0xB3,
// 0xB4), ACPI enable and disable, the SMI source, the sleep entries of S4, and the power button,
// whose handler powers the platform off.
void ChipsetHandlers(sim::Board& board, Seen&) {
  board.Boot();
  sim::RunS3Cycle(board);
  board.RaiseSoftwareSmi({.value = 0xA0});
  board.RaiseSoftwareSmi({.value = 0xA1});
  sim::AssertSmiSource(board);
  board.RaiseSleepSmi(SxS4);
  sim::PressPowerButton(board);
}

// The OS's write to the reset port, which the chipset driver traps and turns into a reset.
void ChipsetResetPort(sim::Board& board, Seen&) {
  board.Boot();
  sim::RunOsStep(board, sim::ParseOsStep("io-write:0xCF9:0x06"));
}

void RomTableLookups(sim::Board& board, Seen& seen) {
  board.DispatchImages();
  board.ConnectControllers();
  void* interface = nullptr;
  if (!EfiError(board.firmware().protocols().LocateProtocol(kRomTableProtocolGuid, nullptr, &interface))) {
    auto* table = static_cast<RomTableProtocol*>(interface);
    board.RunPhase("dxe", [&] {
      auto scope = board.firmware().RunningImage("RomTableConsumer");
      void* data = nullptr;
      seen.statuses["FindRecord 1/1"] = sim::CallEfiapi(table->FindRecord, table, 1, 1, &data);
      seen.statuses["FindRecord 9/9"] = sim::CallEfiapi(table->FindRecord, table, 9, 9, &data);
      seen.values["FindRecord 9/9 data"] = reinterpret_cast<uintptr_t>(data);
    });
  }
  board.SignalReadyToBoot();
  board.HandOffToOs();
}

void S4ResumeWithFlag(sim::BoardConfig& config, uint8_t flag) {
  config.bootMode = BOOT_ON_S4_RESUME;
  config.cmos[sim::kHibernateFlagToken] = flag;
}

}  // namespace

std::vector<Road> SweepRoads(const std::filesystem::path& imagesDir) {
  std::vector<Road> roads = {
      {.name = "FirewireDxe: cold boot, no MYGUID",
       .driver = "FirewireDxe",
       .dispatch = {"FirewireDxe"},
       .run = Boot,
       .outcomes = FirewireDxeRules(ValidGuidStore::None)},
      {.name = "FirewireDxe: cold boot, valid MYGUID",
       .driver = "FirewireDxe",
       .dispatch = {"FirewireDxe"},
       .configure =
           [](sim::BoardConfig& config) {
             config.variables.push_back({u"MYGUID", kMyGuidVariableGuid, 0x07, kSampleGuidRecord});
           },
       .run = Boot,
       .outcomes = FirewireDxeRules(ValidGuidStore::Variable)},
      {.name = "FirewireDxe: cold boot, no MYGUID, valid CMOS mirror",
       .driver = "FirewireDxe",
       .dispatch = {"FirewireDxe"},
       .configure =
           [](sim::BoardConfig& config) {
             for (size_t k = 0; k < kGuidMirrorTokens.size(); ++k)
               config.cmos[kGuidMirrorTokens[k]] = kSampleGuidRecord[k];
           },
       .run = Boot,
       .outcomes = FirewireDxeRules(ValidGuidStore::Mirror)},
      {.name = "FirewireGuidSmm: MYGUID read, write, read",
       .driver = "FirewireGuidSmm",
       .dispatch = {"FirewireGuidSmm"},
       .configure =
           [](sim::BoardConfig& config) {
             config.variables.push_back({u"MYGUID", kMyGuidVariableGuid, 0x07, kFirstGuidRecord});
           },
       .run = GuidReadAndWrite,
       .outcomes = FirewireGuidSmmRules()},
      {.name = "ChipsetSmm: S3 cycle, ACPI, SMI source, S4, power button",
       .driver = "ChipsetSmm",
       .dispatch = {"ChipsetSmm"},
       .run = ChipsetHandlers,
       .keptForLife = {EfiRuntimeServicesData},  // IrqRouteSave
       .outcomes = ChipsetSmmRules(true)},
      {.name = "ChipsetSmm: the reset port",
       .driver = "ChipsetSmm",
       .dispatch = {"ChipsetSmm"},
       .run = ChipsetResetPort,
       .keptForLife = {EfiRuntimeServicesData},
       .outcomes = ChipsetSmmRules(true)},
      {.name = "ChipsetSmm: revision 0x12, the same handlers",
       .driver = "ChipsetSmm",
       .dispatch = {"ChipsetSmm"},
       .configure = [](sim::BoardConfig& config) { config.chipset.identity.revision = 0x12; },
       .run = ChipsetHandlers,
       .keptForLife = {EfiRuntimeServicesData},
       .outcomes = ChipsetSmmRules(false)},
      {.name = "AhciSmm: its three operations on both ports",
       .driver = "AhciSmm",
       .dispatch = {"AhciSmm"},
       .run = AhciCommands,
       .operationCallers = {"AhciServiceCaller"},  // AhciServiceClient's name for itself
       .keptForLife = {EfiReservedMemoryType},     // the port's DMA blocks
       .outcomes = AhciSmmRules()},
      {.name = "AslBridgeDxe: cold boot",
       .driver = "AslBridgeDxe",
       .dispatch = {"AslBridgeDxe"},
       .run = Boot,
       .keptForLife = {EfiACPIMemoryNVS},  // the shared area
       .outcomes = AslBridgeRules(false)},
      {.name = "AslBridgeDxe: S4 resume, flag set",
       .driver = "AslBridgeDxe",
       .dispatch = {"AslBridgeDxe"},
       .configure = [](sim::BoardConfig& config) { S4ResumeWithFlag(config, sim::kHibernateFlagSet); },
       .run = Boot,
       .keptForLife = {EfiACPIMemoryNVS},
       .outcomes = AslBridgeRules(true)},
      {.name = "AslBridgeDxe: S4 resume, flag not set",
       .driver = "AslBridgeDxe",
       .dispatch = {"AslBridgeDxe"},
       .configure = [](sim::BoardConfig& config) { S4ResumeWithFlag(config, 0x00); },
       .run = Boot,
       .keptForLife = {EfiACPIMemoryNVS},
       .outcomes = AslBridgeRules(true)},
      {.name = "SleepFlagSmm: S4 entry after the OS's request",
       .driver = "SleepFlagSmm",
       .dispatch = {"AslBridgeDxe", "SleepFlagSmm"},
       .run = HibernateRequest,
       .outcomes = SleepFlagRules()},
      {.name = "PasswordRestoreDxe: cold boot",
       .driver = "PasswordRestoreDxe",
       .dispatch = {"PasswordRestoreDxe"},
       .run = Boot,
       .outcomes = PasswordRestoreRules()},
      {.name = "PasswordRestoreDxe: both fields empty",
       .driver = "PasswordRestoreDxe",
       .dispatch = {"PasswordRestoreDxe"},
       .configure =
           [](sim::BoardConfig& config) {
             for (sim::Variable& variable : config.variables) {
               if (variable.name != u"ZIVARERediz") continue;
               variable.data.assign(32, 0x00);
               variable.data.push_back(kPasswordRecordLastByte);
             }
           },
       .run = Boot,
       .outcomes = BothPasswordsRestoreRules()},
      {.name = "OpromPolicyDxe: three questions, a vetoing watcher",
       .driver = "OpromPolicyDxe",
       .dispatch = {"OpromPolicyDxe"},
       .configure = [](sim::BoardConfig& config) { config.opromWatcher = sim::BoardConfig::OpromWatcher::Veto; },
       .run = OpromQuestions,
       .operationCallers = {"OptionRomDispatcher"},
       .keptForLife = {EfiBootServicesData},  // the Setup snapshot
       .outcomes = OpromPolicyRules()},
      {.name = "RomTableDxe: found and missing records",
       .driver = "RomTableDxe",
       .dispatch = {"RomTableDxe"},
       .run = RomTableLookups,
       .operationCallers = {"RomTableConsumer"},
       .outcomes = RomTableRules()},
  };
  std::erase_if(roads, [&](const Road& road) {
    return std::any_of(road.dispatch.begin(), road.dispatch.end(), [&](const std::string& image) {
      return !std::filesystem::exists(imagesDir / (image + ".efi"));
    });
  });
  return roads;
}

}  // namespace fault_sweep
