// boardsim smi VALUE [--eax/--ebx/--ecx/--edx/--esi/--edi N] [--cpu N]: boot, then one software
// SMI raised on CPU N with those register images; prints the images after the SMI, then what the
// SMI did: the handlers that ran, their phases and steps, its post codes and register writes.
// boardsim guid get | guid set HEX: the 1394 GUID record through software SMI 0x8A (function
// 0xA010 reads it, 0xA011 writes the eight bytes HEX with a fresh checksum).
#include <array>
#include <cctype>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "sim/board/software_smi_road.h"
#include "sim/parts/text.h"
#include "sim/report/software_smi_report.h"
#include "tools/boardsim/command_registry.h"
#include "tools/boardsim/session.h"

namespace boardsim {
namespace {

// Exactly 16 hex digits: the eight record bytes in order.
std::array<uint8_t, 8> ParseGuidBytes(const std::string& text) {
  bool hex = text.size() == 16;
  for (char c : text) hex = hex && std::isxdigit(static_cast<unsigned char>(c));
  if (!hex) {
    throw BadInput(
        "guid set: expected 16 hex digits (the eight GUID bytes in order, e.g. "
        "0123456789ABCDEF), got \"" +
        sim::Printable(text) + "\"");
  }
  std::array<uint8_t, 8> bytes{};
  for (size_t i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(std::stoul(text.substr(2 * i, 2), nullptr, 16));
  return bytes;
}

// Boots, raises the SMI and adds the section `describe` makes of what it left, also when the run
// ended inside it; refuses a CPU the board does not have before booting. With `needsAnswer`, an
// SMI that no handler was registered for fails the run (exit 1): the registers after it say
// nothing. A boot cut short adds no section: the run end says why.
int RunSmi(Session& session, const sim::SoftwareSmi& smi,
           const std::function<ReportSection(const sim::SmiOutcome&)>& describe, bool needsAnswer = false) {
  sim::Board& board = session.board();
  const size_t cpus = board.smm().smst()->NumberOfCpus;
  if (smi.cpu >= cpus) {
    throw BadInput("--cpu: the board has " + std::to_string(cpus) + " CPUs (0 to " + std::to_string(cpus - 1) +
                   "), got " + std::to_string(smi.cpu));
  }
  sim::SoftwareSmiRun run;
  int status = session.Run([&] { sim::BootAndRaiseSoftwareSmi(board, smi, run); },
                           [&] {
                             if (!run.raised) return;
                             if (run.handlers != 0 || !needsAnswer) {
                               session.AddAnswer(describe({run, run.after ? "" : board.EndedBy().value_or("")}));
                             } else {
                               session.AddAnswer(sim::GuidUnansweredSection(smi));
                             }
                           });
  if (!run.raised || run.handlers != 0 || !needsAnswer) return status;
  std::cerr << "boardsim: the run failed: no handler answered software SMI " << sim::Hex(smi.value, 2)
            << " (is FirewireGuidSmm dispatched?)\n";
  return kExitRunFailed;
}

const BoardsimCommand kSmi{
    "smi", "Boot, then raise one software SMI with the given register images",
    [](CommandLine& command) {
      auto value = std::make_shared<std::string>();
      auto registers = std::make_shared<std::array<std::string, 6>>();
      auto cpu = std::make_shared<std::string>("0");
      command.Add("VALUE", *value, "SMI value written to the SMI command port (0..0xFF)").Required();
      const char* names[] = {"--eax", "--ebx", "--ecx", "--edx", "--esi", "--edi"};
      for (size_t i = 0; i < 6; ++i) {
        command.Add(names[i], (*registers)[i], "Register image (32-bit)");
      }
      command.Add("--cpu", *cpu, "CPU that raises the SMI (default 0)");
      return [value, registers, cpu](Session& session) {
        sim::SoftwareSmi smi;
        smi.value = static_cast<uint8_t>(ParseNumberArgument("VALUE", *value, 0xFF));
        uint32_t* images[] = {&smi.registers.eax, &smi.registers.ebx, &smi.registers.ecx,
                              &smi.registers.edx, &smi.registers.esi, &smi.registers.edi};
        const char* names[] = {"--eax", "--ebx", "--ecx", "--edx", "--esi", "--edi"};
        for (size_t i = 0; i < 6; ++i) {
          if (!(*registers)[i].empty()) {
            *images[i] = static_cast<uint32_t>(ParseNumberArgument(names[i], (*registers)[i], 0xFFFFFFFF));
          }
        }
        smi.cpu = ParseNumberArgument("--cpu", *cpu, 0xFFFF);
        return RunSmi(session, smi,
                      [&](const sim::SmiOutcome& outcome) { return sim::SoftwareSmiSection(smi, outcome); });
      };
    },
    40};

const BoardsimCommand kGuid{
    "guid", "The 1394 GUID through software SMI 0x8A: guid get, or guid set HEX (16 hex digits)",
    [](CommandLine& command) {
      auto action = std::make_shared<std::string>();
      auto hex = std::make_shared<std::string>();
      command.Add("ACTION", *action, "get or set").Required();
      command.Add("HEX", *hex, "for set: the eight GUID bytes in order, 16 hex digits");
      return [action, hex](Session& session) {
        if (*action == "get") {
          if (!hex->empty()) throw BadInput("guid get takes no value, got \"" + sim::Printable(*hex) + "\"");
          return RunSmi(session, sim::GuidReadSmi(), sim::GuidReadSection, true);
        }
        if (*action == "set") {
          if (hex->empty()) throw BadInput("guid set: missing the 16 hex digits of the GUID");
          std::array<uint8_t, 8> bytes = ParseGuidBytes(*hex);
          return RunSmi(
              session, sim::GuidWriteSmi(bytes),
              [&](const sim::SmiOutcome& outcome) { return sim::GuidWriteSection(bytes, outcome); }, true);
        }
        throw BadInput("guid: expected get or set, got \"" + sim::Printable(*action) + "\"");
      };
    },
    50};

}  // namespace
}  // namespace boardsim
