// The medium behind a simulated disk: a fixed number of bytes held in memory or in an image file.
//
// A file image is read and written in place, so what a device writes survives the run. Two kinds
// of file: one the board keeps in its state folder (a plain name there, never followed through a
// link, created sparse with mode 0600 when missing or when a fresh board asks for a blank one),
// and one the user names, opened as it is and never created or truncated, of the size the device
// gives or, when it gives none, of its own size. A file of another size is refused. A created
// image stays a temporary file beside its name until Keep: a run refused before then leaves the
// folder as it was.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace sim {

class DiskImageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class DiskImage {
 public:
  // Held in memory, all zeros. The bytes are an anonymous mapping the kernel fills with zero pages
  // as they are first touched, so a large medium costs only what a run writes or reads of it.
  static std::unique_ptr<DiskImage> InMemory(uint64_t bytes);
  // The board's own image `name` (a plain file name) in `folder`: the file there, or a new blank
  // one when it is missing or `blank`. Throws DiskImageError when it is a link, not a file, cannot
  // be created or opened, or has another size.
  static std::unique_ptr<DiskImage> InStateFolder(const std::filesystem::path& folder, const std::string& name,
                                                  uint64_t bytes, bool blank);
  // The user's file at `path`, as it is: of `bytes`, or as large as the file when no size is
  // given. Throws DiskImageError when it is missing, cannot be opened for reading and writing,
  // or has another size.
  static std::unique_ptr<DiskImage> UserFile(const std::filesystem::path& path, std::optional<uint64_t> bytes);
  ~DiskImage();
  DiskImage(const DiskImage&) = delete;
  DiskImage& operator=(const DiskImage&) = delete;

  uint64_t size() const { return size_; }
  // Both refuse (false) a range that does not lie wholly inside the image.
  bool Read(uint64_t offset, uint8_t* out, uint64_t bytes);
  bool Write(uint64_t offset, const uint8_t* data, uint64_t bytes);
  void Flush();
  // A new image takes its name (over the old file or link of that name, whose target stays as it
  // was); nothing for an image that was not created. Throws DiskImageError when the rename fails.
  void Keep();

 private:
  explicit DiskImage(uint64_t size) : size_(size) {}

  bool Fits(uint64_t offset, uint64_t bytes) const { return offset <= size_ && bytes <= size_ - offset; }

  uint64_t size_;
  uint8_t* memory_ = nullptr;  // an in-memory medium's mapping of size_ bytes (fd_ is then not open)
  int fd_ = -1;
  int folderFd_ = -1;          // a created image's folder, until Keep
  std::string name_;           // the name it is kept under
  std::string temporaryName_;  // a created image's file until Keep
};

}  // namespace sim
