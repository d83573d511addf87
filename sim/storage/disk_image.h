// The medium behind a simulated disk: a fixed number of bytes held in memory or in an image file.
//
// A file image is read and written in place, so what a device writes survives the run; a file
// that is missing (or `blank` is asked for) is created filled with zeros (sparse: nothing is
// written), and one of another size is refused unless its size is the image's. Only the
// simulated device writes to it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim {

class DiskImageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class DiskImage {
 public:
  // Held in memory, all zeros.
  static std::unique_ptr<DiskImage> InMemory(uint64_t bytes);
  // Kept in `path`: of `bytes`, or of the size of the file there when `sizeFromFile` (`bytes` when
  // it is created; blanked, it keeps its size). Throws DiskImageError when it cannot be created
  // or opened, or has another size.
  static std::unique_ptr<DiskImage> InFile(const std::filesystem::path& path, uint64_t bytes, bool blank,
                                           bool sizeFromFile);

  uint64_t size() const { return size_; }
  // Both refuse (false) a range that does not lie wholly inside the image.
  bool Read(uint64_t offset, uint8_t* out, uint64_t bytes);
  bool Write(uint64_t offset, const uint8_t* data, uint64_t bytes);
  void Flush();

 private:
  explicit DiskImage(uint64_t size) : size_(size) {}
  bool Fits(uint64_t offset, uint64_t bytes) const { return offset <= size_ && bytes <= size_ - offset; }

  uint64_t size_;
  std::vector<uint8_t> memory_;  // used when file_ is not open
  std::fstream file_;
};

}  // namespace sim
