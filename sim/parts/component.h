// The board's parts: what every device model, outside driver and store of the simulated board
// implements, and how a chipset model plugs in.
//
// sim/chipset/ holds the chipset's device models, one model per file. A model does two things:
//
//   1. It claims what it decodes, when it is built (its constructor gets the Bus, or the
//      ChipsetCore (sim/chipset/chipset_core.h) when it claims registers of the chipset's spaces
//      or reads a chip setting; core.bus() is the bus):
//        ports             bus.MapIo(first, count, *this)                     (an IoDevice)
//        memory ranges     bus.MapMmio(base, size, *this)                     (an MmioDevice)
//        chipset block     core.Chipset().Claim(offset, size, *this)          (an MmioDevice)
//        PCI functions     bus.AddPciFunction<Model>(location, ...)           (a ConfigSpace)
//        index/data registers of the chipset's spaces, one register or a run of them:
//                          core.Pm() / Pm2() / Route() / Cd4() / Mailbox()
//                            .Claim(first, count, *this)        (an IndexedSpace::RegisterDevice)
//                          core.Bridge().Claim(register, *this) (a BridgeSpace::RegisterDevice)
//      A claimed range reaches the model only; it no longer reads plain storage, and the
//      accessors (Pm(), Chipset().Peek, PciFunction) answer through the model too. A model
//      that the bus must keep alive is made with bus.Make<Model>(...).
//   2. It is a Component (below) of the board, so the board can install it at power-on, take
//      away what a power-off takes, report it and compare what it holds across a resume. A
//      model adds itself to the board in sim/board/board_components.cpp, one line in
//      BuildBoardComponents; that list is also the order of installation and of the report's
//      sections. Board settings of a model are a field of BoardConfig and one row of kBoardKeys
//      (sim/board/board_config.h).
//
// A component overrides only what applies to it; every hook has a do-nothing default.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sim/parts/report_section.h"

namespace sim {

class Firmware;

// One value a part holds that must hold again after a resume: what it is and, as text, what the
// part holds.
struct HeldValue {
  std::string name;
  std::string value;
  bool operator==(const HeldValue&) const = default;
};

// What a part holds that must hold again after a resume, as the report shows it.
struct HeldState {
  std::string part;
  std::vector<HeldValue> values;
  // What a value the part does not list holds: words for a part that lists only what it has
  // ("nothing", "no link"), or, for a part whose registers read one value until written, that
  // value written as the part writes its values.
  std::string unlisted = "nothing";
};

// One held value of a part, before sleep and after the resume (nullopt: not listed then).
struct HeldComparison {
  std::string name;
  std::optional<std::string> before;
  std::optional<std::string> after;
  // False when the value after the resume differs from the value before sleep, either side
  // taken as its part's HeldState::unlisted where it is not listed: a value the resume sets that
  // the part did not hold before sleep is as wrong as one it loses.
  bool asBefore = true;
};

// A part's held values compared: those listed before sleep in their order, then those listed
// only after the resume.
struct PartComparison {
  std::string part;
  std::vector<HeldComparison> values;
  std::string unlisted;  // HeldState::unlisted after the resume
  // One line per value not as before sleep: "<part>: <value> holds <now>, before sleep <then>".
  std::vector<std::string> Differences() const;
};

// The one comparison that decides whether a part works after a resume as it did before sleep. A
// part names each of its values once. The comparison takes the values' texts over (the states
// are seldom needed after it: pass them moved).
PartComparison CompareHeld(HeldState beforeSleep, HeldState afterResume);
// Every part held after the resume against the part of the same name before sleep (none listed
// when it held nothing then), in the order of `afterResume`.
std::vector<PartComparison> CompareHeld(std::vector<HeldState> beforeSleep, std::vector<HeldState> afterResume);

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

  // Power is off. S3 keeps main memory (SMRAM and ACPI NVS with it) and the always-on well;
  // S4 and S5 keep only the non-volatile stores, so by default they take at least what S3 does.
  virtual void LoseStateForS3() {}
  virtual void LoseStateForS4() { LoseStateForS3(); }
  virtual void LoseStateForS5() { LoseStateForS3(); }
  // What the part holds now that must hold again after a resume; nullopt for a part with nothing
  // to hold. The S3 cycle takes it before sleep and after the resume and compares the two
  // (CompareHeld): that alone decides whether the part works as it did before sleep, and the
  // report shows both sides.
  //
  // Every register a part lists is compared from the first cycle on: on the board the platform's
  // own chipset initialisation (sim/outside/chipset_init.h) programs the chipset at cold boot
  // from the configuration block the resume uses, so a resume step that writes a wrong value, or
  // leaves a register at its power-on value, shows as a held difference.
  virtual std::optional<HeldState> Held() { return std::nullopt; }

  // The part's section of the report, or nullopt when it has nothing to show.
  virtual std::optional<ReportSection> Section() { return std::nullopt; }
};

}  // namespace sim
