/*
 * Changes a BoardConfig that already holds defaults according to the JSON object of a board file.
 * ApplyBoardFile walks the top-level keys, looks each one up in kBoardKeys and passes its value to
 * that row's handler, which checks it through BoardFileValue and writes straight into the config.
 * Keys that are absent leave their part of the config as it was. Errors travel up as
 * BoardFileError and gain the file's name on the way out. Changes made before an error stay in the
 * config, so it is complete only once ApplyBoardFile has returned.
 */
#include "sim/board/board_config.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "sim/board/board_file.h"
#include "sim/fv/default_volumes.h"
#include "sim/outside/setup_engine_state.h"
#include "sim/parts/text.h"

namespace sim {
namespace {

// Replaces the whole order instead of adding to it. An empty array leaves dispatchOrder empty,
// which stands for the default order. Whether an image of that name exists is not checked here.
void ApplyDispatch(const BoardFileValue& value, BoardConfig& config) {
  config.dispatchOrder.clear();
  std::set<std::string> named;
  for (const BoardFileValue& element : value.Elements()) {
    std::string name = element.String();
    if (name.empty()) element.Fail("an image name");
    // An image is dispatched once: a second entry would load it again.
    if (!named.insert(name).second) element.Fail("an image not named before in the list");
    config.dispatchOrder.push_back(name);
  }
}

// Each member changes only the setting it names. The maximum given to Unsigned matches the width
// of the cast after it, so no cast drops bits. The list of allowed names at the end must stay in
// step with the branches: a name found only in the list would be accepted and ignored, and a
// branch missing from the list could not be reached.
void ApplyChip(const BoardFileValue& value, BoardConfig& config) {
  ChipsetDefaults& chip = config.chipset;
  value.ForEachMember(
      [&](const std::string& key, const BoardFileValue& member) {
        if (key == "revision") {
          chip.identity.revision = static_cast<uint8_t>(member.Unsigned(0xFF));
        } else if (key == "misc_status") {
          chip.identity.misc_status = static_cast<uint32_t>(member.Unsigned(0xFFFFFFFF));
        } else if (key == "straps") {
          // Straps are set one by one, so an index that is not listed keeps its earlier value. The
          // index may be written in hex or decimal: "0x10" and "16" are the same strap.
          member.ForEachMember([&](const std::string& index, const BoardFileValue& byte) {
            chip.identity.straps[ParseUnsignedKey(index, 0xFF, byte.path())] =
                static_cast<uint8_t>(byte.Unsigned(0xFF));
          });
        } else if (key == "cpuid") {
          member.ForEachMember([&](const std::string& leaf, const BoardFileValue& registers) {
            std::vector<BoardFileValue> values = registers.Elements();
            // A leaf is given whole. With fewer than four values there would be no telling which
            // registers to keep, so any other count is refused before the leaf is touched.
            if (values.size() != 4) registers.Fail("four registers [eax, ebx, ecx, edx]");
            std::array<uint32_t, 4> result{};
            for (size_t i = 0; i < 4; ++i) result[i] = static_cast<uint32_t>(values[i].Unsigned(0xFFFFFFFF));
            chip.identity.cpuid[static_cast<uint32_t>(ParseUnsignedKey(leaf, 0xFFFFFFFF, registers.path()))] = result;
          });
        } else if (key == "acpi_mmio_base_high") {
          chip.acpi_mmio_base_high = static_cast<uint16_t>(member.Unsigned(0xFFFF));
        } else if (key == "pm1_event_base") {
          chip.pm1_event_base = static_cast<uint16_t>(member.Unsigned(0xFFFF));
        } else if (key == "pm_timer_port") {
          chip.pm_timer_port = static_cast<uint16_t>(member.Unsigned(0xFFFF));
        } else if (key == "pm2_control_port") {
          chip.pm2_control_port = static_cast<uint16_t>(member.Unsigned(0xFFFF));
        } else if (key == "bridge_timing_byte") {
          chip.bridge_timing_byte = static_cast<uint8_t>(member.Unsigned(0xFF));
        } else if (key == "cfg_port_base") {
          chip.cfg_port_base = static_cast<uint16_t>(member.Unsigned(0xFFFF));
        } else if (key == "smi_command_port") {
          chip.smi_command_port = static_cast<uint16_t>(member.Unsigned(0xFFFF));
        } else if (key == "sleep_types") {
          // SLP_TYP is a 3-bit field.
          const char* const kStates[] = {"s3", "s4", "s5"};
          member.ForEachMember(
              [&](const std::string& state, const BoardFileValue& type) {
                // The position in kStates is the index into sleep_types: "s3" sets element 0, "s4"
                // element 1 and "s5" element 2.
                for (size_t i = 0; i < std::size(kStates); ++i) {
                  if (state == kStates[i]) chip.sleep_types[i] = static_cast<uint8_t>(type.Unsigned(7));
                }
              },
              {"s3", "s4", "s5"});
        }
      },
      {"revision", "misc_status", "straps", "cpuid", "acpi_mmio_base_high", "pm1_event_base", "pm_timer_port",
       "pm2_control_port", "bridge_timing_byte", "cfg_port_base", "smi_command_port", "sleep_types"});
}

// The two members are independent: a file with only "default" keeps the factory tokens already in
// the config, while "tokens" drops them all first, even when it is an empty object. The plain else
// is enough because the allowed list lets no third key through.
void ApplyCmos(const BoardFileValue& value, BoardConfig& config) {
  value.ForEachMember(
      [&](const std::string& key, const BoardFileValue& member) {
        if (key == "default") {
          config.cmosDefault = static_cast<uint8_t>(member.Unsigned(0xFF));
        } else {
          // The board file's tokens are the whole factory CMOS, as its "variables" are the
          // whole factory variable store.
          config.cmos.clear();
          const std::vector<uint16_t> backups = PasswordBackupTokenList();
          member.ForEachMember([&](const std::string& key, const BoardFileValue& byte) {
            const auto token = static_cast<uint16_t>(ParseUnsignedKey(key, 0xFFFF, byte.path()));
            // A password backup byte is never shown, not even when it is malformed.
            const bool backup = std::find(backups.begin(), backups.end(), token) != backups.end();
            // Keys are compared as numbers, so "0x82B8" and "33464" are the same token and the one
            // visited later wins.
            config.cmos[token] = static_cast<uint8_t>((backup ? byte.Secret() : byte).Unsigned(0xFF));
          });
        }
      },
      {"default", "tokens"});
}

void ApplyVariables(const BoardFileValue& value, BoardConfig& config) {
  config.variables.clear();
  for (const BoardFileValue& element : value.Elements()) {
    FactoryVariable variable;
    // The visitor does nothing; the call is there to refuse members outside the list. The Member
    // calls below then require each of the four to be present.
    element.ForEachMember([](const std::string&, const BoardFileValue&) {}, {"name", "guid", "attributes", "data"});
    variable.name = Utf8ToUtf16(element.Member("name").String());
    if (variable.name.empty()) element.Member("name").Fail("a variable name");
    variable.guid = element.Member("guid").Guid();
    variable.attributes = static_cast<uint32_t>(element.Member("attributes").Unsigned(0xFFFFFFFF));
    BoardFileValue data = element.Member("data");
    // The name has to be read before the data, since it decides whether an error may show the
    // data.
    variable.data = (IsPasswordStoreName(variable.name) ? data.Secret() : data).HexBytes();
    config.variables.push_back(std::move(variable));
  }
}

// A mode is a word or a number, and the number is stored without a check that it is a known mode.
// In string form only the prefix "0x" leads to a number: "0x11" is read as 17, while "17" in
// quotes gets the error that lists the words.
void ApplyBootMode(const BoardFileValue& value, BoardConfig& config) {
  if (value.json().is_string()) {
    const std::string mode = value.String();
    if (mode == "full") {
      config.bootMode = BOOT_WITH_FULL_CONFIGURATION;
    } else if (mode == "s4-resume") {
      config.bootMode = BOOT_ON_S4_RESUME;
    } else if (mode == "s3-resume") {
      config.bootMode = BOOT_ON_S3_RESUME;
    } else if (mode.rfind("0x", 0) == 0) {
      config.bootMode = static_cast<uint32_t>(value.Unsigned(0xFFFFFFFF));
    } else {
      value.Fail("\"full\", \"s4-resume\", \"s3-resume\" or an integer");
    }
  } else {
    config.bootMode = static_cast<uint32_t>(value.Unsigned(0xFFFFFFFF));
  }
}

void ApplyWatchdog(const BoardFileValue& value, BoardConfig& config) {
  // The limit is 24 hours, 86,400,000 ms. Times 1,000,000 that is 8.64e13 ns, far inside 64 bits,
  // so the product below cannot overflow. An input of 500 gives 500,000,000 ns.
  uint64_t milliseconds = value.Unsigned(24ull * 3600 * 1000);
  if (milliseconds == 0) value.Fail("a positive number of simulated milliseconds");
  config.watchdogNs = milliseconds * 1'000'000;
}

void ApplyName(const BoardFileValue& value, BoardConfig& config) {
  config.name = value.String();
}

void ApplySmiStatus(const BoardFileValue& value, BoardConfig& config) {
  value.ForEachMember(
      [&](const std::string&, const BoardFileValue& member) {
        // The key is not looked at because the list allows just one. A second allowed name would
        // need a branch here.
        config.smiStatus.stuckBits = static_cast<uint32_t>(member.Unsigned(0xFFFFFFFF));
      },
      {"stuck_bits"});
}

// The handler is a plain function pointer, so it carries no state of its own: what it learns has
// to go into the config. The first row with a matching name is used, so names must be unique.
struct BoardKey {
  const char* name;
  void (*apply)(const BoardFileValue& value, BoardConfig& config);
};

// One row per top-level key of a board file.
constexpr BoardKey kBoardKeys[] = {
    {"name", ApplyName},
    {"dispatch", ApplyDispatch},
    {"chip", ApplyChip},
    {"cmos", ApplyCmos},
    {"variables", ApplyVariables},
    {"boot_mode", ApplyBootMode},
    {"watchdog_ms", ApplyWatchdog},
    {"smm", ApplySmmSettings},
    {"firewire", ApplyFirewireSettings},
    {"rom_table", ApplyRomTableSettings},
    {"oprom_watcher", ApplyOpromWatcherSettings},
    {"acpi", ApplyAcpiSettings},
    {"sata", ApplySataSettings},
    {"gpp_ports", ApplyGppPortSettings},
    {"hd_audio", ApplyHdAudioSettings},
    {"hardware_monitor", ApplyHardwareMonitorSettings},
    {"smbus", ApplySmbusSettings},
    {"microcontroller", ApplyMicrocontrollerSettings},
    {"chipset_config", ApplyChipsetConfigSettings},
    {"smi_status", ApplySmiStatus},
    {"registers", ApplyRegisterSettings},
};

}  // namespace

// BoardConfig's member initializers give most defaults; this adds the parts that are produced by
// functions. The setup engine's state is a local whose contents are moved out, so it must not be
// read again afterwards.
BoardConfig DefaultBoardConfig() {
  BoardConfig config;
  SetupEngineState setupEngine = DefaultSetupEngineState();
  config.variables = std::move(setupEngine.variables);
  config.cmos = std::move(setupEngine.cmos);
  config.romTable = DefaultRomTable();
  config.sata = DefaultSataOptions();
  return config;
}

void ApplyBoardFile(BoardConfig& config, const nlohmann::json& document, const std::string& source) {
  try {
    BoardFileValue root(document, "");
    // The root has an empty path, so Fail would have no key to name; the error is worded here
    // instead.
    if (!document.is_object()) throw BoardFileError("the board file must be a JSON object");
    root.ForEachMember([&](const std::string& key, const BoardFileValue& value) {
      for (const BoardKey& row : kBoardKeys) {
        // The return leaves the lambda, not ApplyBoardFile: it ends the work on this key and the
        // walk goes on with the next one. The code after the loop runs only when no row matched.
        if (key == row.name) return row.apply(value, config);
      }
      std::string known;
      for (const BoardKey& row : kBoardKeys) known += std::string(known.empty() ? "" : ", ") + row.name;
      throw BoardFileError(Printable(key) + ": unknown key (known: " + known + ")");
    });
    // This waits until the keys are applied because handlers are not told where the board file
    // lies. Being inside the try, its BoardFileErrors get the file's name too.
    ResolveUserImages(config.sata, source);
  } catch (const BoardFileError& error) {
    // Only BoardFileError is caught, so exceptions of other types, such as the logic_error of a
    // wrong field name in code, pass through unchanged.
    throw BoardFileError(Printable(source, kShownPathLength) + ": " + error.what());
  }
}

}  // namespace sim
