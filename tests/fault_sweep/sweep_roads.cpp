// The roads of the fault sweep, one or more a driver: its entry, each published operation and
// each SMI handler, as the platform and the OS reach them on the default board. Each road names
// the pool the driver keeps for its life and the entry statuses its definition fixes for a
// failed call.
#include <algorithm>
#include <vector>

#include "platform/guids.h"
#include "platform/hob.h"
#include "platform/rom_table.h"
#include "sim/acpi/acpi_tables.h"
#include "sim/acpi/os_acpi.h"
#include "sim/board/ahci_client.h"
#include "sim/board/oprom_dispatch.h"
#include "sim/board/s4_cycle.h"
#include "sim/firmware/text.h"
#include "tests/fault_sweep/fault_sweep.h"

namespace fault_sweep {
namespace {

constexpr uint16_t kHibernateFlagToken = 0x8230;
constexpr uint8_t kHibernateFlagSet = 0x84;
constexpr uint8_t kGuidSmi = 0x8A;
constexpr uint32_t kGuidReadFunction = 0xA010;
constexpr uint32_t kGuidWriteFunction = 0xA011;

std::string Guid(const EFI_GUID& guid) { return sim::FormatGuid(guid); }

// The two-phase SMM loader every SMM driver but the chipset's enters through: each failure of
// the boot copy's steps, and of the SMM copy's, is the entry's status (the SMM copy's status
// comes back through Register); only the status-code protocol may be missing.
std::vector<OutcomeRule> SmmLoaderRules() {
  return {
      {"boot", "LocateProtocol", Guid(kSmmBaseProtocolGuid), std::nullopt},
      {"boot", "HandleProtocol", "", std::nullopt},
      {"boot", "SmmBase.Register", "", std::nullopt},
      {"smm", "LocateProtocol", Guid(kSmmBaseProtocolGuid), std::nullopt},
      {"smm", "SmmBase.GetSmstLocation", "", std::nullopt},
      {"smm", "LocateProtocol", Guid(kSmmStatusCodeProtocolGuid), EFI_SUCCESS},
  };
}

std::vector<OutcomeRule> With(std::vector<OutcomeRule> rules, const std::vector<OutcomeRule>& more) {
  rules.insert(rules.end(), more.begin(), more.end());
  return rules;
}

// Drivers whose entry returns EFI_SUCCESS whatever failed.
const std::vector<OutcomeRule> kAlwaysSucceeds = {{"any", "", "", EFI_SUCCESS}};

void Boot(sim::Board& board) { board.Boot(); }

void GuidReadAndWrite(sim::Board& board) {
  board.Boot();
  board.RaiseSoftwareSmi({.value = kGuidSmi, .registers = {.esi = kGuidReadFunction}});
  board.RaiseSoftwareSmi(
      {.value = kGuidSmi, .registers = {.ebx = 0x89ABCDEF, .ecx = 0x01234567, .esi = kGuidWriteFunction}});
  board.RaiseSoftwareSmi({.value = kGuidSmi, .registers = {.esi = kGuidReadFunction}});
}

void AhciCommands(sim::Board& board) {
  board.Boot();
  sim::AhciServiceClient client(board);
  if (client.service() == nullptr) return;
  client.Identify(0, kAhciDirectPort);
  client.Write(0, kAhciDirectPort, 8, std::vector<uint8_t>(512, 0x5A));
  client.Read(0, kAhciDirectPort, 8, 1);
  client.Identify(1, kAhciDirectPort);
  client.Read(1, kAhciDirectPort, 0, 1);
}

void HibernateRequest(sim::Board& board) {
  board.Boot();
  if (sim::AcpiTables* acpi = board.FindComponent<sim::AcpiTables>()) {
    sim::StoreHibernateRequest(board.bus(), acpi->DsdtInMemory(), 2012, 4);
  }
  sim::EnterS4(board);
}

void OpromQuestions(sim::Board& board) {
  board.DispatchImages();
  board.ConnectControllers();
  for (uint8_t baseClass : {0x01, 0x02, 0x03}) sim::AskOpromPolicy(board, baseClass);
  board.SignalReadyToBoot();
  board.HandOffToOs();
}

void RomTableLookups(sim::Board& board) {
  board.DispatchImages();
  board.ConnectControllers();
  void* interface = nullptr;
  if (!EfiError(board.firmware().protocols().LocateProtocol(kRomTableProtocolGuid, nullptr, &interface))) {
    auto* table = static_cast<RomTableProtocol*>(interface);
    board.RunPhase("dxe", [&] {
      auto scope = board.firmware().RunningImage("RomTableConsumer");
      void* data = nullptr;
      table->FindRecord(table, 1, 1, &data);
      table->FindRecord(table, 9, 9, &data);
    });
  }
  board.SignalReadyToBoot();
  board.HandOffToOs();
}

void S4ResumeWithFlag(sim::BoardConfig& config, uint8_t flag) {
  config.bootMode = BOOT_ON_S4_RESUME;
  config.cmos[kHibernateFlagToken] = flag;
}

}  // namespace

std::vector<Road> SweepRoads(const std::filesystem::path& imagesDir) {
  const std::vector<OutcomeRule> firewireDxe = {
      // The entry's result is that of the ready-to-boot event; nothing else stops it.
      {"boot", "CreateEventEx", "", std::nullopt},
      {"boot", "", "", EFI_SUCCESS},
  };
  std::vector<Road> roads = {
      {.name = "FirewireDxe: cold boot, no MYGUID",
       .driver = "FirewireDxe",
       .dispatch = {"FirewireDxe"},
       .run = Boot,
       .outcomes = firewireDxe},
      {.name = "FirewireDxe: cold boot, valid MYGUID",
       .driver = "FirewireDxe",
       .dispatch = {"FirewireDxe"},
       .configure =
           [](sim::BoardConfig& config) {
             config.variables.push_back(
                 {u"MYGUID", kMyGuidVariableGuid, 0x07, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xC1}});
           },
       .run = Boot,
       .outcomes = firewireDxe},
      {.name = "FirewireGuidSmm: GUID read, write, read",
       .driver = "FirewireGuidSmm",
       .dispatch = {"FirewireGuidSmm"},
       .run = GuidReadAndWrite,
       .outcomes = With(SmmLoaderRules(), {{"smm", "LocateProtocol", Guid(kSmmSwDispatchProtocolGuid), std::nullopt},
                                           {"smm", "SmmSwDispatch.Register", "", std::nullopt}})},
      {.name = "AhciSmm: identify, write, read on both ports",
       .driver = "AhciSmm",
       .dispatch = {"AhciSmm"},
       .run = AhciCommands,
       .operationCallers = {"AhciServiceCaller"},
       .keptForLife = {EfiReservedMemoryType},  // the port's DMA blocks
       .outcomes = With(SmmLoaderRules(), {{"smm", "AllocatePool", "", std::nullopt},
                                           {"smm", "Smst.SmmInstallConfigurationTable", "", std::nullopt}})},
      {.name = "AslBridgeDxe: cold boot",
       .driver = "AslBridgeDxe",
       .dispatch = {"AslBridgeDxe"},
       .run = Boot,
       .keptForLife = {EfiACPIMemoryNVS},  // the shared area
       .outcomes = kAlwaysSucceeds},
      {.name = "AslBridgeDxe: S4 resume, flag set",
       .driver = "AslBridgeDxe",
       .dispatch = {"AslBridgeDxe"},
       .configure = [](sim::BoardConfig& config) { S4ResumeWithFlag(config, kHibernateFlagSet); },
       .run = Boot,
       .keptForLife = {EfiACPIMemoryNVS},
       .outcomes = kAlwaysSucceeds},
      {.name = "AslBridgeDxe: S4 resume, flag not set",
       .driver = "AslBridgeDxe",
       .dispatch = {"AslBridgeDxe"},
       .configure = [](sim::BoardConfig& config) { S4ResumeWithFlag(config, 0x00); },
       .run = Boot,
       .keptForLife = {EfiACPIMemoryNVS},
       .outcomes = kAlwaysSucceeds},
      {.name = "SleepFlagSmm: S4 entry after the OS's request",
       .driver = "SleepFlagSmm",
       .dispatch = {"AslBridgeDxe", "SleepFlagSmm"},
       .run = HibernateRequest,
       .outcomes = With(SmmLoaderRules(), {{"smm", "LocateProtocol", Guid(kSmmSxDispatchProtocolGuid), std::nullopt},
                                           {"smm", "LocateProtocol", Guid(kSmmCmosAccessProtocolGuid), std::nullopt}})},
      {.name = "PasswordRestoreDxe: cold boot",
       .driver = "PasswordRestoreDxe",
       .dispatch = {"PasswordRestoreDxe"},
       .run = Boot,
       .outcomes = kAlwaysSucceeds},
      {.name = "OpromPolicyDxe: three questions, a vetoing watcher",
       .driver = "OpromPolicyDxe",
       .dispatch = {"OpromPolicyDxe"},
       .configure = [](sim::BoardConfig& config) { config.opromWatcher = sim::BoardConfig::OpromWatcher::Veto; },
       .run = OpromQuestions,
       .operationCallers = {"OptionRomDispatcher"},
       .keptForLife = {EfiBootServicesData},  // the Setup snapshot
       .outcomes = kAlwaysSucceeds},
      {.name = "RomTableDxe: found and missing records",
       .driver = "RomTableDxe",
       .dispatch = {"RomTableDxe"},
       .run = RomTableLookups,
       .operationCallers = {"RomTableConsumer"},
       .outcomes = {{"boot", "LocateHandleBuffer", "", std::nullopt},
                    {"boot", "InstallMultipleProtocolInterfaces", "", std::nullopt}}},
  };
  std::erase_if(roads, [&](const Road& road) {
    return std::any_of(road.dispatch.begin(), road.dispatch.end(), [&](const std::string& image) {
      return !std::filesystem::exists(imagesDir / (image + ".efi"));
    });
  });
  return roads;
}

}  // namespace fault_sweep
