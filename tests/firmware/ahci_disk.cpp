// The host side of the AHCI check's disk image:
//   ahci_disk port          prints the AHCI port the image goes on
//   ahci_disk cdrom-port    prints the AHCI port of the empty ATAPI drive
//   ahci_disk create FILE   writes a fresh image, every sector holding the background
//   ahci_disk verify FILE   after the run: the pattern on the written sectors, the background on
//                           every other one, and the size unchanged; names each sector that differs
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

#include "tests/firmware/check_data.h"

namespace {

bool Written(uint32_t lba) {
  return lba >= kAhciWriteLba && lba < kAhciWriteLba + kAhciWriteSectors;
}

uint8_t ExpectedByte(uint32_t lba, uint32_t offset) {
  return Written(lba) ? AhciPatternByte(lba, offset) : AhciBackgroundByte(lba, offset);
}

int Create(const char* path) {
  std::vector<char> image(size_t{kAhciDiskSectors} * kAhciSectorBytes);
  for (uint32_t lba = 0; lba < kAhciDiskSectors; ++lba) {
    for (uint32_t offset = 0; offset < kAhciSectorBytes; ++offset) {
      image[size_t{lba} * kAhciSectorBytes + offset] = static_cast<char>(AhciBackgroundByte(lba, offset));
    }
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(image.data(), static_cast<std::streamsize>(image.size()));
  out.close();
  if (!out) {
    std::cerr << "ahci_disk: cannot write " << path << "\n";
    return 1;
  }
  return 0;
}

int Verify(const char* path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (!in.eof() && !in) {
    std::cerr << "ahci_disk: cannot read " << path << "\n";
    return 1;
  }
  if (image.size() != size_t{kAhciDiskSectors} * kAhciSectorBytes) {
    std::cerr << "ahci_disk: the image is " << image.size() << " bytes, not "
              << size_t{kAhciDiskSectors} * kAhciSectorBytes << "\n";
    return 1;
  }
  int wrong = 0;
  for (uint32_t lba = 0; lba < kAhciDiskSectors; ++lba) {
    for (uint32_t offset = 0; offset < kAhciSectorBytes; ++offset) {
      if (static_cast<uint8_t>(image[size_t{lba} * kAhciSectorBytes + offset]) != ExpectedByte(lba, offset)) {
        std::cerr << "ahci_disk: sector " << lba << (Written(lba) ? " lacks the pattern" : " changed")
                  << " (first at byte " << offset << ")\n";
        ++wrong;
        break;
      }
    }
  }
  if (wrong != 0) return 1;
  std::cout << "ahci_disk: the pattern on sectors " << kAhciWriteLba << "-" << kAhciWriteLba + kAhciWriteSectors - 1
            << ", every other sector unchanged\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "port") == 0) {
    std::cout << unsigned{kAhciDiskPort} << "\n";
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "cdrom-port") == 0) {
    std::cout << unsigned{kAhciCdromPort} << "\n";
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "create") == 0) return Create(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "verify") == 0) return Verify(argv[2]);
  std::cerr << "usage: ahci_disk port | cdrom-port | create FILE | verify FILE\n";
  return 2;
}
