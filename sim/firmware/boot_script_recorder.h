// The S3 resume script as the boot-script save protocol receives it: every entry in the order
// written, with its operands and the pointed-to values copied at the time of the call.
//
// The recorder knows the four entries this system writes (memory write 0x02, PCI configuration
// write 0x04, memory poll 0x81, PCI configuration poll 0x82). Any other opcode is refused with
// EFI_UNSUPPORTED and reported as a diagnostic, because its operand list cannot be read without
// knowing its form; nothing is recorded for it. Widths are codes 0..3 (8 to 64 bits); a write
// entry carries count x width bytes; counts are bounded by kMaxCount.
#pragma once

#include <string>
#include <vector>

#include "platform/boot_script_save.h"

namespace sim {

struct BootScriptEntry {
  enum class Kind { MemWrite, PciWrite, MemPoll, PciPoll };
  Kind kind = Kind::MemWrite;
  UINT16 table = 0;
  UINT16 opcode = 0;
  UINT32 width = 0;           // EFI_BOOT_SCRIPT_WIDTH code
  UINT64 address = 0;         // physical address, or the boot-script PCI address form
  UINT64 count = 0;           // writes: number of values; polls: 1
  std::vector<UINT8> values;  // writes: count values of the width, little-endian
  UINT64 mask = 0;            // polls only
  UINT64 expected = 0;        // polls only
  std::string image;          // image that wrote the entry

  size_t widthBytes() const { return size_t{1} << width; }
  UINT64 Value(size_t index) const;  // writes: value `index` as a number
  bool isPoll() const { return kind == Kind::MemPoll || kind == Kind::PciPoll; }
};

class BootScriptRecorder {
 public:
  static constexpr UINT64 kMaxCount = 4096;

  // Validates and appends; EFI_INVALID_PARAMETER for a bad width, count or null pointer.
  EfiStatus RecordWrite(BootScriptEntry::Kind kind, UINT16 table, UINT16 opcode, UINT64 width, UINT64 address,
                        UINT64 count, const void* values, const std::string& image);
  EfiStatus RecordPoll(BootScriptEntry::Kind kind, UINT16 table, UINT16 opcode, UINT64 width, UINT64 address,
                       const UINT64* mask, const UINT64* expected, const std::string& image);

  const std::vector<BootScriptEntry>& entries() const { return entries_; }

 private:
  std::vector<BootScriptEntry> entries_;
};

}  // namespace sim
