/*
 * Writes output in one of three ways, chosen once in the constructor: to standard output, straight
 * to a device or pipe, or to a temporary file that Commit renames. A non-empty temporary_ marks
 * the third way and means a file still has to be renamed or removed. Callers write through
 * stream() and then call Commit; without it the destructor discards the temporary file.
 */
#include "tools/boardsim/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "sim/parts/text.h"
#include "tools/boardsim/session.h"

namespace boardsim {

OutputFile::OutputFile(std::string path, std::string what) : path_(std::move(path)), what_(std::move(what)) {
  if (IsStandardStream(path_)) {
    standardOutput_ = true;
    return;
  }
  const std::string shown = sim::Printable(path_, sim::kShownPathLength);
  struct stat target {};
  const bool exists = stat(path_.c_str(), &target) == 0;
  if (exists && !S_ISREG(target.st_mode)) {
    if (S_ISDIR(target.st_mode)) throw BadInput("cannot write " + what_ + " " + shown + ": it is a folder");
    // temporary_ stays empty here, so Commit stops after closing and the destructor removes
    // nothing.
    stream_.open(path_, std::ios::binary);
    if (!stream_) throw BadInput("cannot write " + what_ + " " + shown + ": " + std::strerror(errno));
    return;
  }
  // In the target's own folder, so that the rename stays within one file system. mkostemp replaces
  // the six X's in place.
  std::string temporary = path_ + ".XXXXXX";
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) throw BadInput("cannot write " + what_ + " " + shown + ": " + std::strerror(errno));
  temporary_ = temporary;
  // The file gets the mode the old one had, or the one a new file gets.
  mode_t mode = 0;
  if (exists) {
    mode = target.st_mode & 07777;
  } else {
    // umask can only be read by setting it, so the old value is put back at once. With a mask of
    // 022 a new file gets 0666 & ~022 = 0644.
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  const bool modeSet = fchmod(fd, mode) == 0;
  close(fd);
  if (modeSet) stream_.open(temporary_, std::ios::binary | std::ios::trunc);
  if (!stream_) {
    // Saved first, because unlink may change errno. The removal is done here since a constructor
    // that throws runs no destructor.
    const int error = errno;
    unlink(temporary_.c_str());
    temporary_.clear();
    throw BadInput("cannot write " + what_ + " " + shown + ": " + std::strerror(error));
  }
}

OutputFile::~OutputFile() {
  if (!temporary_.empty()) unlink(temporary_.c_str());
}

void OutputFile::Commit() {
  if (standardOutput_) {
    if (!std::cout.flush()) throw OutputError("cannot write " + what_ + " on standard output");
    return;
  }
  const std::string shown = sim::Printable(path_, sim::kShownPathLength);
  // Cleared so that an older error is not reported as the cause; if it is still 0 after a failure,
  // the message gives no reason.
  errno = 0;
  stream_.flush();
  const bool written = static_cast<bool>(stream_);
  const int writeError = errno;
  stream_.close();
  // The state is tested again because close can fail after a good flush.
  if (!written || !stream_) {
    throw OutputError("cannot write " + what_ + " " + shown +
                      (writeError != 0 ? std::string(": ") + std::strerror(writeError) : std::string()));
  }
  if (temporary_.empty()) return;
  if (rename(temporary_.c_str(), path_.c_str()) != 0) {
    throw OutputError("cannot write " + what_ + " " + shown + ": " + std::strerror(errno));
  }
  // From here the destructor has nothing to remove; after a failed rename it still deletes the
  // temporary file.
  temporary_.clear();
}

bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code error;
  if (std::filesystem::exists(a, error) && std::filesystem::exists(b, error)) {
    return std::filesystem::equivalent(a, b, error);
  }
  // Also works for names not yet taken: "./a.json" and "a.json" come out equal.
  const std::filesystem::path left = std::filesystem::weakly_canonical(std::filesystem::absolute(a, error), error);
  const std::filesystem::path right = std::filesystem::weakly_canonical(std::filesystem::absolute(b, error), error);
  return left == right;
}

}  // namespace boardsim
