// The board's parts: what every device model, outside driver and store of the simulated board
// implements, and how a chipset model plugs in.
//
// sim/chipset/ holds the chipset's device models, one model per file. A model does two things:
//
//   1. It claims what it decodes, when it is built (its constructor gets the Bus):
//        ports             bus.MapIo(first, count, *this)                     (an IoDevice)
//        memory ranges     bus.MapMmio(base, size, *this)                     (an MmioDevice)
//        chipset block     bus.Chipset().Claim(offset, size, *this)           (an MmioDevice)
//        PCI functions     bus.AddPciFunction<Model>(location, ...)           (a ConfigSpace)
//        index/data registers of the built-in spaces, one register or a run of them:
//                          bus.Pm() / Pm2() / Route() / Cd4() / Mailbox()
//                            .Claim(first, count, *this)       (an IndexedSpace::RegisterDevice)
//                          bus.Bridge().Claim(register, *this) (a BridgeSpace::RegisterDevice)
//      A claimed range reaches the model only; it no longer reads plain storage, and the bus's
//      accessors (Pm(), Chipset().Peek, PciFunction) answer through the model too. A model
//      that the bus must keep alive is made with bus.Make<Model>(...).
//   2. It is a Component (below) of the board, so the board can install it at power-on, take
//      away what a power-off takes, report it and check it after a resume. A model adds itself
//      to the board in sim/board/board_components.cpp, one line in BuildBoardComponents; that
//      list is also the order of installation and of the report's sections. Board settings of
//      a model are a field of BoardConfig and one row of kBoardKeys (sim/board/board_config.h).
//
// A component overrides only what applies to it; every hook has a do-nothing default.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace sim {

class Firmware;

// A part of the report: a top-level key of --json with its value, and the lines of the text
// report (ending in a newline; empty for a section shown in JSON only).
struct ReportSection {
  std::string key;
  nlohmann::json json;
  std::string text;
};

// One value a part's resume check compares: what it is and, as text, what the part holds.
struct HeldValue {
  std::string name;
  std::string value;
  bool operator==(const HeldValue&) const = default;
};

// What a part holds that must hold again after a resume, as the report shows it.
struct HeldState {
  std::string part;
  std::vector<HeldValue> values;
  // What a value the part does not list holds, in words.
  std::string unlisted = "nothing";
};

// HeldState::unlisted of a part that lists only the registers away from their power-on value.
inline constexpr const char* kPowerOnText = "its power-on value";

class Component {
 public:
  virtual ~Component() = default;

  // Power-on, after the factory state and the persisted state are in place and the firmware's
  // platform protocols are published: publish what the part provides to the firmware
  // (protocols, events, configuration tables).
  virtual void Install(Firmware& firmware) { (void)firmware; }

  // The DXE dispatch: the entry of the image called `image` has returned. An outside driver that
  // the firmware dispatches after that image installs its protocols here; watchers in the images
  // may run inside.
  virtual void AfterImageEntry(const std::string& image) { (void)image; }

  // The OS asks for a sleep state: remember what must hold again after the resume.
  virtual void NoteBeforeSleep() {}
  // Power is off. S3 keeps main memory (SMRAM and ACPI NVS with it) and the always-on well;
  // S4 and S5 keep only the non-volatile stores, so by default they take at least what S3 does.
  virtual void LoseStateForS3() {}
  virtual void LoseStateForS4() { LoseStateForS3(); }
  virtual void LoseStateForS5() { LoseStateForS3(); }
  // After the resume: each thing that does not work as it did before sleep, in words; empty
  // when the part is as it was.
  virtual std::vector<std::string> CheckAfterResume() { return {}; }
  // What the check above compares, as the part holds it now; nullopt for a part with no check.
  // The S3 cycle takes it before sleep and after the resume, shows both, and counts a value held
  // before sleep that differs after (or is gone) as not working as before sleep. A part whose
  // check leaves out registers still at their power-on value lists only the others, so a value
  // that appears only after the resume is shown and not counted.
  virtual std::optional<HeldState> Held() { return std::nullopt; }

  // The part's section of the report, or nullopt when it has nothing to show.
  virtual std::optional<ReportSection> Section() { return std::nullopt; }
};

}  // namespace sim
