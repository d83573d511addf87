// boardsim fv list FILE: the files of a firmware volume with their GUIDs, types, sizes, sections,
// names and dependency expressions decoded. Reads the file only; no board is powered on.
#include <memory>
#include <string>

#include "sim/firmware/dependency_expression.h"
#include "sim/fv/driver_volume.h"
#include "sim/fv/protocol_names.h"
#include "sim/loader/pe_image.h"
#include "sim/parts/text.h"
#include "tools/boardsim/command_registry.h"
#include "tools/boardsim/session.h"

namespace boardsim {
namespace {

// A malformed expression comes back as text, not as an exception, so one bad section does not stop
// the listing of the rest.
std::string DepexText(const std::vector<uint8_t>& bytes) {
  sim::DecodedDepex decoded = sim::DecodeDependencyExpression(bytes);
  if (!decoded.expression) return "malformed (" + decoded.error + ")";
  return sim::FormatDependencyExpression(*decoded.expression, sim::ProtocolName);
}

const BoardsimCommand kFv{
    "fv", "List a firmware volume: files, GUIDs, types, sizes, sections, names, dependency expressions",
    [](CommandLine& command) {
      auto action = std::make_shared<std::string>();
      auto file = std::make_shared<std::string>();
      // OneOf lets only "list" through the parser, so the run function never has to look at the
      // action.
      command.Add("action", *action, "list").Required().OneOf({"list"});
      command.Add("file", *file, "Firmware volume file").Required();
      // Both captured: the parser writes the options through them, after this returns.
      return [action, file](Session&) {
        // The session goes unused: nothing here calls its Run or asks for its board.
        sim::VolumeContents volume;
        try {
          // Reading and decoding share one try block, so either format error becomes BadInput,
          // which main prints on one line and turns into exit status 2.
          volume = sim::ReadFirmwareVolume(sim::ReadImageFile(*file));
        } catch (const sim::ImageFormatError& error) {
          throw BadInput(error.what());
        } catch (const sim::VolumeFormatError& error) {
          // The volume error gets the file's name put in front here; the image error above is
          // passed on as it is.
          throw BadInput(sim::Printable(*file, sim::kShownPathLength) + ": " + error.what());
        }
        // The whole listing is gathered in one string and printed at the end, so an exception on
        // the way leaves no partial listing on standard output.
        std::string text = "Volume " + sim::Printable(*file, sim::kShownPathLength) + ": " +
                           std::to_string(volume.length) + " bytes, " + std::to_string(volume.files.size()) +
                           " files\n";
        // Each entry is a run of equal blocks: NumBlocks 16 with Length 0x1000 covers 65536 bytes.
        for (const EFI_FV_BLOCK_MAP_ENTRY& run : volume.blockMap) {
          text += "  blocks " + std::to_string(run.NumBlocks) + " x " + sim::Hex(run.Length) + "\n";
        }
        for (const sim::VolumeFile& entry : volume.files) {
          text += "\n" + sim::FormatGuid(entry.name) + " " + sim::FvFileTypeName(entry.type) + " at " +
                  sim::Hex(entry.offset) + ", " + std::to_string(entry.size) + " bytes";
          std::string name = sim::FileUserInterfaceName(entry);
          if (!name.empty()) text += ", \"" + sim::Printable(name) + "\"";
          // A file with a problem is still listed: the problem ends its heading line, and whatever
          // sections were decoded follow.
          text += entry.problem.empty() ? "\n" : "; " + entry.problem + "\n";
          for (const sim::VolumeSection& section : entry.sections) {
            text += "  " + sim::SectionTypeName(section.type) + ", " + std::to_string(section.data.size()) + " bytes";
            // Only DXE dependency sections are decoded; other section types show just their name
            // and size.
            if (section.type == sim::kSectionDxeDepex) text += ": " + DepexText(section.data);
            text += "\n";
          }
        }
        std::fputs(text.c_str(), stdout);
        return 0;
      };
    },
    90};

}  // namespace
}  // namespace boardsim
