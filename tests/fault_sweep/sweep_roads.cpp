// The roads of the fault sweep, one or more a driver: its entry, each published operation and
// each SMI handler, as the platform and the OS reach them on the default board. Each road names
// the pool the driver keeps for its life and the entry statuses its definition fixes for a
// failed call.
#include <algorithm>
#include <vector>

#include "platform/chipset_dispatch.h"
#include "platform/guids.h"
#include "platform/hob.h"
#include "platform/rom_table.h"
#include "sim/acpi/acpi_tables.h"
#include "sim/acpi/os_acpi.h"
#include "sim/board/ahci_client.h"
#include "sim/board/oprom_dispatch.h"
#include "sim/board/os_steps.h"
#include "sim/board/platform_events.h"
#include "sim/board/s3_cycle.h"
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

std::string Guid(const EFI_GUID& guid) {
  return sim::FormatGuid(guid);
}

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

// The chipset driver: its boot copy returns EFI_SUCCESS whatever Register returned, so the SMRAM
// copy's own status is the one its definition fixes. The registration steps run whatever the
// earlier ones returned, and only the last step (the reset-port trap on revision 0x11) makes the
// entry's result.
std::vector<OutcomeRule> ChipsetSmmRules() {
  std::vector<OutcomeRule> rules = {
      {"boot", "LocateProtocol", Guid(kSmmBaseProtocolGuid), std::nullopt},
      {"boot", "HandleProtocol", "", std::nullopt},
      {"boot", "LocateProtocol", Guid(kBootScriptSaveProtocolGuid), EFI_SUCCESS},
      {"boot", "SmmBase.GetSmstLocation", "", EFI_SUCCESS},
      {"boot", "SmmBase.Register", "", EFI_SUCCESS},
      {"smm", "LocateProtocol", Guid(kSmmBaseProtocolGuid), std::nullopt, "smm"},
      {"smm", "LocateProtocol", Guid(kBootScriptSaveProtocolGuid), EFI_SUCCESS, "smm"},
      {"smm", "Smst.SmmAllocatePool", "", std::nullopt, "smm"},
      {"smm", "LocateProtocol", Guid(kChipsetConfigProtocolGuid), EFI_ABORTED, "smm"},
      {"smm", "LocateProtocol", Guid(kChipsetIoTrapDispatchProtocolGuid), std::nullopt, "smm"},
      {"smm", "ChipsetIoTrapDispatch.Register", "", std::nullopt, "smm"},
  };
  for (const EFI_GUID* earlierStep :
       {&kChipsetSwDispatchProtocolGuid, &kChipsetPowerButtonDispatchProtocolGuid, &kChipsetAuxDispatchProtocolGuid,
        &kChipsetSxDispatchProtocolGuid, &kChipsetSmiSourceDispatchProtocolGuid}) {
    rules.push_back({"smm", "LocateProtocol", Guid(*earlierStep), EFI_SUCCESS, "smm"});
  }
  for (const char* earlierRegister :
       {"ChipsetSwDispatch.Register", "ChipsetPowerButtonDispatch.Register", "ChipsetAuxDispatch.Register",
        "ChipsetSxDispatch.Register", "ChipsetSmiSourceDispatch.Register"}) {
    rules.push_back({"smm", earlierRegister, "", EFI_SUCCESS, "smm"});
  }
  return rules;
}

// Drivers whose entry returns EFI_SUCCESS whatever failed.
const std::vector<OutcomeRule> kAlwaysSucceeds = {{"any", "", "", EFI_SUCCESS}};

void Boot(sim::Board& board) {
  board.Boot();
}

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
  // The third operation, which the client does not use: a non-data command (FLUSH CACHE).
  AhciSmmService* service = client.service();
  board.RunGuarded([&] {
    board.smm().RunInSmi("AhciServiceCaller", [&] {
      service->StartPort(service, 0);
      AhciCommand flush{};
      flush.Command = 0xE7;
      flush.Device = 0x40;
      service->ExecuteNonDataCommand(service, &flush, 0, kAhciDirectPort, 0);
      service->StartPort(service, 0);
    });
  });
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

// The chipset driver's handlers as the platform reaches them: the S3 cycle (sleep entry, 0xB3,
// 0xB4), ACPI enable and disable, the SMI source, the sleep entries of S4, and the power button,
// whose handler powers the platform off.
void ChipsetHandlers(sim::Board& board) {
  board.Boot();
  sim::RunS3Cycle(board);
  board.RaiseSoftwareSmi({.value = 0xA0});
  board.RaiseSoftwareSmi({.value = 0xA1});
  sim::AssertSmiSource(board);
  board.RaiseSleepSmi(SxS4);
  sim::PressPowerButton(board);
}

// The OS's write to the reset port, which the chipset driver traps and turns into a reset.
void ChipsetResetPort(sim::Board& board) {
  board.Boot();
  sim::RunOsStep(board, sim::ParseOsStep("io-write:0xCF9:0x06"));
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
      {.name = "ChipsetSmm: S3 cycle, ACPI, SMI source, S4, power button",
       .driver = "ChipsetSmm",
       .dispatch = {"ChipsetSmm"},
       .run = ChipsetHandlers,
       .keptForLife = {EfiRuntimeServicesData},  // IrqRouteSave
       .outcomes = ChipsetSmmRules()},
      {.name = "ChipsetSmm: the reset port",
       .driver = "ChipsetSmm",
       .dispatch = {"ChipsetSmm"},
       .run = ChipsetResetPort,
       .keptForLife = {EfiRuntimeServicesData},
       .outcomes = ChipsetSmmRules()},
      {.name = "ChipsetSmm: revision 0x12, the same handlers",
       .driver = "ChipsetSmm",
       .dispatch = {"ChipsetSmm"},
       .configure = [](sim::BoardConfig& config) { config.chipset.identity.revision = 0x12; },
       .run = ChipsetHandlers,
       .keptForLife = {EfiRuntimeServicesData},
       .outcomes = ChipsetSmmRules()},
      {.name = "AhciSmm: its three operations on both ports",
       .driver = "AhciSmm",
       .dispatch = {"AhciSmm"},
       .run = AhciCommands,
       .operationCallers = {"AhciServiceCaller"},  // AhciServiceClient's name for itself
       .keptForLife = {EfiReservedMemoryType},     // the port's DMA blocks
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
