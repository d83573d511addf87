#include "sim/storage/sata_device.h"

#include <cstring>

namespace sim {

RegisterFis RegisterFis::Decode(const uint8_t* fis) {
  RegisterFis decoded;
  decoded.isCommand = (fis[1] & 0x80) != 0;
  decoded.pmPort = fis[1] & 0x0F;
  decoded.command = fis[2];
  decoded.features = static_cast<uint16_t>(fis[3] | (fis[11] << 8));
  decoded.lba = uint64_t{fis[4]} | (uint64_t{fis[5]} << 8) | (uint64_t{fis[6]} << 16) | (uint64_t{fis[8]} << 24) |
                (uint64_t{fis[9]} << 32) | (uint64_t{fis[10]} << 40);
  decoded.device = fis[7];
  decoded.count = static_cast<uint16_t>(fis[12] | (fis[13] << 8));
  decoded.control = fis[15];
  return decoded;
}

void PutAtaString(std::array<uint8_t, 512>& identify, size_t firstWord, size_t words, const char* text) {
  size_t length = std::strlen(text);
  for (size_t i = 0; i < words * 2; ++i) {
    char c = i < length ? text[i] : ' ';
    // Byte 2w + 1 is the high byte of word w: it holds the first character of the pair.
    identify[2 * firstWord + (i ^ 1)] = static_cast<uint8_t>(c);
  }
}

}  // namespace sim
