/*
 * Turns boot-script operands into self-contained entries and appends them in call order. Both
 * record calls check their operands first, build the common fields through NewEntry, then add
 * either a byte copy of the written values or the poll's mask and expected value. A refused call
 * leaves the list as it was.
 */
#include "sim/firmware/boot_script_recorder.h"

#include <cstring>

namespace sim {
namespace {

BootScriptEntry NewEntry(BootScriptEntry::Kind kind, UINT16 table, UINT16 opcode, UINT64 width, UINT64 address,
                         UINT64 count, const std::string& image) {
  BootScriptEntry entry;
  entry.kind = kind;
  entry.table = table;
  entry.opcode = opcode;
  entry.width = static_cast<UINT32>(width);
  entry.address = address;
  entry.count = count;
  entry.image = image;
  return entry;
}

}  // namespace

// Needs index < count on a write entry, as no bound is checked. With width code 1, index 3 reads
// two bytes at offset 6; the zeroed upper bytes make the result zero-extended.
UINT64 BootScriptEntry::Value(size_t index) const {
  UINT64 value = 0;
  std::memcpy(&value, values.data() + index * widthBytes(), widthBytes());
  return value;
}

EfiStatus BootScriptRecorder::RecordWrite(BootScriptEntry::Kind kind, UINT16 table, UINT16 opcode, UINT64 width,
                                          UINT64 address, UINT64 count, const void* values, const std::string& image) {
  // Must precede widthBytes(), which shifts by the width code. Width 2 with count 3 then copies 3
  // x 4 = 12 bytes.
  if (width > EfiBootScriptWidthUint64 || count == 0 || count > kMaxCount || values == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  BootScriptEntry entry = NewEntry(kind, table, opcode, width, address, count, image);
  const auto* bytes = static_cast<const UINT8*>(values);
  entry.values.assign(bytes, bytes + count * entry.widthBytes());
  entries_.push_back(std::move(entry));
  return EFI_SUCCESS;
}

EfiStatus BootScriptRecorder::RecordPoll(BootScriptEntry::Kind kind, UINT16 table, UINT16 opcode, UINT64 width,
                                         UINT64 address, const UINT64* mask, const UINT64* expected,
                                         const std::string& image) {
  if (width > EfiBootScriptWidthUint64 || mask == nullptr || expected == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  BootScriptEntry entry = NewEntry(kind, table, opcode, width, address, 1, image);
  entry.mask = *mask;
  entry.expected = *expected;
  entries_.push_back(std::move(entry));
  return EFI_SUCCESS;
}

}  // namespace sim
