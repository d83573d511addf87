// Every built deliverable is a well-formed image in both flavours, and the checker catches the
// faults it exists for.
#include "sim/loader/image_check.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/sim/loader/probe_image.h"

namespace {

// Puts one problem on each line. An empty list gives an empty string, so comparing with "" prints
// the actual problems when a check fails.
std::string Join(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

TEST(ImageCheck, EveryDeliverableIsWellFormedInBothFlavours) {
  const std::string root = DELIVERABLE_IMAGE_ROOT;
  std::vector<sim::Deliverable> deliverables = sim::ReadDeliverableList(root + "/deliverables.txt");
  for (const sim::Deliverable& deliverable : deliverables) {
    // The same deliverable is expected under both folders, as root/metal/name.efi and
    // root/sim/name.efi, and is held to the rules of that flavour.
    for (auto [flavour, folder] :
         {std::pair{sim::ImageFlavour::Metal, "metal"}, std::pair{sim::ImageFlavour::Sim, "sim"}}) {
      const std::string path = root + "/" + folder + "/" + deliverable.name + ".efi";
      SCOPED_TRACE(path);
      // A listed image that was not built stops the test here, before the reader is given a path
      // that does not exist.
      ASSERT_TRUE(std::filesystem::exists(path));
      sim::PeImage image = sim::ParsePeImage(sim::ReadImageFile(path));
      EXPECT_EQ(Join(sim::CheckDeliverableImage(image, deliverable.kind, flavour)), "");
    }
  }
}

// Sets the baseline for the fault cases below: the untouched probe has no problems, so one
// reported there comes from the edit.
TEST(ImageCheck, ProbeImageLinkedLikeADeliverablePasses) {
  for (auto [flavour, folder] :
       {std::pair{sim::ImageFlavour::Metal, "metal"}, std::pair{sim::ImageFlavour::Sim, "sim"}}) {
    sim::PeImage image = sim::ParsePeImage(probe::ReadProbe(folder));
    EXPECT_EQ(Join(sim::CheckDeliverableImage(image, sim::ImageKind::Dxe, flavour)), "") << folder;
  }
}

// One deliberate edit to a good probe: what names the case, apply changes the file bytes, and
// problem is text that must appear in the checker's report.
struct Fault {
  const char* what;
  void (*apply)(std::vector<uint8_t>& file);
  const char* problem;
};

// GoogleTest finds this overload by argument type and prints the case name instead of the struct's
// raw bytes.
void PrintTo(const Fault& value, std::ostream* out) {
  *out << value.what;
}

const Fault kFaults[] = {
    {"runtime subsystem on a DXE driver",
     [](std::vector<uint8_t>& f) { probe::Write16(f, probe::FindHeaders(f).optional + 68, 12); },
     "subsystem 12, expected 11"},
    {"writable code",
     [](std::vector<uint8_t>& f) {
       // Offset 36 in a section header is its flags word. The existing flags are kept and write
       // permission is added, so section 0, .text, becomes both writable and executable.
       size_t flags = probe::FindHeaders(f).section(0) + 36;
       probe::Write32(f, flags, probe::Read32(f, flags) | sim::kPeSectionWrite);
     },
     "section .text is both writable and executable"},
    {"import directory",
     [](std::vector<uint8_t>& f) {
       // Data directory 1 is the import table: an RVA followed by a size. Both are set so the
       // entry counts as present.
       probe::Write32(f, probe::FindHeaders(f).dataDirectory(1), 0x1000);
       probe::Write32(f, probe::FindHeaders(f).dataDirectory(1) + 4, 20);
     },
     "has an import directory"},
    {"relocations stripped",
     [](std::vector<uint8_t>& f) {
       size_t flags = probe::FindHeaders(f).coff + 18;
       // The COFF flags are 16 bits wide, but Read32 also picks up the two bytes after them. The
       // cast drops those, so only the flags are written back.
       probe::Write16(f, flags, static_cast<uint16_t>(probe::Read32(f, flags) | sim::kPeFileRelocsStripped));
     },
     "base relocations stripped"},
    {"fixed base",
     [](std::vector<uint8_t>& f) {
       size_t flags = probe::FindHeaders(f).optional + 70;
       // The same narrowing applies here: offset 70 holds the 16-bit DLL characteristics, and the
       // upper half of the read belongs to the next field.
       probe::Write16(f, flags, static_cast<uint16_t>(probe::Read32(f, flags) & ~sim::kPeDllDynamicBase));
     },
     "not marked dynamic-base"},
    {"entry in data",
     [](std::vector<uint8_t>& f) {
       sim::PeImage image = sim::ParsePeImage(f);
       // The first section without execute permission will do. Its start address becomes the entry
       // point RVA, at offset 16 of the optional header.
       for (const sim::PeSection& section : image.sections) {
         if (!section.executable()) {
           probe::Write32(f, probe::FindHeaders(f).optional + 16, section.virtualAddress);
           return;
         }
       }
     },
     "entry point is not in an executable section"},
    {"misaligned host bus export",
     [](std::vector<uint8_t>& f) {
       size_t slot = probe::HostBusExportAddress(f);
       // Moving an 8-byte aligned RVA down by 4 breaks the alignment: 0x3008, say, becomes 0x3004.
       probe::Write32(f, slot, probe::Read32(f, slot) - 4);  // still inside .data
     },
     "gHostBus is not aligned to 8 bytes"},
};

class ImageFaultTest : public ::testing::TestWithParam<Fault> {};

TEST_P(ImageFaultTest, IsReported) {
  std::vector<uint8_t> file = probe::ReadProbe("sim");
  // The edited file must still parse, since the fault is meant to be found by the checker and not
  // by ParsePeImage.
  GetParam().apply(file);
  std::string problems =
      Join(sim::CheckDeliverableImage(sim::ParsePeImage(file), sim::ImageKind::Dxe, sim::ImageFlavour::Sim));
  // A substring search, because one edit may bring further problems with it and their order does
  // not matter.
  EXPECT_NE(problems.find(GetParam().problem), std::string::npos) << problems;
}

// Test names may hold only letters and digits here, so "entry in data" becomes "entryindata". Two
// cases whose names differ only in spaces or punctuation would collide.
INSTANTIATE_TEST_SUITE_P(ImageCheck, ImageFaultTest, ::testing::ValuesIn(kFaults), [](const auto& info) {
  std::string name;
  for (const char* c = info.param.what; *c; ++c) {
    if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
  }
  return name;
});

TEST(ImageCheck, SimulatorImageMustExportOnlyTheHostBus) {
  // The firmware flavour checked as a simulator image: not a DLL and no gHostBus export.
  std::string problems = Join(sim::CheckDeliverableImage(sim::ParsePeImage(probe::ReadProbe("metal")),
                                                         sim::ImageKind::Dxe, sim::ImageFlavour::Sim));
  // Both messages are expected from one run, so the checker has to collect problems and not stop
  // at the first.
  EXPECT_NE(problems.find("simulator image is not a DLL"), std::string::npos) << problems;
  EXPECT_NE(problems.find("must export exactly gHostBus, exports: none"), std::string::npos) << problems;
}

}  // namespace
