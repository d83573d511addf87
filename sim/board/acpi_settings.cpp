// Board-file key "acpi": the DSDT, the FACP's index and X_DSDT, the outside resume-selector driver.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "sim/board/board_config.h"
#include "sim/board/board_file.h"
#include "sim/outside/dsdt_fixtures.h"

namespace sim {
namespace {

// Accepts a fixture name as a string, or an object with a file path. A named fixture leaves
// dsdtBytes empty while a file fills them, so empty bytes mark the fixture case; that is also why
// an empty file is refused.
void ApplyDsdt(const BoardFileValue& value, AcpiOptions& acpi) {
  if (value.json().is_string()) {
    const std::string name = value.String();
    std::string known;
    for (const DsdtFixture& fixture : DsdtFixtures()) {
      if (fixture.name == name) {
        acpi.dsdtName = name;
        acpi.dsdtBytes.clear();
        return;
      }
      known += (known.empty() ? "" : ", ") + fixture.name;
    }
    // Reached when no fixture matched; known then lists them all, as in "A, B". The object branch
    // below relies on Fail not returning.
    value.Fail("a DSDT fixture (" + known + ") or {\"file\": path}");
  }
  value.ForEachMember([](const std::string&, const BoardFileValue&) {}, {"file"});
  const BoardFileValue file = value.Member("file");
  const std::string path = file.String();
  std::error_code error;
  // Some platforms let an ifstream open a folder, so folders are refused first. With the
  // error_code overload a missing path does not throw here and is caught by the open check below.
  if (std::filesystem::is_directory(path, error)) file.Fail("a table file, not a folder");
  std::ifstream in(path, std::ios::binary);
  if (!in) file.Fail("a readable table file");
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.empty()) file.Fail("a non-empty table file");
  acpi.dsdtName = path;
  acpi.dsdtBytes = std::move(bytes);
}

// The two keys are independent: a key left out keeps the value acpi already holds.
void ApplyResumeSelector(const BoardFileValue& value, AcpiOptions& acpi) {
  value.ForEachMember(
      [&](const std::string& key, const BoardFileValue& member) {
        if (key == "install") {
          const std::string when = member.String();
          if (when == "before") {
            acpi.resumeSelector = ResumeSelectorPlacement::BeforeAslBridge;
          } else if (when == "after") {
            acpi.resumeSelector = ResumeSelectorPlacement::AfterAslBridge;
          } else if (when == "none") {
            acpi.resumeSelector = ResumeSelectorPlacement::None;
          } else {
            member.Fail("\"before\", \"after\" or \"none\"");
          }
        } else if (key == "guid") {
          acpi.resumeSelectorGuid = member.Guid();
        }
      },
      {"install", "guid"});
}

// Only the JSON integer 0 counts as zero; 0.0 is a floating-point value and the string "0" matches
// neither word, so both end at Fail.
FacpXDsdt ReadXDsdt(const BoardFileValue& value) {
  if (value.json().is_number_unsigned() && value.json().get<uint64_t>() == 0) return FacpXDsdt::Zero;
  if (value.json().is_string()) {
    const std::string text = value.String();
    if (text == "same") return FacpXDsdt::SameTable;
    if (text == "copy") return FacpXDsdt::Copy;
  }
  value.Fail("0, \"same\" or \"copy\"");
}

}  // namespace

// Members are applied one at a time onto config, so a setting the board file leaves out keeps its
// earlier value.
void ApplyAcpiSettings(const BoardFileValue& value, BoardConfig& config) {
  AcpiOptions& acpi = config.acpi;
  value.ForEachMember(
      [&](const std::string& key, const BoardFileValue& member) {
        if (key == "dsdt") {
          ApplyDsdt(member, acpi);
        } else if (key == "facp_index") {
          acpi.facpIndex = static_cast<size_t>(member.Unsigned(kMaxFacpIndex));
        } else if (key == "facp_x_dsdt") {
          acpi.xDsdt = ReadXDsdt(member);
        } else if (key == "support_protocol") {
          acpi.supportProtocol = member.Bool();
        } else if (key == "resume_selector") {
          ApplyResumeSelector(member, acpi);
        }
      },
      {"dsdt", "facp_index", "facp_x_dsdt", "support_protocol", "resume_selector"});
}

}  // namespace sim
