/*
 * Keeps a medium either in an anonymous mapping or behind a file descriptor; Read and Write take
 * the memory path when fd_ is negative. Each factory builds the object first and attaches
 * resources to it one by one, so a throw midway leaves the cleanup to the destructor. A newly
 * created file lives under a temporary name until Keep renames it, and the destructor deletes it
 * if that never happened.
 */
#include "sim/storage/disk_image.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "sim/parts/text.h"

namespace sim {

namespace {

std::string Shown(const std::filesystem::path& path) {
  return Printable(path.string(), kShownPathLength);
}

// The caller passes errno as a value, so building the message here cannot change the error
// reported.
[[noreturn]] void Fail(const std::string& what, const std::filesystem::path& path, int error) {
  throw DiskImageError(what + " disk image " + Shown(path) + ": " + std::strerror(error));
}

// The medium's length: a regular file's size, a block device's end.
uint64_t LengthOf(int fd, const std::filesystem::path& path) {
  struct stat status {};
  if (fstat(fd, &status) != 0) Fail("cannot examine", path, errno);
  if (S_ISREG(status.st_mode)) return static_cast<uint64_t>(status.st_size);
  if (S_ISBLK(status.st_mode)) {
    // st_size does not give a block device's capacity, so the end is found by seeking. The moved
    // file position does no harm, as Read and Write pass explicit offsets.
    off_t end = lseek(fd, 0, SEEK_END);
    if (end < 0) Fail("cannot measure", path, errno);
    return static_cast<uint64_t>(end);
  }
  throw DiskImageError("disk image " + Shown(path) + " is neither a file nor a block device");
}

// The match must be exact: Fits checks ranges against size_ alone, so size_ has to be the real
// length.
void CheckLength(int fd, const std::filesystem::path& path, uint64_t bytes) {
  const uint64_t found = LengthOf(fd, path);
  if (found != bytes) {
    throw DiskImageError("disk image " + Shown(path) + " holds " + std::to_string(found) +
                         " bytes, the device's \"bytes\" says " + std::to_string(bytes));
  }
}

}  // namespace

std::unique_ptr<DiskImage> DiskImage::InMemory(uint64_t bytes) {
  std::unique_ptr<DiskImage> image(new DiskImage(bytes));
  // mmap refuses a length of 0. An empty medium keeps a null memory_, and Fits then admits only
  // zero-byte ranges.
  if (bytes == 0) return image;
  void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (memory == MAP_FAILED) {
    throw DiskImageError("cannot hold a " + std::to_string(bytes) + "-byte disk in memory: " + std::strerror(errno));
  }
  // Set only after the MAP_FAILED test, so the destructor never unmaps a failed mapping.
  image->memory_ = static_cast<uint8_t*>(memory);
  return image;
}

std::unique_ptr<DiskImage> DiskImage::InStateFolder(const std::filesystem::path& folder, const std::string& name,
                                                    uint64_t bytes, bool blank) {
  const std::filesystem::path path = folder / name;
  // A slash or a dot name could lead out of the folder or name the folder itself.
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
    throw DiskImageError("disk image " + Shown(path) + ": the board's own images are plain names in its folder");
  }
  std::unique_ptr<DiskImage> image(new DiskImage(bytes));
  image->name_ = name;
  // Held open so that openat here, renameat in Keep and unlinkat in the destructor work relative
  // to one directory.
  image->folderFd_ = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (image->folderFd_ < 0) Fail("cannot open the folder of", path, errno);
  if (!blank) {
    image->fd_ = openat(image->folderFd_, name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (image->fd_ >= 0) {
      CheckLength(image->fd_, path, bytes);
      struct stat status {};
      // CheckLength also accepts a block device, which is refused here.
      if (fstat(image->fd_, &status) != 0 || !S_ISREG(status.st_mode)) {
        throw DiskImageError("disk image " + Shown(path) + " is not a file");
      }
      // An existing file needs no rename, so the folder is released; -1 keeps the destructor from
      // closing it again.
      close(image->folderFd_);
      image->folderFd_ = -1;
      return image;
    }
    if (errno == ELOOP) {
      throw DiskImageError("disk image " + Shown(path) + " is a link; the board keeps its images as plain files");
    }
    // Only a missing file leads on to creation. Another error, such as denied permission, must not
    // end in a blank image replacing the old one.
    if (errno != ENOENT) Fail("cannot open", path, errno);
  }
  // A new image: sparse (its length set, nothing written), in a temporary file of its own that
  // takes the name at Keep.
  std::string temporary = "." + name + ".XXXXXX";
  // mkostemp overwrites the XXXXXX in place, so it needs a writable string, and the final name is
  // read back from it.
  std::string full = (folder / temporary).string();
  image->fd_ = mkostemp(full.data(), O_CLOEXEC);  // mode 0600, never an existing file or link
  if (image->fd_ < 0) Fail("cannot create", path, errno);
  // From here on the destructor removes the file, also when sizing it fails.
  image->temporaryName_ = std::filesystem::path(full).filename().string();
  if (ftruncate(image->fd_, static_cast<off_t>(bytes)) != 0) Fail("cannot size", path, errno);
  return image;
}

std::unique_ptr<DiskImage> DiskImage::UserFile(const std::filesystem::path& path, std::optional<uint64_t> bytes) {
  std::unique_ptr<DiskImage> image(new DiskImage(bytes.value_or(0)));
  image->fd_ = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (image->fd_ < 0) {
    if (errno == ENOENT) throw DiskImageError("disk image " + Shown(path) + " does not exist (it is not created)");
    Fail("cannot open", path, errno);
  }
  if (bytes) {
    CheckLength(image->fd_, path, *bytes);
  } else {
    // Replaces the 0 the constructor was given when no size was named.
    image->size_ = LengthOf(image->fd_, path);
  }
  return image;
}

// The folder is closed last because unlinkat still needs it.
DiskImage::~DiskImage() {
  if (memory_ != nullptr) munmap(memory_, size_);
  if (fd_ >= 0) close(fd_);
  if (!temporaryName_.empty()) unlinkat(folderFd_, temporaryName_.c_str(), 0);
  if (folderFd_ >= 0) close(folderFd_);
}

// The open fd_ follows the file through the rename, so reads and writes go on unchanged. If the
// rename fails, temporaryName_ stays set and the destructor still deletes the file; a second call
// after success does nothing.
void DiskImage::Keep() {
  if (temporaryName_.empty()) return;
  if (renameat(folderFd_, temporaryName_.c_str(), folderFd_, name_.c_str()) != 0) {
    Fail("cannot keep", name_, errno);
  }
  temporaryName_.clear();
  close(folderFd_);
  folderFd_ = -1;
}

bool DiskImage::Read(uint64_t offset, uint8_t* out, uint64_t bytes) {
  if (!Fits(offset, bytes)) return false;
  if (fd_ < 0) {
    std::copy_n(memory_ + offset, bytes, out);
    return true;
  }
  // pread may return fewer bytes than asked, so the loop advances until all are in. A signal only
  // causes a retry; an early end of file fails, with part of `out` possibly filled.
  while (bytes > 0) {
    ssize_t got = pread(fd_, out, bytes, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    offset += static_cast<uint64_t>(got);
    bytes -= static_cast<uint64_t>(got);
  }
  return true;
}

bool DiskImage::Write(uint64_t offset, const uint8_t* data, uint64_t bytes) {
  if (!Fits(offset, bytes)) return false;
  if (fd_ < 0) {
    std::copy_n(data, bytes, memory_ + offset);
    return true;
  }
  // Advances over partial writes as Read does; a failure midway leaves the earlier bytes written.
  while (bytes > 0) {
    ssize_t put = pwrite(fd_, data, bytes, static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    offset += static_cast<uint64_t>(put);
    bytes -= static_cast<uint64_t>(put);
  }
  return true;
}

void DiskImage::Flush() {
  if (fd_ >= 0) fdatasync(fd_);
}

}  // namespace sim
