// The simulator's PE32+ parser and the image check over arbitrary files: a malformed file must
// end in ImageFormatError (parser) or a list of problems (check), never a fault.
#include <cstddef>
#include <cstdint>
#include <span>

#include "sim/loader/image_check.h"
#include "sim/loader/pe_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sim::PeImage image;
  try {
    image = sim::ParsePeImage(std::span<const uint8_t>(data, size));
  } catch (const sim::ImageFormatError&) {
    return 0;
  }
  for (sim::ImageKind kind : {sim::ImageKind::Dxe, sim::ImageKind::Smm}) {
    for (sim::ImageFlavour flavour : {sim::ImageFlavour::Metal, sim::ImageFlavour::Sim}) {
      sim::CheckDeliverableImage(image, kind, flavour);
    }
  }
  return 0;
}
