/*
 * Turns a finished BoardReport into JSON, full text or a short summary, and builds the report
 * section for a boot script. The text form of a variable change is made from its JSON form, and
 * both CMOS forms share one byte formatter, so a withheld value reads the same in each. The JSON
 * keeps one flat list per kind of event, with the image's name inside each protocol, variable,
 * CMOS and script item. The full text regroups those events under each image by comparing names.
 * The report is only read here, and the printing functions keep no state between calls.
 */
#include "sim/report/report.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/guids.h"
#include "sim/parts/text.h"

namespace sim {
namespace {

// Both pointers are borrowed: the GUID constant and the string literal have to live as long as the
// table does.
struct NamedGuid {
  const EFI_GUID* guid;
  const char* name;
};

// GuidName searches this from the top and takes the first match. A GUID without an entry still
// prints, in its plain text form, so a missing row costs readability and nothing else.
const NamedGuid kGuidNames[] = {
    {&kLoadedImageProtocolGuid, "EFI_LOADED_IMAGE_PROTOCOL"},
    {&kDevicePathProtocolGuid, "EFI_DEVICE_PATH_PROTOCOL"},
    {&kDriverBindingProtocolGuid, "EFI_DRIVER_BINDING_PROTOCOL"},
    {&kComponentNameProtocolGuid, "EFI_COMPONENT_NAME_PROTOCOL"},
    {&kPciIoProtocolGuid, "EFI_PCI_IO_PROTOCOL"},
    {&kPciRootBridgeIoProtocolGuid, "EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL"},
    {&kFirmwareVolumeBlockProtocolGuid, "EFI_FIRMWARE_VOLUME_BLOCK_PROTOCOL"},
    {&kBootScriptSaveProtocolGuid, "EFI_BOOT_SCRIPT_SAVE_PROTOCOL"},
    {&kSmmBaseProtocolGuid, "EFI_SMM_BASE_PROTOCOL"},
    {&kSmmStatusCodeProtocolGuid, "EFI_SMM_STATUS_CODE_PROTOCOL"},
    {&kSmmSwDispatchProtocolGuid, "EFI_SMM_SW_DISPATCH_PROTOCOL"},
    {&kSmmSxDispatchProtocolGuid, "EFI_SMM_SX_DISPATCH_PROTOCOL"},
    {&kCmosAccessProtocolGuid, "CmosAccess"},
    {&kSmmCmosAccessProtocolGuid, "SmmCmosAccess"},
    {&kMyGuidVariableGuid, "MYGUID variable GUID"},
    {&kOpromPolicyProtocolGuid, "OpromPolicy protocol"},
    {&kRomTableProtocolGuid, "RomTable protocol"},
};

// Gives the whole value in hex and then the names of the bits it knows. With NV and BS set the hex
// is followed by " (NV|BS)". Other bits show only in the hex, and with none of the three set the
// parentheses are left out.
std::string Attributes(uint32_t attributes) {
  std::string names;
  for (auto [bit, name] : {std::pair{EFI_VARIABLE_NON_VOLATILE, "NV"}, std::pair{EFI_VARIABLE_BOOTSERVICE_ACCESS, "BS"},
                           std::pair{EFI_VARIABLE_RUNTIME_ACCESS, "RT"}}) {
    // The separator goes in front of each name but the first, so the list never starts or ends
    // with "|".
    if ((attributes & bit) != 0) names += std::string(names.empty() ? "" : "|") + name;
  }
  return Hex(attributes) + (names.empty() ? "" : " (" + names + ")");
}

// Splits the count with integer division, so every nanosecond survives with no floating-point
// rounding: 1,234,567 ns gives "1.234567 ms". The %06 padding matters, since 5,000 ns has to read
// "0.005000 ms" and not "0.5000 ms". The largest uint64_t needs 24 characters, which fits the
// buffer.
std::string Milliseconds(uint64_t ns) {
  char text[32];
  std::snprintf(text, sizeof text, "%llu.%06llu ms", static_cast<unsigned long long>(ns / 1'000'000),
                static_cast<unsigned long long>(ns % 1'000'000));
  return text;
}

const char* ChangeKind(VariableChange::Kind kind) {
  switch (kind) {
    case VariableChange::Kind::Created: return "created";
    case VariableChange::Kind::Changed: return "changed";
    case VariableChange::Kind::Deleted: return "deleted";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler that
  // warns about unhandled enumerators can point here when a kind is added.
  return "changed";
}

const char* EntryKind(BootScriptEntry::Kind kind) {
  switch (kind) {
    case BootScriptEntry::Kind::MemWrite: return "mem-write";
    case BootScriptEntry::Kind::PciWrite: return "pci-write";
    case BootScriptEntry::Kind::MemPoll: return "mem-poll";
    case BootScriptEntry::Kind::PciPoll: return "pci-poll";
  }
  return "entry";
}

// An absent value and an empty one differ here: nullopt gives "<redacted>", while an empty vector
// goes to HexBytes with size 0.
nlohmann::json OptionalBytes(const std::optional<std::vector<uint8_t>>& data) {
  if (!data) return "<redacted>";
  return HexBytes(data->data(), data->size());
}

nlohmann::json OptionalByte(const std::optional<UINT8>& value) {
  if (!value) return "<redacted>";
  return Hex(*value, 2);
}

// A string is taken out with get because dump() would put quotes around it and escape it. Other
// values go through dump(), so a size of 16 becomes "16".
std::string Text(const nlohmann::json& value) {
  return value.is_string() ? value.get<std::string>() : value.dump();
}

// A deletion leaves no new content, so it reports the size the variable had and null for its data.
// Null therefore means "deleted" and "<redacted>" means "withheld"; a program reading the JSON can
// tell them apart.
nlohmann::json VariableChangeToJson(const ReportedVariableChange& change) {
  const bool deleted = change.kind == VariableChange::Kind::Deleted;
  const std::optional<std::vector<uint8_t>>& data = deleted ? change.oldData : change.newData;
  return {{"change", ChangeKind(change.kind)},
          {"name", Utf16ToUtf8(change.name)},
          {"guid", FormatGuid(change.guid)},
          {"attributes", Hex(change.attributes)},
          {"size", deleted ? change.oldSize : change.newSize},
          {"data", change.kind == VariableChange::Kind::Deleted ? nlohmann::json(nullptr) : OptionalBytes(data)},
          {"image", change.image}};
}

// Starts from the JSON form so that the two reports cannot drift apart, but formats the attributes
// again to add the bit names that the JSON leaves out. The image is not in the text: callers
// either print it under that image's heading or append it in brackets.
std::string VariableChangeToText(const ReportedVariableChange& change) {
  nlohmann::json j = VariableChangeToJson(change);
  std::string text = Text(j["change"]) + " " + Printable(Text(j["name"]), 512) + " " + Text(j["guid"]) +
                     " attributes " + Attributes(change.attributes);
  // A deletion stops before the size and data, because its null data would otherwise print as the
  // word "null".
  if (change.kind == VariableChange::Kind::Deleted) return text;
  return text + ", " + Text(j["size"]) + " bytes: " + Text(j["data"]);
}

nlohmann::json CmosChangeToJson(const ReportedCmosChange& change) {
  return {{"token", Hex(change.token, 4)},
          {"old", OptionalByte(change.oldValue)},
          {"new", OptionalByte(change.newValue)},
          {"via", change.via},
          {"image", change.image}};
}

// Old and new pass through OptionalByte separately, so one side can be "<redacted>" while the
// other shows its byte.
std::string CmosChangeToText(const ReportedCmosChange& change) {
  return Hex(change.token, 4) + " " + Text(OptionalByte(change.oldValue)) + " -> " +
         Text(OptionalByte(change.newValue)) + " (" + change.via + ")";
}

// The code an SMM driver posts when it could not learn where SMRAM lies (ChipsetSmm, AhciSmm).
constexpr uint8_t kSmramMapUnknownCode = 0xE5;

// Codes stay in order and repeats are kept, as in "0x10 0x20 0x20". ReportToText skips this line
// for an image without codes, so there "none" can appear only in the board-wide line.
std::string PostCodesText(const std::vector<uint8_t>& codes) {
  std::string text;
  for (uint8_t code : codes) text += (text.empty() ? "" : " ") + Hex(code, 2);
  return text.empty() ? "none" : text;
}

// Starting from json::array() keeps an empty list as [], where a default-constructed json would be
// null.
nlohmann::json PostCodesJson(const std::vector<uint8_t>& codes) {
  nlohmann::json list = nlohmann::json::array();
  for (uint8_t code : codes) list.push_back(Hex(code, 2));
  return list;
}

// The order of the tests matters. An unfinished SMRAM copy is caught first, or it would read as an
// ordinary watchdog stop or a missing return. The status code is named last, once the run is known
// to have completed without being stopped, because before that it says nothing about the image.
std::string ImageStatus(const ImageRun& run) {
  if (run.smramCopy && !run.completed) return "not known: the watchdog stopped its boot-time copy";
  if (run.stoppedByWatchdog) return "stopped by the watchdog";
  if (!run.completed) return "did not return";
  return EfiStatusName(run.status);
}

const char* DispatchStateName(DispatchOutcome::State state) {
  switch (state) {
    case DispatchOutcome::State::kDispatched: return "dispatched";
    case DispatchOutcome::State::kWaiting: return "waiting";
    case DispatchOutcome::State::kRefused: return "refused";
  }
  return "";
}

// "Board default: 9 images dispatched, handed off to the OS".
std::string BoardLine(const BoardReport& report) {
  // An SMRAM copy has an ImageRun of its own but is not counted as a dispatch: ten runs, one of
  // them a copy, print "9 images dispatched".
  const size_t dispatched = static_cast<size_t>(
      std::count_if(report.images.begin(), report.images.end(), [](const ImageRun& run) { return !run.smramCopy; }));
  return "Board " + Printable(report.board) + ": " + std::to_string(dispatched) + " image" +
         (dispatched == 1 ? "" : "s") + " dispatched" + (report.firmware.handedOff ? ", handed off to the OS" : "") +
         "\n";
}

// The lines of a summary list, the first kShown of them and a count of the rest.
void AppendCutList(std::string& out, const std::vector<std::string>& lines) {
  // Seven lines give the first five and "(and 2 more)". Exactly five give no count line, and an
  // empty list adds nothing.
  constexpr size_t kShown = 5;
  for (size_t i = 0; i < lines.size() && i < kShown; ++i) out += "  " + lines[i] + "\n";
  if (lines.size() > kShown) out += "  (and " + std::to_string(lines.size() - kShown) + " more)\n";
}

}  // namespace

// Compares GUIDs by value, so a copy read from firmware memory matches as well as the constant
// itself.
std::string GuidName(const EFI_GUID& guid) {
  for (const NamedGuid& entry : kGuidNames) {
    if (SameGuid(*entry.guid, guid)) return entry.name;
  }
  return FormatGuid(guid);
}

// The keys depend on the kind: a poll carries "mask" and "expected", a write carries "values". A
// reader has to look at "kind" before using either set.
nlohmann::json BootScriptEntryToJson(const BootScriptEntry& entry) {
  nlohmann::json j = {{"kind", EntryKind(entry.kind)},
                      {"opcode", Hex(entry.opcode, 2)},
                      {"width", entry.widthBytes()},
                      {"address", Hex(entry.address)},
                      {"image", entry.image}};
  if (entry.isPoll()) {
    j["mask"] = Hex(entry.mask);
    j["expected"] = Hex(entry.expected);
  } else {
    nlohmann::json values = nlohmann::json::array();
    // Asks for two hex digits per byte, so the width of the write can be seen in the value: a
    // 4-byte write of 1 is formatted to eight digits.
    for (size_t i = 0; i < entry.count; ++i)
      values.push_back(Hex(entry.Value(i), static_cast<int>(2 * entry.widthBytes())));
    j["values"] = values;
  }
  return j;
}

// The width is given in bits here and in bytes in the JSON. A 4-byte poll reads "mem-poll 32-bit",
// its address, then "until (value & mask) == expected" with the numbers filled in; a write lists
// its values after "<-".
std::string BootScriptEntryToText(const BootScriptEntry& entry) {
  std::string text =
      std::string(EntryKind(entry.kind)) + " " + std::to_string(8 * entry.widthBytes()) + "-bit " + Hex(entry.address);
  if (entry.isPoll()) return text + " until (value & " + Hex(entry.mask) + ") == " + Hex(entry.expected);
  text += " <-";
  for (size_t i = 0; i < entry.count; ++i) text += " " + Hex(entry.Value(i), static_cast<int>(2 * entry.widthBytes()));
  return text;
}

// Builds each list first and joins them at the end. The lists in the main object are present even
// when nothing happened, as empty arrays, so a program can loop over them without testing for the
// key.
nlohmann::json ReportToJson(const BoardReport& report) {
  const FirmwareReport& fw = report.firmware;
  nlohmann::json images = nlohmann::json::array();
  for (const ImageRun& run : report.images) {
    // "status_value" is the raw code and is written even when the entry never returned, so
    // "status" has to be read first. The time is an unsigned difference and relies on endNs not
    // lying before startNs.
    images.push_back({{"name", run.name},
                      {"kind", run.kind},
                      {"phase", run.phase},
                      {"status", ImageStatus(run)},
                      {"status_value", Hex(run.status)},
                      {"base", Hex(run.base, 8)},
                      {"size", run.size},
                      {"time_ns", run.endNs - run.startNs},
                      {"post_codes", PostCodesJson(run.postCodes)},
                      {"smram_copy", run.smramCopy}});
  }
  nlohmann::json dispatch = nlohmann::json::array();
  for (const DispatchOutcome& outcome : report.dispatch) {
    dispatch.push_back({{"name", outcome.name},
                        {"state", DispatchStateName(outcome.state)},
                        {"expression", outcome.expression},
                        {"reason", outcome.reason}});
  }
  nlohmann::json protocols = nlohmann::json::array();
  for (const ProtocolEvent& event : fw.protocols) {
    // For a GUID outside the name table "name" repeats the text form given in "guid", so "name" is
    // always filled.
    protocols.push_back({{"event", event.kind == ProtocolEvent::Kind::Installed ? "installed" : "uninstalled"},
                         {"guid", FormatGuid(event.guid)},
                         {"name", GuidName(event.guid)},
                         {"handle", event.handleNumber},
                         {"image", event.image}});
  }
  nlohmann::json variables = nlohmann::json::array();
  for (const ReportedVariableChange& change : fw.variableChanges) variables.push_back(VariableChangeToJson(change));
  nlohmann::json cmos = nlohmann::json::array();
  for (const ReportedCmosChange& change : fw.cmosChanges) cmos.push_back(CmosChangeToJson(change));
  nlohmann::json script = nlohmann::json::array();
  for (const BootScriptEntry& entry : fw.bootScript) script.push_back(BootScriptEntryToJson(entry));
  nlohmann::json diagnostics = nlohmann::json::array();
  for (const Diagnostic& d : fw.diagnostics) diagnostics.push_back({{"kind", d.kind}, {"message", d.message}});

  nlohmann::json j = {{"board", report.board},
                      {"images", images},
                      {"protocols", protocols},
                      {"variables", variables},
                      {"cmos", cmos},
                      {"boot_script", script},
                      {"post_codes", PostCodesJson(report.postCodes)},
                      {"simulated_time_ns", report.simulatedNs},
                      {"diagnostics", diagnostics},
                      {"handed_off", fw.handedOff}};
  // These three keys exist only when there is something to say, so their absence carries meaning:
  // no dispatch from a volume, no recorded run end, no watchdog stop.
  if (!report.dispatch.empty()) j["dispatch"] = dispatch;
  if (!report.runEnd.empty()) j["run_end"] = report.runEnd;
  if (report.watchdog) j["watchdog"] = *report.watchdog;
  // Each section's JSON is produced at this moment, so whatever its function refers to must still
  // be alive. Assignment through [] replaces an existing value, so a section key equal to one of
  // the keys above would overwrite it.
  for (const ReportSection& section : report.sections) j[section.key] = section.json();
  return j;
}

// Goes through the images in run order and, for each, through the event lists again, picking the
// events that carry its name. Events inside a group therefore keep the order of their list, but
// the order between, say, a CMOS change and a script entry is not shown. The board-wide variable
// and CMOS lists that follow repeat every change.
std::string ReportToText(const BoardReport& report) {
  const FirmwareReport& fw = report.firmware;
  std::ostringstream out;
  out << BoardLine(report);
  if (!report.dispatch.empty()) {
    out << "\nDXE dispatch from the volume:\n";
    for (const DispatchOutcome& outcome : report.dispatch) {
      out << "  " << DispatchStateName(outcome.state) << " " << Printable(outcome.name) << ": " << outcome.reason
          << "\n    depex " << outcome.expression << "\n";
    }
  }

  for (const ImageRun& run : report.images) {
    if (run.smramCopy) {
      out << "\n"
          << Printable(run.name) << " (" << run.kind << ", phase " << run.phase << ", SMRAM copy): " << ImageStatus(run)
          << "\n  loaded at " << Hex(run.base, 8) << ", " << run.size << " bytes\n";
      // What its entry did under its own name; the rest is listed under the boot-time copy.
      const std::string copyName = SmramCopyName(run.name);
      for (const ReportedVariableChange& change : fw.variableChanges) {
        if (change.image == copyName) out << "  variable " << VariableChangeToText(change) << "\n";
      }
      for (const ReportedCmosChange& change : fw.cmosChanges) {
        if (change.image == copyName) out << "  cmos     " << CmosChangeToText(change) << "\n";
      }
      for (const BootScriptEntry& entry : fw.bootScript) {
        if (entry.image == copyName) out << "  script   " << BootScriptEntryToText(entry) << "\n";
      }
      // Skips the ordinary branch, which compares with run.name and would print the boot-time
      // copy's events a second time under this heading.
      continue;
    }
    out << "\n"
        << Printable(run.name) << " (" << run.kind << ", phase " << run.phase << "): " << ImageStatus(run) << "\n";
    out << "  loaded at " << Hex(run.base, 8) << ", " << run.size << " bytes; entry took "
        << Milliseconds(run.endNs - run.startNs) << " simulated\n";
    // The image is matched by name and not by position, so the name an event was recorded with has
    // to equal run.name exactly.
    for (const ProtocolEvent& event : fw.protocols) {
      if (event.image != run.name) continue;
      out << "  protocol " << (event.kind == ProtocolEvent::Kind::Installed ? "installed " : "uninstalled ")
          << GuidName(event.guid) << " on handle " << event.handleNumber << "\n";
    }
    for (const ReportedVariableChange& change : fw.variableChanges) {
      if (change.image == run.name) out << "  variable " << VariableChangeToText(change) << "\n";
    }
    for (const ReportedCmosChange& change : fw.cmosChanges) {
      if (change.image == run.name) out << "  cmos     " << CmosChangeToText(change) << "\n";
    }
    for (const BootScriptEntry& entry : fw.bootScript) {
      if (entry.image == run.name) out << "  script   " << BootScriptEntryToText(entry) << "\n";
    }
    if (!run.postCodes.empty()) out << "  post codes " << PostCodesText(run.postCodes) << "\n";
    // Searches for the code instead of testing while printing, so the explanation appears once
    // however often the image posted it.
    if (std::find(run.postCodes.begin(), run.postCodes.end(), kSmramMapUnknownCode) != run.postCodes.end()) {
      out << "  SMRAM map unknown (post code " << Hex(kSmramMapUnknownCode, 2)
          << "): no SMM access protocol answered, so its SMM code refuses every address from outside SMRAM\n";
    }
  }

  // An empty list says "none" on its heading line, so that no changes can be told from a list that
  // was left out.
  out << "\nVariables created or changed:" << (fw.variableChanges.empty() ? " none" : "") << "\n";
  for (const ReportedVariableChange& change : fw.variableChanges) {
    out << "  " << VariableChangeToText(change) << (change.image.empty() ? "" : " [" + change.image + "]") << "\n";
  }
  out << "CMOS tokens changed:" << (fw.cmosChanges.empty() ? " none" : "") << "\n";
  for (const ReportedCmosChange& change : fw.cmosChanges) {
    out << "  " << CmosChangeToText(change) << (change.image.empty() ? "" : " [" + change.image + "]") << "\n";
  }
  // Section text is inserted exactly as it stands, so each section has to bring its own
  // indentation and closing newline.
  for (const ReportSection& section : report.sections) out << section.text;
  out << "Boot script: " << fw.bootScript.size() << " entr" << (fw.bootScript.size() == 1 ? "y" : "ies") << "\n";
  out << "Post codes: " << PostCodesText(report.postCodes) << "\n";
  out << "Simulated time: " << Milliseconds(report.simulatedNs) << "\n";
  if (!fw.diagnostics.empty()) {
    out << "Diagnostics:\n";
    for (const Diagnostic& d : fw.diagnostics) out << "  " << d.kind << ": " << d.message << "\n";
  }
  if (!report.runEnd.empty()) out << "Run end: " << report.runEnd << "\n";
  if (report.watchdog) out << *report.watchdog << "\n";
  return out.str();
}

// Images, files not dispatched and diagnostics go into one list in that order, and the cut to five
// applies to all of them together. With five failed images and two diagnostics, the diagnostics
// show only as "(and 2 more)".
std::string ReportSummaryText(const BoardReport& report) {
  std::vector<std::string> failures;
  for (const ImageRun& run : report.images) {
    // An image is passed over only when all three hold: its entry completed, the watchdog did not
    // stop it, and its status is no error. A run that never returned is thus listed whatever its
    // status field holds.
    if (run.completed && !run.stoppedByWatchdog && !EfiError(run.status)) continue;
    failures.push_back("image " + Printable(run.name) + (run.smramCopy ? " (SMRAM copy)" : "") + ": " +
                       ImageStatus(run));
  }
  for (const DispatchOutcome& outcome : report.dispatch) {
    // Waiting counts as a failure here just as refused does, since in both cases the file did not
    // run.
    if (outcome.state == DispatchOutcome::State::kDispatched) continue;
    failures.push_back(std::string(DispatchStateName(outcome.state)) + " " + Printable(outcome.name) + ": " +
                       outcome.reason);
  }
  for (const Diagnostic& d : report.firmware.diagnostics) failures.push_back("diagnostic " + d.kind + ": " + d.message);
  std::string out = BoardLine(report);
  if (failures.empty()) out += "  no image failed, no diagnostic\n";
  AppendCutList(out, failures);
  // An empty runEnd is put into words here, while the full report and the JSON leave the item out.
  out += "Run end: " + (report.runEnd.empty() ? std::string("before the hand-off") : report.runEnd) + ", " +
         Milliseconds(report.simulatedNs) + " simulated (--verbose prints the whole boot report)\n";
  return out;
}

// The text is built now, but the JSON function keeps a reference to the entries and reads them
// when called. The vector has to outlive the returned section and stay unchanged, or the two forms
// would disagree. The index in brackets counts from zero.
ReportSection BootScriptSection(const std::vector<BootScriptEntry>& entries) {
  std::string text = "S3 resume script (" + std::to_string(entries.size()) + " entries):\n";
  for (size_t i = 0; i < entries.size(); ++i) {
    text += "  [" + std::to_string(i) + "] " + BootScriptEntryToText(entries[i]) + "  (" + entries[i].image + ")\n";
  }
  return {"s3_script",
          [&entries] {
            nlohmann::json json = nlohmann::json::array();
            for (const BootScriptEntry& entry : entries) json.push_back(BootScriptEntryToJson(entry));
            return json;
          },
          std::move(text)};
}

}  // namespace sim
