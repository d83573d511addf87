/*
 * Assembles the board's device models and outside drivers from its configuration, in one fixed
 * sequence. Parts take two routes: some go into the returned vector, while others are only made on
 * the bus or installed in the core. The board owns the vector and walks it in this order for power
 * loss, held state and report sections, so moving a push changes those results too. Parts on the
 * second route can't be found through Board::component or FindComponent.
 */
#include "sim/board/board_components.h"

#include "sim/board/board.h"
#include "sim/chipset/device5_window.h"
#include "sim/chipset/gpp_ports.h"
#include "sim/chipset/ide_controller.h"
#include "sim/chipset/interrupt_routing.h"
#include "sim/chipset/network_function.h"
#include "sim/chipset/northbridge_function.h"
#include "sim/chipset/pci_topology.h"
#include "sim/chipset/pm1_block.h"
#include "sim/chipset/reset_logic.h"
#include "sim/chipset/resume_registers.h"
#include "sim/chipset/sata_controller.h"
#include "sim/chipset/sata_resume_state.h"
#include "sim/chipset/smi_command_port.h"
#include "sim/chipset/smi_status.h"
#include "sim/chipset/xhci_controller.h"
#include "sim/fv/default_volumes.h"
#include "sim/outside/acpi_tables.h"
#include "sim/outside/chipset_driver.h"
#include "sim/outside/chipset_init.h"
#include "sim/outside/oprom_watcher.h"
#include "sim/outside/resume_selector.h"
#include "sim/outside/setup_engine_state.h"

namespace sim {

std::vector<std::unique_ptr<Component>> BuildBoardComponents(const BoardParts& parts) {
  const BoardConfig& config = parts.config;
  std::vector<std::unique_ptr<Component>> components;
  parts.bus.Make<SmiCommandPort>(parts.core, parts.smm);
  parts.bus.Make<ResetLogic>(parts.core, parts.smm);
  components.push_back(std::make_unique<Pm1Block>(parts.core, parts.smm));
  components.push_back(std::make_unique<SmiStatus>(parts.core, parts.smm, config.smiStatus));
  components.push_back(std::make_unique<SetupEngine>());
  // The root ports first: the topology keeps their models for 00:15.0-00:15.3.
  components.push_back(std::make_unique<GppPorts>(parts.core, config.gppPorts));
  components.push_back(std::make_unique<PciTopology>(parts.bus, config.pci));
  // The SATA controller takes the place of the plain 00:11.0 the topology set up; the bus owns it.
  try {
    // The install call is evaluated first and its result feeds the resume-state component. The
    // vector therefore holds only that component, and Board::sata() looks the controller up on the
    // bus instead.
    components.push_back(std::make_unique<SataResumeState>(InstallSataController(parts.bus, config.sata)));
    InstallIdeController(parts.bus);
  } catch (const DiskImageError& error) {
    // Rethrown as the board's own input error, which boardsim turns into exit status 2. Other
    // exception types pass through unchanged, and unwinding frees the components already in the
    // vector.
    throw BoardInputError(error.what());
  }
  components.push_back(std::make_unique<XhciController>(parts.bus));
  components.push_back(std::make_unique<NetworkController>(parts.bus));
  components.push_back(std::make_unique<Northbridge>(parts.bus));
  Device5Window::Install(parts.core);
  components.push_back(std::make_unique<ChipsetResumeRegisters>(parts.core.Chipset()));
  components.push_back(std::make_unique<InterruptRouting>(parts.core.Route()));
  components.push_back(std::make_unique<BoardFlash>(config.romTable));
  // Unset means no watcher at all, so FindComponent returns nullptr for it. When set, Veto gives a
  // vetoing watcher and any other value an allowing one.
  if (config.opromWatcher) {
    components.push_back(std::make_unique<OpromWatcherDriver>(*config.opromWatcher == BoardConfig::OpromWatcher::Veto
                                                                  ? OpromLaunchWatcher::Verdict::Veto
                                                                  : OpromLaunchWatcher::Verdict::Allow));
  }
  components.push_back(std::make_unique<HdAudioController>(parts.core, config.hdAudio));
  components.push_back(std::make_unique<HardwareMonitor>(parts.core, config.hardwareMonitor));
  components.push_back(std::make_unique<SmbusHost>(parts.bus, config.smbus));
  components.push_back(std::make_unique<Microcontroller>(parts.core, config.microcontroller));
  if (config.acpi.supportProtocol) {
    try {
      components.push_back(std::make_unique<AcpiTables>(parts.firmware, config.acpi));
    } catch (const AcpiTableError& error) {
      throw BoardInputError(error.what());
    }
  }
  // Tested separately from supportProtocol, so a board can have the selector without the ACPI
  // tables, or the tables without the selector.
  if (config.acpi.resumeSelector != ResumeSelectorPlacement::None) {
    components.push_back(std::make_unique<ResumeSelectorDriver>(parts.firmware, config.acpi.resumeSelectorGuid,
                                                                config.acpi.resumeSelector));
  }
  auto chipsetDriver = std::make_unique<ChipsetDriver>(parts.smm);
  chipsetDriver->SetConfig(config.chipsetConfig);
  chipsetDriver->SetTables(config.chipsetConfigTables);
  // Taken before the move, which leaves chipsetDriver null. Moving the unique_ptr doesn't relocate
  // the driver itself, so a reference into it also survives growth of the vector.
  const ChipsetDriver::ConfigBlock& published = chipsetDriver->config();
  components.push_back(std::move(chipsetDriver));
  // After the driver: its Install completes the block's table pointers.
  components.push_back(std::make_unique<PlatformChipsetInit>(parts.bus, published));
  return components;
}

}  // namespace sim
