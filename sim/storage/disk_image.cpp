#include "sim/storage/disk_image.h"

#include <algorithm>
#include <string>

namespace sim {

std::unique_ptr<DiskImage> DiskImage::InMemory(uint64_t bytes) {
  std::unique_ptr<DiskImage> image(new DiskImage(bytes));
  image->memory_.assign(bytes, 0);
  return image;
}

std::unique_ptr<DiskImage> DiskImage::InFile(const std::filesystem::path& path, uint64_t bytes, bool blank,
                                             bool sizeFromFile) {
  std::error_code error;
  bool exists = std::filesystem::exists(path, error);
  if (exists) {
    uint64_t found = std::filesystem::file_size(path, error);
    if (error) throw DiskImageError("disk image " + path.string() + ": " + error.message());
    if (sizeFromFile) {
      bytes = found;
    } else if (found != bytes && !blank) {
      throw DiskImageError("disk image " + path.string() + " holds " + std::to_string(found) +
                           " bytes, the device has " + std::to_string(bytes));
    }
  }
  if (!exists || blank) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), error);
    {
      std::ofstream create(path, std::ios::binary | std::ios::trunc);
      if (!create) throw DiskImageError("cannot create disk image " + path.string());
    }
    std::filesystem::resize_file(path, bytes, error);
    if (error) throw DiskImageError("cannot write disk image " + path.string() + ": " + error.message());
  }
  std::unique_ptr<DiskImage> image(new DiskImage(bytes));
  image->file_.open(path, std::ios::binary | std::ios::in | std::ios::out);
  if (!image->file_) throw DiskImageError("cannot open disk image " + path.string());
  return image;
}

bool DiskImage::Read(uint64_t offset, uint8_t* out, uint64_t bytes) {
  if (!Fits(offset, bytes)) return false;
  if (!file_.is_open()) {
    std::copy_n(memory_.begin() + static_cast<std::ptrdiff_t>(offset), bytes, out);
    return true;
  }
  file_.seekg(static_cast<std::streamoff>(offset));
  file_.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(bytes));
  bool ok = static_cast<bool>(file_);
  file_.clear();
  return ok;
}

bool DiskImage::Write(uint64_t offset, const uint8_t* data, uint64_t bytes) {
  if (!Fits(offset, bytes)) return false;
  if (!file_.is_open()) {
    std::copy_n(data, bytes, memory_.begin() + static_cast<std::ptrdiff_t>(offset));
    return true;
  }
  file_.seekp(static_cast<std::streamoff>(offset));
  file_.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(bytes));
  bool ok = static_cast<bool>(file_);
  file_.clear();
  return ok;
}

void DiskImage::Flush() {
  if (file_.is_open()) file_.flush();
}

}  // namespace sim
