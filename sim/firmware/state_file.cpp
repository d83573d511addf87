// The firmware's persistent state: non-volatile variables and CMOS tokens in one human-readable
// JSON file, written atomically: a new temporary file in the same folder, created exclusively
// with mode 0600 (it holds the password store) so nothing planted at its name is followed, then
// renamed over the state file. A reader, or a run killed half-way, sees the old file or the new
// one, never a mix. The file is not synced to disk: a run would wait for the disk (milliseconds,
// more than the rest of the run) to keep a simulated board's last change through a crash of the
// host, after which the previous state is as good a start.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "sim/firmware/firmware.h"
#include "sim/parts/text.h"

namespace sim {

bool Firmware::LoadState(const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::file_status link = std::filesystem::symlink_status(path, error);
  if (error && link.type() != std::filesystem::file_type::not_found) {
    throw std::runtime_error("state file " + Printable(path.string(), kShownPathLength) + ": " + error.message());
  }
  if (link.type() == std::filesystem::file_type::not_found) return false;
  if (!std::filesystem::exists(path, error)) {
    // A symlink to nothing is a fault of the folder, not an absent state.
    throw std::runtime_error("state file " + Printable(path.string(), kShownPathLength) +
                             ": a symbolic link to nothing");
  }
  std::string source = "state file " + Printable(path.string(), kShownPathLength);
  if (!std::filesystem::is_regular_file(path, error)) {
    throw std::runtime_error(source + ": not a regular file");
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  if (!in || !(text << in.rdbuf()) || in.bad()) {
    // An empty file also ends here: it holds no state, and is not silently taken as none.
    throw std::runtime_error(source + ": cannot read (or empty)");
  }
  nlohmann::json state;
  try {
    state = nlohmann::json::parse(text.str());
  } catch (const nlohmann::json::parse_error& e) {
    throw std::runtime_error(source + ": not valid JSON (" + LineAndColumn(text.str(), e.byte) + ")");
  } catch (const nlohmann::json::exception& e) {
    throw std::runtime_error(source + ": not usable JSON (" +
                             (e.id == 406 ? std::string("a number out of range") : "error " + std::to_string(e.id)) +
                             ")");
  }
  if (!state.is_object() || !state.contains("format") || state["format"] != kStateFormat) {
    throw std::runtime_error(source + ": \"format\" is not \"" + std::string(kStateFormat) + "\"");
  }
  if (!state.contains("variables") || !state.contains("cmos")) {
    throw std::runtime_error(source + ": needs \"variables\" and \"cmos\"");
  }
  // Both parts are checked before either is applied, so a bad file changes nothing.
  VariableStore variables(log_);
  variables.LoadNonVolatile(state["variables"], source);
  CmosStore cmos;
  cmos.Load(state["cmos"], source);
  variables_.LoadNonVolatile(state["variables"], source);
  cmos_.Load(state["cmos"], source);
  return true;
}

namespace {

// The private regular file at `path` (not a link) holds `text` exactly.
bool HoldsAlready(const std::filesystem::path& path, const std::string& text) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  bool same = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0777) == 0600 &&
              static_cast<uint64_t>(info.st_size) == text.size();
  std::string held(same ? text.size() : 0, '\0');
  for (size_t done = 0; same && done < held.size();) {
    const ssize_t got = read(fd, held.data() + done, held.size() - done);
    if (got <= 0) same = false;
    done += got > 0 ? static_cast<size_t>(got) : 0;
  }
  close(fd);
  return same && held == text;
}

// Writes all of `text` to `fd`; false on any failure.
bool WriteAll(int fd, const std::string& text) {
  size_t written = 0;
  while (written < text.size()) {
    ssize_t n = write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

void Firmware::SaveState(const std::filesystem::path& path) const {
  nlohmann::json state = {
      {"format", kStateFormat}, {"variables", variables_.SaveNonVolatile()}, {"cmos", cmos_.Save()}};
  const std::string text = state.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  const std::string source = "state file " + Printable(path.string(), kShownPathLength);
  if (HoldsAlready(path, text)) return;  // a run that changed nothing leaves the file as it was
  // mkostemp creates the file with O_EXCL and mode 0600: a file or link already at the name is
  // never opened.
  std::string temporary = path.string() + ".tmp.XXXXXX";
  int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    throw std::runtime_error(source + ": cannot create a temporary file: " + std::strerror(errno));
  }
  bool written = WriteAll(fd, text);
  const int savedErrno = errno;
  written = close(fd) == 0 && written;
  if (!written) {
    unlink(temporary.c_str());
    throw std::runtime_error(source + ": cannot write " + Printable(temporary, kShownPathLength) + ": " +
                             std::strerror(savedErrno));
  }
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    const int renameErrno = errno;
    unlink(temporary.c_str());
    throw std::runtime_error(source + ": cannot replace: " + std::strerror(renameErrno));
  }
}

}  // namespace sim
