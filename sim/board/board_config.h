// What a board is before power-on: its devices' settings, its factory state and the order in
// which the firmware dispatches the images. DefaultBoardConfig() is the default board;
// ApplyBoardFile overrides it from a board file (board_file.h).
//
// Board-file keys (top level):
//   "dispatch":   ["FirewireDxe", ...]   images in dispatch order (default: every image present,
//                                        DXE drivers first, each kind in deliverable order);
//                                        each image at most once
//   "chip":       {"revision", "misc_status", "straps": {"0xNN": byte}, "cpuid": {"leaf": [eax,
//                  ebx, ecx, edx]}, "acpi_mmio_base_high", "pm1_event_base", "pm_timer_port",
//                  "pm2_control_port", "bridge_timing_byte", "cfg_port_base",
//                  "smi_command_port", "sleep_types": {"s3", "s4", "s5"}}
//                                                                      (sim/chipset/chipset_defaults.h)
//   "cmos":       {"default": byte, "tokens": {"0x82B8": byte, ...}}   factory CMOS contents
//   "variables":  [{"name", "guid", "attributes", "data": "hex"}]       factory variables
//   "boot_mode":  "full" | "s4-resume" | "s3-resume" | integer          HOB boot mode
//   "watchdog_ms": simulated milliseconds a run may last
//   "smm":        {"cpus", "runtime_services", "cpu_index_table"}   (sim/smm/smm_options.h)
//   "firewire":   {"placement": "bus0" | "one-bridge" | "two-bridges", "dead": bool,
//                  "skip_load_byte": byte}                            (sim/chipset/pci_topology.h)
//   "rom_table":  {"value", "records": [{"key", "subkey", "data"}], "end_marker"}
//                                                                      (sim/fv/rom_table_data.h)
//   "oprom_watcher": "allow" | "veto"   a driver that watches option-ROM launches
//   "acpi":       {"dsdt", "facp_index", "facp_x_dsdt", "support_protocol", "resume_selector": {"install",
//                  "guid"}}                                          (sim/outside/acpi_options.h)
//   "sata":       {"abar", "sub_class", "transmit_stuck", "ports": [{"device": "none" | "ata" |
//                  "atapi" | "pm", "image", "bytes", "model", "speed", "devices": [...],
//                  "owner": {"clb", "clbu", "fb", "fbu"} | null, "fail_command", "hang_command",
//                  "no_cominit", "stuck_engine", "fault", "latency_us", "reset_latency_us"}]}
//                  (sim/chipset/sata_controller.h, sim/board/sata_settings.cpp); a port with a
//                  device and no "owner" key gets the default owner, null leaves it unowned;
//                  "image" is the user's file (absolute, or relative to the board file), opened
//                  as it is and never created, as large as the file unless "bytes" is given; a
//                  device without one is held in memory, "bytes" at most 1 GiB
//   "hd_audio":   {"bar", "bar_reads_zero": bool, "reset": "normal" | "never-leaves" |
//                  "never-enters", "stuck_busy": bool,
//                  "codecs": [{"sdin": 0-3, "vendor_id": "0x10EC0880"}]}  (hd_audio_controller.h)
//   "hardware_monitor": {"gain_byte"}   second PM register 0xEA        (hardware_monitor.h)
//   "smbus":      {"io_base", "semaphore": "granted" | "never" | reads held by the
//                  microcontroller, "busy_reads": reads | "never"}     (smbus_host.h)
//   "microcontroller": {"present": bool, "acknowledge_after_reads": reads | "never"}
//                                        present sets bit 2 of 0xFED80E80 (microcontroller.h)
//   "gpp_ports":  [4 × {"link": "none" | "gen2" | "fails-gen2" | "gen1" | "no-link" | "silent",
//                  "polls", "fail_state", "silent_state", "reset_pulse": bool (the partner
//                  waits for a slot reset pulse after power-up), "endpoint": null | {"class_code",
//                  "function_aspm": [bits, ...], "capability_list": "normal" | "next-ff" |
//                  "looping"}}]   what is attached to each of 00:15.0-00:15.3; null: the board's
//                  own device (the 1394 controller on 00:15.2)   (sim/chipset/gpp_ports.h)
//   "registers":  {"pm:BE": "0x00", "io:0CF9": "0x02", "ab:C00000C0": "0x00F4", ...}   initial
//                  register values by trace target name (sim/bus/target_name.h), set after the
//                  models are built and before power-on, without the effects of a write
//                  (Bus::PresetRegister); the width is the target's (ab: 32-bit) or the value's
//                  hex digits (0x02 one byte, 0x0002 two; an index space's registers in a row),
//                  else the smallest that holds it. A name that is no target, a value wider than
//                  the register, or a target the board cannot preset is refused naming it.
//   "smi_status": {"stuck_bits": "0x8000"}   bits of SMI status register 0x84 that never clear
//                                                                      (sim/chipset/smi_status.h)
//   "chipset_config": {"SataMode": 2, "GppPort": [{...}, ...], "raw": {"0x0A9": "0x05"}, ...}
//                  fields of the ChipsetConfig block by name     (sim/board/chipset_config_block.h)
// The default board also carries the setup engine's variables and CMOS password backups
// (sim/outside/setup_engine_state.h); a board file's "variables" replaces them.
// A component that needs its own settings adds a field to BoardConfig and one row to kBoardKeys
// in board_config.cpp, with a handler written in its own source file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/hob.h"
#include "platform/uefi_types.h"
#include "sim/board/chipset_config_block.h"
#include "sim/bus/target_name.h"
#include "sim/chipset/chipset_defaults.h"
#include "sim/chipset/gpp_ports.h"
#include "sim/chipset/hardware_monitor.h"
#include "sim/chipset/hd_audio_controller.h"
#include "sim/chipset/microcontroller.h"
#include "sim/chipset/pci_topology.h"
#include "sim/chipset/sata_controller.h"
#include "sim/chipset/smbus_host.h"
#include "sim/chipset/smi_status.h"
#include "sim/firmware/variable_store.h"
#include "sim/fv/rom_table_data.h"
#include "sim/outside/acpi_options.h"
#include "sim/smm/smm_options.h"

namespace sim {

using FactoryVariable = Variable;

// One initial register value of the board file's "registers".
struct RegisterPreset {
  std::string key;  // its key path, for messages: "registers.pm:BE"
  Target target;
  uint8_t bytes = 1;
  uint64_t value = 0;
};

struct BoardConfig {
  std::string name = "default";
  std::vector<std::string> dispatchOrder;  // empty: the default order over the images present
  ChipsetDefaults chipset;
  uint8_t cmosDefault = 0x00;
  std::map<uint16_t, uint8_t> cmos;
  std::vector<FactoryVariable> variables;
  uint32_t bootMode = BOOT_WITH_FULL_CONFIGURATION;
  uint64_t watchdogNs = 60'000'000'000;
  SmmOptions smm;
  PciBoardOptions pci;
  RomTableSpec romTable;                                      // the table file's records in the second flash volume
  SataOptions sata;                                           // the SATA controller 00:11.0 and its disks
  GppAttachments gppPorts = DefaultGppAttachments();          // what sits behind 00:15.0-00:15.3
  ChipsetConfigBlock chipsetConfig = DefaultChipsetConfig();  // what ChipsetConfigProtocol holds
  std::vector<ChipsetConfigTable> chipsetConfigTables;        // what its pointer fields point to
  // A driver watching option-ROM launches; none when unset.
  enum class OpromWatcher { Allow, Veto };
  std::optional<OpromWatcher> opromWatcher;
  // The HD audio controller (one codec on SDIN 0 by default), the hardware monitor, the SMBus
  // host with its temperature sensor and the microcontroller behind the mailbox.
  HdAudioOptions hdAudio{.codecs = {{0, 0x10EC0880}}};
  HardwareMonitorOptions hardwareMonitor;
  SmbusOptions smbus;
  MicrocontrollerOptions microcontroller;
  AcpiOptions acpi;  // the ACPI tables and the resume-selector driver
  SmiStatusOptions smiStatus;
  std::vector<RegisterPreset> registers;  // applied in this order
  // Whether the trace log keeps every bus access from power-on (Board::trace()). A run that writes
  // no trace turns it off: the roads that read back the accesses of their own stretch record what
  // they read there (a software SMI's and an OS step's register writes, for that stretch alone;
  // an AHCI call's accesses, from where it begins).
  bool recordAccesses = true;
};

BoardConfig DefaultBoardConfig();

// Applies a board file's JSON; throws BoardFileError naming the key (prefixed with `source`).
class BoardFileValue;
// Board-file key handlers that live in their components' own source files.
void ApplySmmSettings(const BoardFileValue& value, BoardConfig& config);            // smm_settings.cpp
void ApplyFirewireSettings(const BoardFileValue& value, BoardConfig& config);       // firewire_settings.cpp
void ApplyRomTableSettings(const BoardFileValue& value, BoardConfig& config);       // setup_settings.cpp
void ApplyOpromWatcherSettings(const BoardFileValue& value, BoardConfig& config);   // setup_settings.cpp
void ApplyAcpiSettings(const BoardFileValue& value, BoardConfig& config);           // acpi_settings.cpp
void ApplySataSettings(const BoardFileValue& value, BoardConfig& config);           // sata_settings.cpp
void ApplyGppPortSettings(const BoardFileValue& value, BoardConfig& config);        // gpp_settings.cpp
void ApplyChipsetConfigSettings(const BoardFileValue& value, BoardConfig& config);  // chipset_config_block.cpp
void ApplyRegisterSettings(const BoardFileValue& value, BoardConfig& config);       // register_settings.cpp
// The default board's disks: an ATA disk on port 0 and an ATAPI device on port 1, both image
// files in the state folder.
SataOptions DefaultSataOptions();
// The board file's "image" names relative to the folder of `boardFile`.
void ResolveUserImages(SataOptions& sata, const std::filesystem::path& boardFile);
// audio_thermal_settings.cpp
void ApplyHdAudioSettings(const BoardFileValue& value, BoardConfig& config);
void ApplyHardwareMonitorSettings(const BoardFileValue& value, BoardConfig& config);
void ApplySmbusSettings(const BoardFileValue& value, BoardConfig& config);
void ApplyMicrocontrollerSettings(const BoardFileValue& value, BoardConfig& config);

void ApplyBoardFile(BoardConfig& config, const nlohmann::json& document, const std::string& source);

}  // namespace sim
