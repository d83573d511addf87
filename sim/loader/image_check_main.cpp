// image-check IMAGE_ROOT: checks every deliverable listed in IMAGE_ROOT/deliverables.txt, in both
// flavours (IMAGE_ROOT/metal/<Name>.efi and IMAGE_ROOT/sim/<Name>.efi). Prints one line per image
// and exits 1 when any image is missing or malformed, 2 on bad usage.
#include <cstdio>
#include <string>

#include "sim/loader/image_check.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: image-check IMAGE_ROOT\n");
    return 2;
  }
  const std::string root = argv[1];
  int failures = 0;
  try {
    for (const sim::Deliverable& deliverable : sim::ReadDeliverableList(root + "/deliverables.txt")) {
      for (auto [flavour, folder] :
           {std::pair{sim::ImageFlavour::Metal, "metal"}, std::pair{sim::ImageFlavour::Sim, "sim"}}) {
        const std::string path = root + "/" + folder + "/" + deliverable.name + ".efi";
        std::vector<std::string> problems;
        try {
          problems = sim::CheckDeliverableImage(sim::ParsePeImage(sim::ReadImageFile(path)), deliverable.kind, flavour);
        } catch (const sim::ImageFormatError& error) {
          problems.push_back(error.what());
        }
        std::printf("%-44s %s\n", path.substr(root.size() + 1).c_str(), problems.empty() ? "ok" : "BAD");
        for (const std::string& problem : problems) std::printf("    %s\n", problem.c_str());
        failures += problems.empty() ? 0 : 1;
      }
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "image-check: %s\n", error.what());
    return 2;
  }
  return failures == 0 ? 0 : 1;
}
