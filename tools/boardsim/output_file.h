// A file a run writes (the trace, the S3 timeline, the bytes `ahci read --out` read).
//
// A regular file (or a name not yet taken) is written to a temporary file beside it that takes the
// name at Commit, when the run ends: a run that is refused or fails on the way leaves what was
// there as it was. Anything else (a device such as /dev/null, a pipe) is written to directly, and
// "-" is standard output.
#pragma once

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

namespace boardsim {

class OutputFile {
 public:
  // Throws BadInput naming `what` (say "trace file") when the file cannot be created.
  OutputFile(std::string path, std::string what);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  std::ostream& stream() { return standardOutput_ ? std::cout : stream_; }
  const std::string& path() const { return path_; }
  // Flushes and checks every byte reached the file, then gives it its name; throws OutputError
  // when a write, the close or the rename failed.
  void Commit();

 private:
  std::string path_;
  std::string what_;
  std::string temporary_;  // empty: written to directly
  bool standardOutput_ = false;
  std::ofstream stream_;
};

// Whether two names reach one file: the same file when both exist (through links too), else the
// same absolute name.
bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace boardsim
