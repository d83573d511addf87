// What every built deliverable must be, beyond being a loadable PE32+ file: the right subsystem,
// relocatable, no imports, entry in executable code, no section both writable and executable,
// and, for simulator images, the single export gHostBus.
#pragma once

#include <string>
#include <vector>

#include "sim/loader/pe_image.h"

namespace sim {

enum class ImageFlavour { Metal, Sim };
enum class ImageKind { Dxe, Smm };

struct Deliverable {
  std::string name;
  ImageKind kind;
};

// Reads the build's list of deliverables (images/deliverables.txt: "Name dxe|smm budget" per line,
// in dispatch order); the budget is scripts/image-sizes.sh's and is not read here.
std::vector<Deliverable> ReadDeliverableList(const std::string& path);

uint16_t SubsystemFor(ImageKind kind);

// Returns one line per problem found; empty when the image is well formed.
std::vector<std::string> CheckDeliverableImage(const PeImage& image, ImageKind kind, ImageFlavour flavour);

}  // namespace sim
