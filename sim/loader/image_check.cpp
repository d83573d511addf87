/*
 * Reads the list of deliverables and checks parsed PE images against the rules for their kind and
 * flavour. The kind decides the expected subsystem, and the flavour decides which exports are
 * allowed. The two report differently: a bad list throws at the first fault, while an image check
 * collects its findings as text and goes on, so one run shows them together.
 */
#include "sim/loader/image_check.h"

#include <fstream>
#include <sstream>

#include "foundation/host_bus.h"

namespace sim {

std::vector<Deliverable> ReadDeliverableList(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read deliverable list " + path);
  std::vector<Deliverable> list;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name, kind;
    // Blank lines are skipped.
    if (!(fields >> name)) continue;
    // With no second field, kind stays empty and the line is rejected below. Further fields are
    // ignored, and list order and duplicates are kept.
    fields >> kind;
    if (kind != "dxe" && kind != "smm") {
      throw std::runtime_error(path + ": deliverable " + name + " has kind '" + kind + "', expected dxe or smm");
    }
    list.push_back({name, kind == "dxe" ? ImageKind::Dxe : ImageKind::Smm});
  }
  return list;
}

// SMM drivers are expected to carry the runtime-driver subsystem, DXE drivers the boot-service
// one.
uint16_t SubsystemFor(ImageKind kind) {
  return kind == ImageKind::Dxe ? kPeSubsystemEfiBootServiceDriver : kPeSubsystemEfiRuntimeDriver;
}

std::vector<std::string> CheckDeliverableImage(const PeImage& image, ImageKind kind, ImageFlavour flavour) {
  std::vector<std::string> problems;
  if (image.subsystem != SubsystemFor(kind)) {
    problems.push_back("subsystem " + std::to_string(image.subsystem) + ", expected " +
                       std::to_string(SubsystemFor(kind)));
  }
  // Relocatable: relocation information kept and the image marked as movable. An image whose
  // code and data hold no absolute address has no fix-ups at all and needs no .reloc section;
  // the fix-ups an image does have were checked by ParsePeImage (DIR64 or ABSOLUTE, in range).
  if ((image.fileCharacteristics & kPeFileRelocsStripped) != 0) {
    problems.push_back("base relocations stripped: the image is not relocatable");
  }
  if ((image.dllCharacteristics & kPeDllDynamicBase) == 0) problems.push_back("not marked dynamic-base");
  if (image.hasImportDirectory) problems.push_back("has an import directory");
  if (image.hasDebugDirectory) problems.push_back("has a debug directory");
  if (image.sectionAlignment != 0x1000) problems.push_back("section alignment is not 0x1000");
  if (image.fileAlignment != 0x200 && image.fileAlignment != 0x20) {
    problems.push_back("file alignment is neither 0x200 nor 0x20");
  }
  const PeSection* entry = image.sectionContaining(image.entryRva);
  // The null test comes first because the entry may lie in no section at all.
  if (entry == nullptr || !entry->executable()) problems.push_back("entry point is not in an executable section");
  for (const PeSection& section : image.sections) {
    if (section.writable() && section.executable()) {
      problems.push_back("section " + section.name + " is both writable and executable");
    }
  }
  if (flavour == ImageFlavour::Sim) {
    if (!image.isDll()) problems.push_back("simulator image is not a DLL");
    // The count is tested before exports[0] is read, so an image without exports takes this branch
    // and is reported with "none".
    if (image.exports.size() != 1 || image.exports[0].name != HOST_BUS_EXPORT_NAME) {
      std::string names;
      for (const PeExport& e : image.exports) names += " " + e.name;
      problems.push_back("simulator image must export exactly " HOST_BUS_EXPORT_NAME ", exports:" +
                         (names.empty() ? std::string(" none") : names));
    } else {
      // Asks for 8 bytes, the size of the 64-bit pointer stored in the slot.
      const PeSection* data = image.sectionContaining(image.exports[0].rva, 8);
      if (data == nullptr || !data->writable() || data->executable()) {
        problems.push_back(HOST_BUS_EXPORT_NAME " is not in a writable data section");
      }
      // An aligned RVA is enough for an aligned address, since LoadPeImage accepts only a
      // page-aligned base.
      if (image.exports[0].rva % 8 != 0) {
        problems.push_back(HOST_BUS_EXPORT_NAME " is not aligned to 8 bytes (the loader stores a pointer through it)");
      }
    }
  } else if (!image.exports.empty()) {
    // Metal images may export nothing, not even the host bus slot.
    problems.push_back("firmware image has exports");
  }
  return problems;
}

}  // namespace sim
